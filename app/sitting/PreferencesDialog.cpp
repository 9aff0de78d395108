/*
 * Builds the form for editing a TPreferences and lets it close on OK only once its values are
 * accepted. SetValues fills the fields and Values turns them back into a TPreferences, with
 * special positions of the volume boxes standing for unset levels. What has no field of its own is
 * carried through unchanged between the two. Confirm takes the values, has the named files
 * checked, passes the values to the Confirmed callback, and shows the first refusal under the
 * fields.
 */
#include "sitting/PreferencesDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "safety/PhotosensitivityWarning.h"
#include "session/SessionChoice.h"
#include "sitting/PresetFile.h"

namespace {

// The volume box's lowest value stands for "the preset's level".
constexpr int kPresetLevel = -1;

// The range is set here because a QSpinBox clamps what it is given, and its default top of 99
// would turn a level of 100 into 99. A non-empty `lowest` is shown in place of the number and
// suffix when the box stands at `lo`.
QSpinBox* NumberBox(int lo, int hi, const QString& suffix, const QString& lowest, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(lo, hi);
  box->setSuffix(suffix);
  if (!lowest.isEmpty()) box->setSpecialValueText(lowest);
  return box;
}

}  // namespace

TPreferencesDialog::TPreferencesDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Somnivex Preferences");
  setModal(false);
  // The range starts at -1 so that 0 stays a real choice: -1 shows the text, 0 shows "0 %".
  FVolume = NumberBox(kPresetLevel, 100, " %", "the preset's level", this);
  FVolume->setObjectName("volume");
  FSessionVolume = NumberBox(0, 100, " %", "", this);
  FSessionVolume->setObjectName("sessionVolume");
  FSessionVolume->setToolTip("A session's level: 100 % plays it at the level its file gives");
  FTimerMinutes = NumberBox(0, kMaxTimerMinutes, " minutes", "off", this);
  FTimerMinutes->setObjectName("timerMinutes");
  FFadeSeconds = NumberBox(0, kMaxFadeSeconds, " seconds", "", this);
  FFadeSeconds->setObjectName("fadeSeconds");
  FQuitAtEnd = new QCheckBox("End the program when the timer has run out", this);
  FQuitAtEnd->setObjectName("quitAtEnd");
  FFullScreen = new QCheckBox("Start in full screen", this);
  FFullScreen->setObjectName("fullScreen");
  FReducedFlashing = new QCheckBox("Reduced flashing: dim, soft colours and a slower pace", this);
  FReducedFlashing->setObjectName("reducedFlashing");
  FReducedFlashing->setToolTip(TPhotosensitivityWarning::Text());
  FKeepScreenOn = new QCheckBox("Keep the screen on while a pattern runs", this);
  FKeepScreenOn->setObjectName("keepScreenOn");
  FPreset = new QLineEdit(this);
  FPreset->setObjectName("preset");
  FPreset->setPlaceholderText("the built-in tone");
  auto* browse = new QPushButton("Browse...", this);
  FSession = new QLineEdit(this);
  FSession->setObjectName("session");
  FSession->setPlaceholderText("none: the sound switch plays the tone");
  auto* browseSession = new QPushButton("Browse...", this);
  browseSession->setObjectName("browseSession");
  FProblem = new QLabel(this);
  FProblem->setObjectName("problem");
  FProblem->setWordWrap(true);
  // Problems quote file names; as plain text, a name that looks like markup is shown literally.
  FProblem->setTextFormat(Qt::PlainText);
  FProblem->setStyleSheet("color: #b00000");
  FProblem->hide();

  auto* presetRow = new QHBoxLayout;
  presetRow->addWidget(FPreset, 1);
  presetRow->addWidget(browse);
  auto* form = new QFormLayout;
  form->addRow("Tone volume:", FVolume);
  form->addRow("Session volume:", FSessionVolume);
  form->addRow("Timer:", FTimerMinutes);
  form->addRow("Fade-out:", FFadeSeconds);
  form->addRow("", FQuitAtEnd);
  form->addRow("", FFullScreen);
  form->addRow("Patterns:", FReducedFlashing);
  form->addRow("", FKeepScreenOn);
  form->addRow("Tone preset (from the next start):", presetRow);
  auto* sessionRow = new QHBoxLayout;
  sessionRow->addWidget(FSession, 1);
  sessionRow->addWidget(browseSession);
  form->addRow("Session:", sessionRow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(FProblem);
  layout->addWidget(buttons);

  // OK goes to Confirm rather than straight to accept(), so a refused value keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, &TPreferencesDialog::Confirm);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(browseSession, &QPushButton::clicked, this, [this] {
    // Not blocking, as the preset's.
    auto* chooser = new QFileDialog(this, "Session", FSession->text(), "Sessions (*.zsession *.sbg);;All files (*)");
    // Each click makes a new chooser; without this, closed ones would pile up as children of the
    // dialog until it is destroyed.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setObjectName("sessionChooser");
    chooser->setFileMode(QFileDialog::ExistingFile);
    connect(chooser, &QFileDialog::fileSelected, FSession, &QLineEdit::setText);
    chooser->setModal(false);
    chooser->show();
  });
  connect(browse, &QPushButton::clicked, this, [this] {
    // Not blocking: the run behind the dialog goes on while a file is chosen.
    auto* chooser = new QFileDialog(this, "Tone preset", FPreset->text(), "Stored tones (*.tz1 *.txt);;All files (*)");
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    connect(chooser, &QFileDialog::fileSelected, FPreset, &QLineEdit::setText);
    // open() returns at once but makes the chooser window-modal: the Preferences dialog takes no
    // input until it closes.
    chooser->open();
  });
}

