#pragma once

// The warning shown before any pattern is drawn, until the user has chosen how the
// patterns are drawn: it explains the risk of flashing and striped patterns and offers
// "Reduced flashing" (the default button) and "Full patterns".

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
