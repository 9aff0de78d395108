#pragma once

// TSessionWindow, the Session window: a session's title, the time done and the time
// left, and a plot of the session over time drawn from the engine's own curves (the
// values `ztone session curve` prints), with a line marking now.
//
// The plot has one curve per numeric setting, named as the file names it
// (`LAYER.KEY`, `pace`): carriers on "Frequency (Hz)" on the left, beats and pulses on
// "Beat and pulse (Hz)" beside it, levels on "Level (dB)" on the right, the pace on
// "Pace (speed 0-20)" beside that, and a duty on "Duty" where a layer has one. A
// level that is off lies on the bottom of the dB axis. The window is top-level but
// transient for its parent (it stays above a full-screen main window), never modal;
// Esc and Ctrl+W close it.

#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "SessionCurve.h"
#include "SessionFile.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

class TSessionWindow final : public QWidget {
  Q_OBJECT

 public:
  // `parent`: the main window, which the window stays above.
  explicit TSessionWindow(QWidget* parent = nullptr);
  ~TSessionWindow() override;

  // Shows the session `session`, read from `fileName` (shown under the title, and
  // naming a session without a title); null shows "No session chosen" and an empty plot. The plot is rebuilt from the engine's curves and the now-line
  // goes back to the start.
  void SetSession(std::shared_ptr<const TSession> session, const QString& fileName);
  // Where the session is, in seconds from its start (held to 0..length): moves the
  // now-line and updates the time done and the time left. Cheap enough to call
  // several times a second; nothing is rebuilt.
  void SetPosition(double seconds);

  // The session shown, or null.
  const std::shared_ptr<const TSession>& Session() const { return FSession; }
  // The plot; owned by the window.
  QChart* Chart() const { return FChart; }
  // The curve of the column `name` ("tone.beat", "pace"), or nullptr.
  QLineSeries* Curve(const QString& name) const;
  // The now-line: a vertical line series, hidden without a session.
  QLineSeries* NowLine() const { return FNowLine; }
  // The bells' marks (time in minutes, level in dB), or nullptr without bells.
  QScatterSeries* Bells() const { return FBells; }
  // The now-line's place on the time axis, in minutes.
  double NowMinutes() const;
  // The time axis and the level axis (its minimum is where `off` is drawn).
  QValueAxis* TimeAxis() const { return FTimeAxis; }
  QValueAxis* LevelAxis() const { return FLevelAxis; }

  // A time as M:SS, or H:MM:SS from an hour on, in whole seconds.
  static QString ClockText(double seconds);

 private:
  void BuildPlot();
  void ShowTimes();

  std::shared_ptr<const TSession> FSession;
  std::vector<TSessionColumn> FColumns;
  double FPosition = 0;  // seconds

  QLabel* FHeading = nullptr;
  QLabel* FFile = nullptr;
  QLabel* FTimeDone = nullptr;
  QLabel* FTimeLeft = nullptr;
  QChart* FChart = nullptr;
  QChartView* FView = nullptr;
  QValueAxis* FTimeAxis = nullptr;
  QValueAxis* FCarrierAxis = nullptr;
  QValueAxis* FBeatAxis = nullptr;
  QValueAxis* FLevelAxis = nullptr;
  QValueAxis* FPaceAxis = nullptr;
  QValueAxis* FDutyAxis = nullptr;
  QValueAxis* FWidthAxis = nullptr;
  QLineSeries* FNowLine = nullptr;
  QScatterSeries* FBells = nullptr;
  std::vector<QLineSeries*> FCurves;  // one per column, in FColumns' order
};
