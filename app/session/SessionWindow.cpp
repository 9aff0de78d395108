#include "session/SessionWindow.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "desktop/CloseKeys.h"
#include "desktop/Desktop.h"
#include "session/SessionLanes.h"

namespace {

constexpr int kWidth = 820;
constexpr int kHeight = 520;

const char* const kNoSession = "No session chosen";

// Light on black, as the main window is, active or not.
QPalette DarkPalette(QPalette look) {
  const QColor text(225, 225, 225), dim(150, 150, 150);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    look.setColor(group, QPalette::Window, Qt::black);
    look.setColor(group, QPalette::WindowText, disabled ? dim : text);
    look.setColor(group, QPalette::Base, QColor(20, 20, 22));
    look.setColor(group, QPalette::AlternateBase, QColor(32, 32, 36));
    look.setColor(group, QPalette::Text, disabled ? dim : text);
    look.setColor(group, QPalette::Button, QColor(44, 44, 48));
    look.setColor(group, QPalette::ButtonText, disabled ? dim : text);
    look.setColor(group, QPalette::ToolTipBase, QColor(30, 30, 34));
    look.setColor(group, QPalette::ToolTipText, text);
    look.setColor(group, QPalette::PlaceholderText, dim);
    look.setColor(group, QPalette::Highlight, QColor(60, 110, 180));
    look.setColor(group, QPalette::HighlightedText, Qt::white);
    look.setColor(group, QPalette::Light, QColor(90, 90, 96));
    look.setColor(group, QPalette::Midlight, QColor(64, 64, 70));
    look.setColor(group, QPalette::Mid, QColor(40, 40, 44));
    look.setColor(group, QPalette::Dark, QColor(24, 24, 26));
    look.setColor(group, QPalette::Shadow, Qt::black);
    look.setColor(group, QPalette::Link, QColor(120, 170, 255));
  }
  return look;
}

QLabel* PlainLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  // Titles and file names come from files: shown as they are, never as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// A dialog of its parent, not a window of its own: only a dialog is made transient for
// its parent on X11, and only a transient stays above a full-screen parent there.
// It keeps the boxes a plot wants (maximise, close) and is never modal.
TSessionWindow::TSessionWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  LoadResources();
  setObjectName("fmSession");
  setWindowIcon(QIcon(":/somnivex/somnivex.png"));
  setPalette(DarkPalette(palette()));
  setAutoFillBackground(true);

  FHeading = PlainLabel(this, "lblSessionTitle");
  QFont heading = FHeading->font();
  heading.setBold(true);
  if (heading.pointSizeF() > 0) heading.setPointSizeF(heading.pointSizeF() * 1.3);
  else heading.setPixelSize(heading.pixelSize() * 13 / 10);
  FHeading->setFont(heading);
  FFile = PlainLabel(this, "lblSessionFile");
  FFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FFile->setForegroundRole(QPalette::PlaceholderText);
  // A long path gives way to the times; its tooltip has it whole.
  FFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  FFile->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FTimeDone = PlainLabel(this, "lblTimeDone");
  FTimeLeft = PlainLabel(this, "lblTimeLeft");
  FEnd = PlainLabel(this, "lblSessionEnd");
  QFont end = FEnd->font();
  end.setBold(true);
  FEnd->setFont(end);
  QPalette endLook = FEnd->palette();
  endLook.setColor(QPalette::WindowText, QColor(255, 200, 90));
  FEnd->setPalette(endLook);
  FEnd->hide();

  FLanes = new TSessionLanes(this);

  FEmpty = new QWidget(this);
  FEmpty->setObjectName("sessionEmpty");
  auto* empty = new QVBoxLayout(FEmpty);
  auto* say = new QLabel("No session is chosen. A session changes its beats, pulses and noise over time;\n"
                         "once one is chosen, its settings are drawn here as it plays.",
                         FEmpty);
  say->setObjectName("lblNoSession");
  say->setWordWrap(true);
  say->setAlignment(Qt::AlignCenter);
  FChoose = new QPushButton("Choose a session\u2026", FEmpty);
  FChoose->setObjectName("btnChooseSession");
  connect(FChoose, &QPushButton::clicked, this, &TSessionWindow::ChooseSessionRequested);
  empty->addStretch();
  empty->addWidget(say);
  empty->addSpacing(12);
  empty->addWidget(FChoose, 0, Qt::AlignHCenter);
  empty->addStretch();

  FPages = new QStackedWidget(this);
  FPages->addWidget(FEmpty);
  FPages->addWidget(FLanes);

  auto* times = new QHBoxLayout;
  times->addWidget(FTimeDone);
  times->addSpacing(18);
  times->addWidget(FTimeLeft);
  times->addSpacing(18);
  times->addWidget(FEnd);
  times->addSpacing(18);
  times->addWidget(FFile, 1);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 6, 8, 6);
  column->setSpacing(3);
  column->addWidget(FHeading);
  column->addLayout(times);
  column->addWidget(FPages, 1);

  // Esc and the desktop's Close key put the window away, as its close box does.
  CloseOnCloseKeys(*this);

  SetSession(nullptr, QString());
  resize(kWidth, kHeight);
}

