#include "sitting/KeyBindings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "sitting/FullScreen.h"
#include "sitting/Sitting.h"
#include "window/Unit1.h"

TKeyBindings::TKeyBindings(TSitting& sitting) : FSitting(sitting) { qApp->installEventFilter(this); }

TKeyBindings::~TKeyBindings() { qApp->removeEventFilter(this); }

bool TKeyBindings::Key(const QKeyEvent& key) {
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  Ui::Tfm1& ui = FSitting.Window().Controls();
  // A held key repeats only where repeating makes sense: the slider.
  const bool repeat = key.isAutoRepeat();
  auto click = [repeat](QPushButton* button) {
    if (!repeat) button->click();  // does nothing while the button is disabled
    return true;
  };
  switch (key.key()) {
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3: {
      // Once the window has settled at its size, if it is changing (full screen).
      QPushButton* start[] = {ui.btnCom, ui.btnAlpha, ui.btnTm};
      if (!repeat) FSitting.StartPattern(start[key.key() - Qt::Key_1]);
      return true;
    }
    case Qt::Key_S:
      return click(ui.btnSnd);
    case Qt::Key_F1:
      return click(ui.btnHelp);
    case Qt::Key_T:
      if (!repeat) FSitting.ShowSessionWindow();
      return true;
    case Qt::Key_Escape:
      if (repeat) return true;
      // A start that waits for the window to settle is dropped.
      FSitting.Settle().Cancel();
      if (FSitting.Window().RunDepth() > 0) {
        // Stop, or a second Stop while the stopped run finishes its cycle.
        FSitting.Window().RequestStop();
      } else if (FSitting.FullScreen().Active()) {
        FSitting.FullScreen().Set(false);
      }
      return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      FSitting.MoveSpeed(-1);
      return true;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      FSitting.MoveSpeed(+1);
      return true;
    case Qt::Key_F11:
      if (!repeat) FSitting.FullScreen().Toggle();
      return true;
    default:
      return false;
  }
}

bool TKeyBindings::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  if (static_cast<QWidget*>(watched)->window() != &FSitting.Window()) return false;
  return Key(*static_cast<QKeyEvent*>(event));
}
