#pragma once

// Full screen for the main window: the window covers its screen without a frame,
// and the button bar hides after a while without mouse movement, coming back as soon
// as the mouse moves. Out of full screen the window goes back to the state it had,
// which for a window that was not yet shown is maximised.

#include <functional>
#include <vector>

#include <QObject>
#include <QTimer>

class QWidget;

class TFullScreen final : public QObject {
  Q_OBJECT

 public:
  // `window` and the controls of `bar` (the bar and the controls lying over it)
  // must outlive this object.
  TFullScreen(QWidget& window, std::vector<QWidget*> bar);
  ~TFullScreen() override;

  bool Active() const { return FActive; }
  void Set(bool on);
  void Toggle() { Set(!FActive); }

  // Whether the bar shows now.
  bool BarShown() const { return FBarShown; }
  // How long the mouse must rest before the bar hides.
  void SetBarDelay(int milliseconds) { FHideBar.setInterval(milliseconds); }
  static constexpr int kBarDelay = 3000;

  // Called as the window is asked to enter or leave full screen, before the request.
  std::function<void()> StateChanging;

  // The mouse moved: the bar shows again, and the delay starts anew.
  void MouseMoved();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowBar(bool shown);

  QWidget& FWindow;
  std::vector<QWidget*> FBar;
  QTimer FHideBar;
  // On Wayland: maximises the window once it has left full screen.
  QTimer FMaximiseAfterNormal;
  static constexpr int kStatePoll = 20;
  bool FActive = false;
  bool FBarShown = true;
  bool FWasMaximised = false;
};