TSessionWindow::~TSessionWindow() = default;

QString TSessionWindow::ClockText(double seconds) {
  // Held to 0 and to a hundred times the longest session, so any double is safe here.
  const double held = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 100 * kLongestSession) : 0;
  const auto whole = static_cast<long long>(held);
  const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
  if (h > 0) return QString::asprintf("%lld:%02lld:%02lld", h, m, s);
  return QString::asprintf("%lld:%02lld", m, s);
}

void TSessionWindow::SetSession(std::shared_ptr<const TSession> session, const QString& fileName) {
  FSession = std::move(session);
  // A session without a title goes by its file's name.
  FName = FSession ? QString::fromStdString(FSession->Title) : QString();
  if (FName.isEmpty() && FSession) FName = QFileInfo(fileName).completeBaseName();
  const QString title = FSession ? "Session \u2014 " + FName : QString("Session");
  setWindowTitle(title);
  FHeading->setText(FSession ? title : QString(kNoSession));
  FFile->setText(FSession ? QDir::toNativeSeparators(fileName) : QString());
  FFile->setToolTip(FFile->text().isEmpty() ? QString() : Qt::convertFromPlainText(FFile->text()));
  FFile->setVisible(FSession != nullptr);
  FTimeDone->setVisible(FSession != nullptr);
  FTimeLeft->setVisible(FSession != nullptr);
  FLanes->SetSession(FSession);
  FPages->setCurrentWidget(FSession ? static_cast<QWidget*>(FLanes) : FEmpty);
  FPosition = -1;
  SetPosition(0);
}

void TSessionWindow::SetPosition(double seconds) {
  const double length = FSession ? FSession->Length : 0;
  const double held = std::isfinite(seconds) ? std::clamp(seconds, 0.0, length) : 0;
  if (FEnded) {
    FEnded = false;
    FEnd->hide();
  }
  if (held == FPosition) return;
  FPosition = held;
  FLanes->SetPosition(FPosition);
  ShowTimes();
}

void TSessionWindow::ShowEnd(double seconds) {
  if (!FSession) return;
  SetPosition(seconds);
  FEnded = true;
  FEnd->setText(QString("%1 ended at %2").arg(FName, ClockText(FPosition)));
  FEnd->show();
}

void TSessionWindow::ShowTimes() {
  if (!FSession) return;
  FTimeDone->setText("Time done " + ClockText(FPosition));
  // The time left counts whole seconds down, reaching 0:00 at the end.
  FTimeLeft->setText("Time left " + ClockText(std::ceil(FSession->Length - FPosition)));
}
