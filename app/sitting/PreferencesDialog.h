#pragma once

// The Preferences dialog: the remembered choices, edited and confirmed. It is not
// modal, so that a run and the tone go on while it is open.

#include <functional>

#include <QDialog>

#include "sitting/Preferences.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class TPreferencesDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit TPreferencesDialog(QWidget* parent = nullptr);

  // Called by OK with the values shown; returns false with `error` set to keep the
  // dialog open and show why (a file that cannot be written, say).
  std::function<bool(const TPreferences& values, QString& error)> Confirmed;

  void SetValues(const TPreferences& values);
  TPreferences Values() const;
  // The text under the fields that says why OK did not close the dialog.
  QString Problem() const;

  // OK: checks the preset and session files, then hands the values to Confirmed.
  void Confirm();

 private:
  void ShowProblem(const QString& text);

  QSpinBox* FVolume;
  QSpinBox* FSessionVolume = nullptr;
  QSpinBox* FTimerMinutes;
  QSpinBox* FFadeSeconds;
  QCheckBox* FQuitAtEnd;
  QCheckBox* FFullScreen;
  QCheckBox* FReducedFlashing;
  QCheckBox* FKeepScreenOn;
  bool FWarningAccepted = false;  // kept as it was read: the dialog does not answer the warning
  QLineEdit* FPreset;
  QLineEdit* FSession;
  QStringList FRecentSessions;  // kept as it was read: the menu keeps it
  QLabel* FProblem;
};
