#pragma once

// TSessionLanes, the Session window's plot: a session's settings over time in lanes
// stacked over one time axis, as a sequencer's automation lanes are. One lane per
// quantity (carrier frequencies, beats and pulses, levels, pace, and any other the
// session changes), each with its own scale and its title written out; a setting that
// never changes is given as a value under the plot, not drawn alone as a flat line.
// The curves are the engine's values (TSessionCurve through SessionValuesAt). Marks
// stand at steps, colour and wave changes, bells, recordings' beginnings and ends,
// and over the fades. A line marks now and carries every value at that moment;
// hovering shows the values at the time under the pointer. Drawn by Qt's painter,
// light on black, and readable from 480 x 320 up.

#include <limits>
#include <memory>
#include <vector>

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "SessionCurve.h"
#include "SessionFile.h"

// One numeric setting as the plot draws it.
struct TSessionTrace {
  QString Name;     // as the file names it: "tone.beat", "pace"
  QString Words;    // in words: "tone: beat", "pace"
  QString Short;    // in its lane's readout: "beat", "bed"
  QString Key;      // "beat", "level", ...
  size_t Column = 0;  // index into the columns SessionColumns gives
  // Its lane, kNoLane for a steady setting given as a value only.
  size_t Lane = kNoLane;
  bool Steady = false;  // the same value all through
  double SteadyValue = 0;
  QColor Colour;
  QList<QPointF> Points;  // (minutes, value), a level below its lane on the lane's bottom
  static constexpr size_t kNoLane = std::numeric_limits<size_t>::max();
};

// A lane: one quantity, its scale and ticks, and the traces drawn in it.
struct TSessionLane {
  QString Title;       // "Beat and pulse (Hz)"
  QString ShortTitle;  // where the title does not fit: "Beat (Hz)"
  double Low = 0, High = 1;
  std::vector<size_t> Traces;  // indices into Traces()
};

// A mark on the time axis.
enum TSessionMarkKind { smStep, smColour, smWave, smBell, smRecording, smFade };
struct TSessionMark {
  TSessionMarkKind Kind = smStep;
  double Seconds = 0;
  double End = 0;  // a fade's end; Seconds for the others
  QString Label;   // short, over the plot: "step", "brown", "bell"
  QString Text;    // in full, as the mark's tooltip: "tone: beat steps to 4 Hz at 5:00"
};

// What the plot is drawn from: built once per session, free of painting.
struct TSessionPlotModel {
  std::vector<TSessionTrace> Traces;
  std::vector<TSessionLane> Lanes;
  std::vector<TSessionMark> Marks;
  std::vector<TSessionColumn> Columns;
  double Length = 0;  // seconds
};
// The model of `session`'s plot.
TSessionPlotModel BuildSessionPlot(const TSession& session);
// A value as a readout gives it for a setting `key`: "9.0 Hz", "\u221227 dB", "off", "12".
QString SessionValueText(const QString& key, double value);

class TSessionLanes final : public QWidget {
  Q_OBJECT

 public:
  explicit TSessionLanes(QWidget* parent = nullptr);
  ~TSessionLanes() override;

  // Shows `session` (null: nothing) with the now-line at its start.
  void SetSession(std::shared_ptr<const TSession> session);
  // Moves the now-line to `seconds` (held to the session).
  void SetPosition(double seconds);
  double Position() const { return FPosition; }

  const TSessionPlotModel& Model() const { return FModel; }
  // The trace named `name` ("tone.beat"), or nullptr.
  const TSessionTrace* Trace(const QString& name) const;
  // The readout at `seconds`, one entry per setting, lane by lane, steady ones last:
  // "beat 9.0 Hz", "bed \u221227 dB".
  QStringList ReadoutAt(double seconds) const;
  // The time under the pointer, in seconds, or a negative number when it is not over
  // the lanes.
  double HoverSeconds() const { return FHover; }

  // Where things are drawn at the present size (after a paint or Layout()).
  struct TLegendItem {
    QRectF Rect;
    QString Shown;    // the words, elided to fit
    QString ToolTip;  // the file's name for it
  };
  struct TLaneBox {
    QRectF Plot;      // the area the traces are drawn in
    QRectF TitleRect;
    QString Title;    // as drawn, never elided
    std::vector<double> Ticks;
  };
  void Layout();
  const std::vector<TLaneBox>& LaneBoxes() const { return FBoxes; }
  const std::vector<TLegendItem>& LegendItems() const { return FLegend; }
  const std::vector<double>& TimeTicks() const { return FTimeTicks; }  // seconds
  QString SteadyText() const { return FSteadyShown; }
  // The x of `seconds` on the lanes.
  double XOf(double seconds) const;
  // The tooltip at `where`: a legend entry's file name, or a mark's text.
  QString ToolTipAt(const QPointF& where) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void PaintStatic();
  void PaintReadout(QPainter& painter, double seconds, const QColor& line);
  double SecondsOf(double x) const;

  std::shared_ptr<const TSession> FSession;
  TSessionPlotModel FModel;
  double FPosition = 0;
  double FHover = -1;

  bool FLaidOut = false;
  QRectF FPlotSpan;   // from the first lane's top to the last's bottom
  QRectF FMarkStrip;  // the marks' labels, above the lanes
  std::vector<TLaneBox> FBoxes;
  std::vector<TLegendItem> FLegend;
  std::vector<double> FTimeTicks;
  std::vector<QRectF> FMarkRects;  // one per mark
  QString FSteadyShown;
  QPixmap FStatic;  // everything but the now-line, the hover line and the readouts
};
