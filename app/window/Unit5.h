#pragma once

// TfmAbout, the About window: the program's name, a subtitle, the rights notice, the
// icon, a link to the help's page about the program, the version and a Close button.
// A dialog of the main window with a close box only; it is created hidden, shown
// without being modal, and only hidden again by Close.

#include <QUrl>
#include <QWidget>

#include "ui_Unit5.h"

class THelpWindow;

class TfmAbout : public QWidget {
  Q_OBJECT

 public:
  explicit TfmAbout(QWidget* parent = nullptr);
  ~TfmAbout() override;

  // Shows the window and brings it to the front, also when it was minimised or behind
  // another window; centred on the screen the first time, afterwards where it was
  // left. With an `owner` (the main window) it is that window's dialog: the window
  // system keeps it in front of its owner.
  void ShowAbout(QWidget* owner = nullptr);
  // Hides the window (it is not destroyed).
  void btnCloseClick();
  // Shows the help's page about the program in the help window; the window stays.
  void Label4Click();

  // The help page the link shows, as the layout stores it with the link label.
  QUrl Address() const;

  // Where the link shows the help; not owned, null for none.
  void SetHelpWindow(THelpWindow* help) { FHelp = help; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Ui::TfmAbout ui;
  THelpWindow* FHelp = nullptr;
  // On Wayland: the title bar the window draws itself, with a close box only.
  void AddOwnTitleBar();
  static constexpr int kOwnTitleHeight = 24;
  QWidget* FTitleBar = nullptr;
  bool FPlaced = false;       // shown once: its place is the user's from now on
  bool FLinkPressed = false;  // the left button went down on the link label
};
