/*
 * Builds a top-level window around a text browser that reads pages from the program's own
 * resources. The constructor wires the toolbar to the browser once, and from then on the browser's
 * history drives the buttons. ShowPage is the way in: it loads an address, settles the window's
 * place and brings it forward.
 */
#include "help/HelpWindow.h"

#include <QHBoxLayout>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "desktop/CloseKeys.h"
#include "desktop/Desktop.h"

namespace {

// Where the help's pages live among the program's resources.
const char* const kHelpFolder = "qrc:/somnivex/help/";

constexpr int kWidth = 760;
constexpr int kHeight = 600;

}  // namespace

THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Comes before the icon and any page, since both are read from resource paths.
  LoadResources();
  setObjectName("fmHelp");
  setWindowTitle("Somnivex Help");
  setWindowIcon(QIcon(":/somnivex/somnivex.png"));

  FContents = new QToolButton(this);
  FContents->setObjectName("btnContents");
  FContents->setText("Contents");
  FBack = new QToolButton(this);
  FBack->setObjectName("btnBack");
  FBack->setText("Back");
  // Off until the browser reports history through backwardAvailable, connected below; a new window
  // has no page to go back to.
  FBack->setEnabled(false);
  FForward = new QToolButton(this);
  FForward->setObjectName("btnForward");
  FForward->setText("Forward");
  FForward->setEnabled(false);

  FBrowser = new QTextBrowser(this);
  FBrowser->setObjectName("browser");
  // Web addresses go to the desktop's browser; the help's own pages stay here.
  FBrowser->setOpenExternalLinks(true);

  auto* bar = new QHBoxLayout;
  bar->addWidget(FContents);
  bar->addWidget(FBack);
  bar->addWidget(FForward);
  bar->addStretch();
  auto* column = new QVBoxLayout(this);
  column->addLayout(bar);
  column->addWidget(FBrowser);

  connect(FContents, &QToolButton::clicked, this, [this] { FBrowser->setSource(Page("index.html")); });
  connect(FBack, &QToolButton::clicked, FBrowser, &QTextBrowser::backward);
  connect(FForward, &QToolButton::clicked, FBrowser, &QTextBrowser::forward);
  connect(FBrowser, &QTextBrowser::backwardAvailable, FBack, &QToolButton::setEnabled);
  connect(FBrowser, &QTextBrowser::forwardAvailable, FForward, &QToolButton::setEnabled);
  // Esc and the desktop's Close key put the help away, as its close box does.
  CloseOnCloseKeys(*this);
  resize(kWidth, kHeight);
}

THelpWindow::~THelpWindow() = default;

QUrl THelpWindow::Page(const QString& name) { return QUrl(kHelpFolder + name); }

void THelpWindow::ShowPage(const QUrl& page) {
  FBrowser->setSource(page);
  // Centres on the first call alone; FPlaced then keeps later calls from moving a window the user
  // has placed.
  if (!FPlaced) {
    CentreOnScreen(*this);
    FPlaced = true;
  }
  // Showing does not lift a window that is already open behind others, hence the raise and the
  // activation.
  show();
  raise();
  activateWindow();
}
