#pragma once

// The main window's keys. They act through the same handlers as the bar's controls
// and under the same rules: a key whose button is disabled does nothing.
//
//   1, 2, 3   Rured-Uzo, Zorad-7, D-Izozid      S        the sound switch
//   Esc       Stop (again while a stopped run finishes: at once); without a run,
//             leaves full screen
//   + and -   the slider one step faster / slower   F1  Help   F11  full screen

#include <QObject>

class QKeyEvent;
class TSitting;

// An event filter on the application: no signals or slots of its own.
class TKeyBindings final : public QObject {
 public:
  // Watches the keys of the sitting's window and all its controls; `sitting` must
  // outlive this.
  explicit TKeyBindings(TSitting& sitting);
  ~TKeyBindings() override;

  // Acts on a key as pressed in the window; returns whether the key is one of ours.
  bool Key(const QKeyEvent& key);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TSitting& FSitting;
};