void TPreferencesDialog::SetValues(const TPreferences& v) {
  FVolume->setValue(v.Volume.value_or(kPresetLevel));
  FSessionVolume->setValue(v.SessionVolume.value_or(100));
  FTimerMinutes->setValue(v.TimerMinutes);
  FFadeSeconds->setValue(v.FadeSeconds);
  FQuitAtEnd->setChecked(v.QuitAtEnd);
  FFullScreen->setChecked(v.FullScreen);
  FReducedFlashing->setChecked(v.ReducedFlashing);
  FKeepScreenOn->setChecked(v.KeepScreenOn);
  // WritePreferences writes every key, so losing this here would store the warning as unanswered
  // on the next OK.
  FWarningAccepted = v.WarningAccepted;
  FPreset->setText(v.Preset);
  FSession->setText(v.Session);
  FRecentSessions = v.RecentSessions;
  // The dialog is reused, so a refusal from an earlier OK must not show beside fresh values.
  FProblem->hide();
  FProblem->clear();
}

TPreferences TPreferencesDialog::Values() const {
  TPreferences v;
  if (FVolume->value() != kPresetLevel) v.Volume = FVolume->value();
  // 100 is returned as unset, which SetValues shows as 100 again; 80 comes back as 80.
  if (FSessionVolume->value() != 100) v.SessionVolume = FSessionVolume->value();
  v.TimerMinutes = FTimerMinutes->value();
  v.FadeSeconds = FFadeSeconds->value();
  v.QuitAtEnd = FQuitAtEnd->isChecked();
  v.FullScreen = FFullScreen->isChecked();
  v.ReducedFlashing = FReducedFlashing->isChecked();
  v.KeepScreenOn = FKeepScreenOn->isChecked();
  v.WarningAccepted = FWarningAccepted;
  // A field holding only spaces counts as empty, which means the built-in tone.
  v.Preset = FPreset->text().trimmed();
  v.Session = FSession->text().trimmed();
  v.RecentSessions = FRecentSessions;
  return v;
}

// Keeps the last refusal until SetValues clears it.
QString TPreferencesDialog::Problem() const { return FProblem->text(); }

void TPreferencesDialog::ShowProblem(const QString& text) {
  FProblem->setText(text);
  FProblem->show();
}

// The checks run before Confirmed, which may store the values, so an unreadable preset or session
// stops OK before anything is written.
void TPreferencesDialog::Confirm() {
  const TPreferences values = Values();
  QString error;
  if (!values.Preset.isEmpty() && !CheckPresetFile(values.Preset, error)) {
    ShowProblem(error);
    return;
  }
  // Loaded only as a check and let go on return; Confirmed receives the path, not this session.
  std::shared_ptr<const TSession> session;
  if (!values.Session.isEmpty() && !LoadSessionFile(values.Session, session, error)) {
    ShowProblem(error);
    return;
  }
  // With no callback set, OK simply closes the dialog once the files pass.
  if (Confirmed && !Confirmed(values, error)) {
    ShowProblem(error);
    return;
  }
  accept();
}
