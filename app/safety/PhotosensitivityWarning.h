#pragma once

// The warning shown before any pattern is drawn, until the user has chosen how the
// patterns are drawn: it explains the risk of flashing and striped patterns and offers
// "Reduced flashing" (the default button) and "Full patterns".

#include <functional>
#include <optional>

#include <QDialog>
#include <QString>

class QPushButton;

class TPhotosensitivityWarning : public QDialog {
  Q_OBJECT

 public:
  enum TChoice {
    pcNone,             // closed without a choice
    pcReducedFlashing,  // "Reduced flashing"
    pcFullPatterns,     // "Full patterns"
  };

  explicit TPhotosensitivityWarning(QWidget* parent = nullptr);
  ~TPhotosensitivityWarning() override;

  // Shows the warning as a modal window and returns when it is closed, with the choice.
  TChoice Ask();
  // The choice made the last time the window closed; pcNone before.
  TChoice Choice() const { return FChoice; }

  // The warning's text, plain, for the help too.
  static QString Text();

  QPushButton* btnReducedFlashing;
  QPushButton* btnFullPatterns;

 private:
  TChoice FChoice = pcNone;
};

// How the patterns are drawn from start-up on, and what is to be remembered.
struct TFlashingAtStart {
  bool Reduced = true;  // draw the patterns in their reduced-flashing form
  bool Remember = false;  // store the warning as accepted, with Reduced as the choice
};

// Decides the drawing at start-up, before any pattern can be drawn. Until the warning
// has been accepted, `ask` shows it: its choice holds for this start and is
// remembered; closed without a choice, the patterns are reduced this time and the
// warning comes again at the next start. Once accepted, an option of the command line
// (`reducedForThisStart`) holds for this start, else the stored `reducedPreference`.
TFlashingAtStart ChooseFlashingAtStart(bool warningAccepted, bool reducedPreference,
                                       std::optional<bool> reducedForThisStart,
                                       const std::function<TPhotosensitivityWarning::TChoice()>& ask);
