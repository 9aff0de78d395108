#include "window/Unit5.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

#include "SomnivexVersion.h"
#include "desktop/Desktop.h"
#include "help/HelpWindow.h"

TfmAbout::TfmAbout(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  LoadResources();
  ui.setupUi(this);
  ApplyFontHeights(*this);
  ui.lblVersion->setText(QString("Version ") + kSomnivexVersion);
  // A dialog with a fixed frame, a title and a close box only: window managers are
  // told (in X11's Motif hints) that it can be neither minimised nor maximised.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  if (QGuiApplication::platformName() == QLatin1String("wayland")) AddOwnTitleBar();
  setFixedSize(size());
  // Labels take the size of their text, from where the layout puts them.
  for (QLabel* label : {ui.Label1, ui.Label2, ui.Label3, ui.Label4}) label->adjustSize();
  connect(ui.btnClose, &QPushButton::clicked, this, &TfmAbout::btnCloseClick);
  ui.Label4->installEventFilter(this);
}

TfmAbout::~TfmAbout() = default;

void TfmAbout::ShowAbout(QWidget* owner) {
  if (!FPlaced) {
    CentreOnScreen(*this);
    FPlaced = true;
  }
  if (owner) {
    // A dialog of the window it is shown for (transient for it, in X11's words), which
    // the window manager keeps in front of it. The owner's native window may have
    // been made anew since the last showing, so the link is renewed each time.
    owner->winId();
    winId();
    if (FTitleBar && windowHandle()) windowHandle()->setFlags(windowHandle()->flags() | Qt::FramelessWindowHint);
    if (windowHandle() && owner->windowHandle() && windowHandle()->transientParent() != owner->windowHandle())
      windowHandle()->setTransientParent(owner->windowHandle());
  }
  // Back from wherever it is: hidden, minimised (by the window manager, or with its
  // owner), or behind another window.
  // A window manager may iconify the window without the toolkit seeing it as
  // minimised: it is then shown but not exposed, and is withdrawn and mapped anew,
  // which every window manager takes as a request to show it.
  const bool iconified = isVisible() && windowHandle() && !windowHandle()->isExposed();
  if ((windowState() & Qt::WindowMinimized) || iconified) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    if (iconified) hide();
    showNormal();
  }
  show();
  raise();
  activateWindow();
}

void TfmAbout::AddOwnTitleBar() {
  // Qt draws the frame of a window on Wayland itself, with minimise and maximise
  // buttons whatever the window's flags say. The window goes without that frame and
  // draws a title bar of its own above its layout: the title and a close box, and a
  // drag on it moves the window.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  const QList<QWidget*> controls = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* control : controls) control->move(control->pos() + QPoint(0, kOwnTitleHeight));
  FTitleBar = new QWidget(this);
  FTitleBar->setObjectName("ownTitleBar");
  FTitleBar->setGeometry(0, 0, width(), kOwnTitleHeight);
  FTitleBar->setAutoFillBackground(true);
  QPalette look = FTitleBar->palette();
  look.setColor(QPalette::Window, QColor(64, 64, 64));
  look.setColor(QPalette::WindowText, Qt::white);
  look.setColor(QPalette::ButtonText, Qt::white);
  FTitleBar->setPalette(look);
  auto* title = new QLabel(windowTitle(), FTitleBar);
  title->setGeometry(0, 0, width(), kOwnTitleHeight);
  title->setAlignment(Qt::AlignCenter);
  auto* closeBox = new QToolButton(FTitleBar);
  closeBox->setObjectName("ownCloseBox");
  closeBox->setText(QString::fromUtf8("\u2715"));
  closeBox->setAutoRaise(true);
  closeBox->setToolTip("Close");
  closeBox->setGeometry(width() - kOwnTitleHeight, 0, kOwnTitleHeight, kOwnTitleHeight);
  connect(closeBox, &QToolButton::clicked, this, &TfmAbout::btnCloseClick);
  FTitleBar->installEventFilter(this);
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(width(), height() + kOwnTitleHeight);
}

void TfmAbout::btnCloseClick() { close(); }

void TfmAbout::Label4Click() {
  if (FHelp) FHelp->ShowPage(Address());
}

QUrl TfmAbout::Address() const { return QUrl(ui.Label4->property("address").toString()); }

bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FTitleBar && FTitleBar && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
    windowHandle()->startSystemMove();
    return true;
  }
  if (watched == ui.Label4) {
    if (event->type() == QEvent::MouseButtonPress) {
      FLinkPressed = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      bool click = FLinkPressed && mouse->button() == Qt::LeftButton && ui.Label4->rect().contains(mouse->position().toPoint());
      FLinkPressed = false;
      if (click) Label4Click();
    }
  }
  return QWidget::eventFilter(watched, event);
}
