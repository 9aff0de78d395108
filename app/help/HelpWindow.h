#pragma once

// THelpWindow, the program's own help viewer: the help pages shipped inside the
// program, shown in a browser with Contents, Back and Forward. It needs no browser
// and no network, and links between the pages (anchors included) work. Esc and
// Ctrl+W close it.

#include <QUrl>
#include <QWidget>

class QTextBrowser;
class QToolButton;

class THelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit THelpWindow(QWidget* parent = nullptr);
  ~THelpWindow() override;

  // The address of a shipped help page, `name` relative to the help's folder
  // ("index.html", "window.html#keys").
  static QUrl Page(const QString& name);

  // Shows `page` (an address from Page) and brings the window to the front; centred
  // on the screen the first time, afterwards where it was left.
  void ShowPage(const QUrl& page);

  // The browser that shows the pages; owned by the window.
  QTextBrowser* Browser() const { return FBrowser; }

 private:
  QTextBrowser* FBrowser = nullptr;
  QToolButton* FContents = nullptr;
  QToolButton* FBack = nullptr;
  QToolButton* FForward = nullptr;
  bool FPlaced = false;  // shown once: its place is the user's from now on
};
