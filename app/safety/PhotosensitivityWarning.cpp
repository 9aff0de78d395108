/*
 * Shows a modal health warning with two buttons and works out from the answer how patterns are
 * drawn at start-up. Ask clears FChoice, runs the dialog and returns what a button's handler has
 * stored by then. ChooseFlashingAtStart does not touch the dialog itself: it gets the choice
 * through `ask`, which it calls only while the warning has not been accepted.
 */
#include "safety/PhotosensitivityWarning.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/Desktop.h"

TPhotosensitivityWarning::TPhotosensitivityWarning(QWidget* parent) : QDialog(parent) {
  setObjectName("PhotosensitivityWarning");
  setWindowTitle("Somnivex: flashing and striped patterns");
  setModal(true);
  // The program's own icon, in the frame and beside the text: the warning is the first
  // thing of Somnivex a user sees, before the main window.
  LoadResources();
  const QIcon icon(":/somnivex/somnivex.png");
  setWindowIcon(icon);
  auto* picture = new QLabel(this);
  picture->setObjectName("lblIcon");
  picture->setPixmap(icon.pixmap(64, 64));
  picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  auto* heading = new QLabel("<b>Before the patterns start: a health warning</b>", this);
  auto* text = new QLabel(Text(), this);
  text->setObjectName("lblWarning");
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setMinimumWidth(460);

  btnReducedFlashing = new QPushButton("Reduced flashing", this);
  btnReducedFlashing->setObjectName("btnReducedFlashing");
  btnFullPatterns = new QPushButton("Full patterns", this);
  btnFullPatterns->setObjectName("btnFullPatterns");
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(btnReducedFlashing, QDialogButtonBox::AcceptRole);
  // Nothing here connects to the box's own signals, so the roles do not close the dialog; the
  // clicked handlers below do.
  buttons->addButton(btnFullPatterns, QDialogButtonBox::ActionRole);
  // Enter chooses the safer drawing.
  btnFullPatterns->setAutoDefault(false);
  // An autoDefault button becomes the dialog's default when it gains focus; with that off for
  // btnFullPatterns, tabbing to it leaves this button the default.
  btnReducedFlashing->setAutoDefault(true);
  btnReducedFlashing->setDefault(true);
  btnReducedFlashing->setFocus();

  auto* words = new QVBoxLayout;
  words->addWidget(heading);
  words->addWidget(text);
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addLayout(words, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);

  // FChoice is set before accept(), because accept() ends the exec() in Ask, which then reads it.
  connect(btnReducedFlashing, &QPushButton::clicked, this, [this] {
    FChoice = pcReducedFlashing;
    accept();
  });
  connect(btnFullPatterns, &QPushButton::clicked, this, [this] {
    FChoice = pcFullPatterns;
    accept();
  });
}

TPhotosensitivityWarning::~TPhotosensitivityWarning() = default;

TPhotosensitivityWarning::TChoice TPhotosensitivityWarning::Ask() {
  // The same dialog can be asked again: without this reset, closing it with Escape would return
  // the earlier choice.
  FChoice = pcNone;
  btnReducedFlashing->setFocus();
  exec();
  return FChoice;
}

QString TPhotosensitivityWarning::Text() {
  // The label detects its text format, so keep this free of tags: as rich text, the blank lines
  // between paragraphs would collapse.
  return "Somnivex draws bright lines, rings and stripes that move and change many times a second, "
         "over most of the screen. In a small number of people, flashing light and high-contrast "
         "stripes like these can set off an epileptic seizure. Many of them have never had a seizure "
         "before and do not know that they are at risk. Others may feel dizzy or sick, or get a headache.\n\n"
         "Stop at once and look away if you feel dizzy or unwell, if your sight changes, if your eyes or "
         "face twitch, or if you lose track of where you are. See a doctor before you use Somnivex again. "
         "If you or anyone in your family has epilepsy, ask a doctor first.\n\n"
         "\"Reduced flashing\" draws the patterns in dim, soft colours with thinner lines and a slower "
         "pace; measured at every speed, they stay within the usual limits for flashing and stripes. "
         "\"Full patterns\" draws them bright and fast, as they were designed; at most speeds they go "
         "beyond those limits.\n\n"
         "You can change this later in Preferences or in the window's context menu.";
}

TFlashingAtStart ChooseFlashingAtStart(bool warningAccepted, bool reducedPreference,
                                       std::optional<bool> reducedForThisStart,
                                       const std::function<TPhotosensitivityWarning::TChoice()>& ask) {
  // A stored preference of true with a command-line value of false gives {false, false}: full
  // patterns for this start, and nothing new to remember.
  if (warningAccepted) return {reducedForThisStart.value_or(reducedPreference), false};
  // Before acceptance, neither the stored preference nor the command-line option has a say.
  switch (ask()) {
    case TPhotosensitivityWarning::pcReducedFlashing:
      return {true, true};
    case TPhotosensitivityWarning::pcFullPatterns:
      return {false, true};
    case TPhotosensitivityWarning::pcNone:
      break;
  }
  // Reached when no button was pressed; Remember stays false, so this fallback is not taken for
  // the user's choice.
  return {true, false};
}
