/*
 * Turns a session into a plot model of lanes, traces and marks, and shows that model in a widget
 * with a moving time line. BuildSessionPlot runs once per session in SetSession; Layout then
 * derives the geometry from the model, the font and the widget's size, PaintStatic draws it into a
 * pixmap, and paintEvent copies the pixmap and adds only the lines and values that move. Two
 * caches link these steps, FLaidOut for the geometry and FStatic for the pixmap, and a change of
 * session, size or font must reset both. The boxes, legend entries and mark rectangles are matched
 * to the model by order alone, so Layout and PaintStatic must walk it in the same way.
 */
#include "session/SessionLanes.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QToolTip>

namespace {

// The points drawn along a step, its ends included.
constexpr int kPointsInAStep = 8;
// The level lane reaches this far below the quietest level that sounds, in dB, and
// is a whole number of these steps.
constexpr double kLevelMargin = 6;
// Its bottom at the highest: a level gliding to `off` (-100 dB) is then seen going
// down for a while before it lies on the bottom.
constexpr double kQuietestShown = -60;

// The lanes in the order they are stacked; a key not named here gets a lane of its
// own after these.
struct TLaneKind {
  // Up to two setting keys share a lane; an unused second place is null, which LaneKindOf skips.
  const char* Keys[2];
  // Shown when it fits beside the legend; Layout falls back to ShortTitle otherwise.
  const char* Title;
  const char* ShortTitle;
};
// The row number is the lane kind, and PaintStatic names the level row by its index 2, so a row
// added or moved before it means changing that index too.
const TLaneKind kLaneKinds[] = {
    {{"carrier", nullptr}, "Carrier (Hz)", "Carrier (Hz)"},
    {{"beat", "pulse"}, "Beat and pulse (Hz)", "Beat (Hz)"},
    {{"level", nullptr}, "Level (dB)", "Level (dB)"},
    {{"pace", nullptr}, "Pace (0 fast \u2013 20 slow)", "Pace (20 slow)"},
    {{"duty", nullptr}, "Duty", "Duty"},
    {{"width", nullptr}, "Spin width (\u00b5s)", "Width (\u00b5s)"},
    {{"rate", nullptr}, "Spin rate (Hz)", "Rate (Hz)"},
};

// The layers' colours, one each and the same in every lane, bright on black; the
// pace has its own.
const QColor kLayerColours[] = {QColor(86, 180, 233), QColor(230, 159, 0), QColor(0, 200, 140),
                                QColor(240, 228, 66), QColor(204, 121, 167), QColor(170, 170, 255),
                                QColor(255, 170, 120), QColor(160, 220, 120)};
const QColor kPaceColour(225, 225, 225);
const QColor kNowColour(255, 72, 72);
const QColor kHoverColour(170, 170, 170);
const QColor kBackground(0, 0, 0);
const QColor kPlotBackground(16, 16, 18);
const QColor kGrid(48, 48, 52);
const QColor kText(225, 225, 225);
const QColor kDimText(160, 160, 165);
const QColor kMarkLine(105, 105, 115);

// AddMarks indexes this with a `wave` keyframe's value cut to an integer, so the order here
// decides which name a number gets.
const char* const kWaveNames[] = {"sine", "square", "triangle", "sawtooth"};

// A key in no row gives the number of rows, one past the last kind; BuildSessionPlot counts on
// from there to number the other keys.
size_t LaneKindOf(const std::string& key) {
  for (size_t k = 0; k < std::size(kLaneKinds); ++k)
    for (const char* name : kLaneKinds[k].Keys)
      if (name && key == name) return k;
  return std::size(kLaneKinds);
}

// A round step between ticks, giving about `span / step` <= `most` intervals.
double NiceStep(double span, int most) {
  // The span must be above zero, as its logarithm is taken. A span of 12 in at most 4 intervals
  // gives raw 3 and magnitude 1; 1, 2 and 2.5 are too small, so the step is 5.
  const double raw = span / std::max(1, most);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (f * magnitude >= raw) return f * magnitude;
  // Reached only when no factor gets up to raw, as rounding in the logarithm may cause close to a
  // power of ten.
  return 10 * magnitude;
}

// A range around [low, high] with some room, on round numbers.
void NiceRange(double low, double high, double& outLow, double& outHigh) {
  // For 4 to 10 the span is 6 and the step comes from 7.2 / 4 = 1.8, so 2. The low end, 3.52, goes
  // down to 2 and the high end, 10.48, up to 12.
  double span = high - low;
  // Equal ends would give a zero step and a division by it, so a fifth of the value, and at least
  // 1, serves as the span.
  if (span <= 0) span = std::max(1.0, std::abs(high) * 0.2);
  const double step = NiceStep(span * 1.2, 4);
  outLow = std::floor((low - span * 0.08) / step) * step;
  outHigh = std::ceil((high + span * 0.08) / step) * step;
  // The added room must not suggest negative values where there are none: from 0 the rounding
  // would reach below zero, and the axis is put back to 0.
  if (low >= 0 && outLow < 0) outLow = 0;
}

// A session time as the marks write it.
QString MarkTime(double seconds) { return QString::fromStdString(FormatSessionTime(seconds)); }

// The bells, each a mark at its strike.
void AddBellMarks(const TSession& session, std::vector<TSessionMark>& marks) {
  // The chopped(3) takes off the " Hz" that SessionValueText ends a carrier with, since the
  // sentence writes its own; a change to that ending must be followed here.
  for (const TSessionBell& bell : session.Bells)
    marks.push_back({smBell, bell.Time, bell.Time, "bell",
                     QString("a bell at %1 Hz, %2 at %3")
                         .arg(SessionValueText("carrier", bell.Hz).chopped(3))
                         .arg(SessionValueText("level", bell.Level))
                         .arg(MarkTime(bell.Time))});
}

// Collects the changes that happen at a moment: new colours and waves, steps, bells, the ends of
// recordings, and the fades. Ordinary glides get no mark, as their lanes show them. The list
// leaves here sorted by start, which Layout needs to see whether a label covers the one before.
void AddMarks(const TSession& session, TSessionPlotModel& model) {
  std::vector<TSessionMark>& marks = model.Marks;
  for (const TSessionSetting& setting : session.Settings) {
    const QString words = setting.Layer < 0 ? QString("pace")
                                            : QString::fromStdString(session.Layers[setting.Layer].Name) + ": " +
                                                  QString::fromStdString(setting.Key);
    // Starts at the second keyframe, because each is compared with the one before it and the first
    // only sets the opening value.
    for (size_t i = 1; i < setting.Keyframes.size(); ++i) {
      const TSessionKeyframe& key = setting.Keyframes[i];
      // A change at or before time 0 is not heard as a change within the session.
      if (key.Time <= 0) continue;
      if (setting.Key == "colour" || setting.Key == "wave") {
        // A keyframe that repeats the colour or wave merely holds it, so it gets no mark.
        if (key.Value == setting.Keyframes[i - 1].Value) continue;
        const bool colour = setting.Key == "colour";
        const int index = static_cast<int>(key.Value);
        const QString name =
            colour ? QString(NoiseColourName(static_cast<TNoiseColour>(index)))
                   : QString(index >= 0 && index < static_cast<int>(std::size(kWaveNames)) ? kWaveNames[index] : "?");
        const QString layer = QString::fromStdString(session.Layers[setting.Layer].Name);
        // Passing all the texts to one arg call fills the places in a single pass, so a layer name
        // that itself contains "%2" is left as written.
        marks.push_back({colour ? smColour : smWave, key.Time, key.Time, name,
                         QString("%1 turns %2 at %3").arg(layer, name, MarkTime(key.Time))});
      } else if (key.Step) {
        marks.push_back({smStep, key.Time, key.Time, "step",
                         QString("%1 steps to %2 at %3")
                             .arg(words, SessionValueText(QString::fromStdString(setting.Key), key.Value),
                                  MarkTime(key.Time))});
      }
    }
  }
  AddBellMarks(session, marks);
  for (const TSessionLayer& layer : session.Layers) {
    if (layer.Kind != skAudio) continue;
    const QString name = QString::fromStdString(layer.Name);
    const double end = layer.AudioEnd(session.Length);
    // A recording that would begin at or after the session's end gets no mark, and below one that
    // lasts to the end gets no end mark.
    if (layer.AudioStart < session.Length)
      marks.push_back({smRecording, layer.AudioStart, layer.AudioStart, name + " \u25b6",
                       QString("%1: its recording begins at %2").arg(name, MarkTime(layer.AudioStart))});
    if (end < session.Length)
      marks.push_back({smRecording, end, end, name + " \u25a0",
                       QString("%1: its recording ends at %2").arg(name, MarkTime(end))});
  }
  // A fade is the only mark whose End differs from its start. One longer than the session is cut
  // to it, so the shading stays within the plot.
  if (session.FadeIn > 0)
    marks.push_back({smFade, 0, std::min(session.FadeIn, session.Length), "fade in",
                     QString("fade in, 0:00 to %1").arg(MarkTime(std::min(session.FadeIn, session.Length)))});
  if (session.FadeOut > 0) {
    // A fade out of 90 s in a session of 60 s would start at -30 s; it is held at 0.
    const double from = std::max(0.0, session.Length - session.FadeOut);
    marks.push_back({smFade, from, session.Length, "fade out",
                     QString("fade out, %1 to %2").arg(MarkTime(from), MarkTime(session.Length))});
  }
  // Stable, so marks at the same time keep the order they were added in and their labels do not
  // change places.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const TSessionMark& a, const TSessionMark& b) { return a.Seconds < b.Seconds; });
}

// The y of `value` in a lane's plot.
double YOf(const TSessionLane& lane, const QRectF& plot, double value) {
  // The lane's High must be above its Low. Pixels count downwards, so the share is taken off the
  // bottom: 5 in a lane from 0 to 20 is a quarter, and in a plot from y 100 to 200 lies at 175.
  // Values outside the lane rest on its edge.
  const double w = (value - lane.Low) / (lane.High - lane.Low);
  return plot.bottom() - std::clamp(w, 0.0, 1.0) * plot.height();
}

// Ticks at round numbers inside [low, high], at most `most` of them.
std::vector<double> Ticks(double low, double high, int most) {
  std::vector<double> ticks;
  // One interval fewer than ticks: 0 to 12 with at most 4 ticks gives NiceStep(12, 3) = 5 and
  // ticks at 0, 5 and 10. From 1 to 9 with 2 ticks the step is 10, no tick falls inside, and the
  // two ends are used.
  const double step = NiceStep(high - low, std::max(1, most - 1));
  // The small tolerances keep a tick that rounding puts just outside an end, and turn a sum that
  // almost reaches zero into a plain 0 for its label.
  for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9; t += step)
    ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
  // A lane too low for two round ticks gives its two ends.
  if (ticks.size() < 2) ticks = {low, high};
  return ticks;
}

// Six significant digits without trailing zeros, with the typographic minus sign in place of the
// hyphen.
QString TickText(double value) {
  QString text = QString::number(value, 'g', 6);
  if (text.startsWith('-')) text.replace(0, 1, QChar(0x2212));
  return text;
}

}  // namespace

// The one place where values become text, for marks, readouts, the steady line and tool tips, so
// that the same value reads alike in all of them. The key alone chooses the unit and the rounding.
QString SessionValueText(const QString& key, double value) {
  QString text;
  if (key == "level") {
    // Levels at or below the off value are silence, not a number worth reading.
    if (value <= kSessionOffDb) return "off";
    text = QString::number(std::lround(value)) + " dB";
  } else if (key == "carrier" || key == "beat" || key == "pulse" || key == "rate") {
    // One decimal below 100 and none from there on: 7.83 reads "7.8 Hz" and 200 reads "200 Hz".
    // The sign does not count for the limit.
    text = QString::number(value, 'f', std::abs(value) < 100 ? 1 : 0) + " Hz";
  } else if (key == "pace") {
    text = QString::number(std::lround(value));
  } else if (key == "duty") {
    text = QString::number(value, 'f', 2);
  } else if (key == "width") {
    text = QString::number(std::lround(value)) + " \u00b5s";
  } else {
    // A key without a rule of its own gets four significant digits and no unit.
    text = QString::number(value, 'g', 4);
  }
  // A zero written as "-0" loses its sign. This must come before the next line, which replaces the
  // hyphen these tests look for.
  if (text.startsWith("-0 ") || text == "-0") text.remove(0, 1);
  if (text.startsWith('-')) text.replace(0, 1, QChar(0x2212));
  return text;
}

// Samples every column at one shared list of times, groups the columns into lanes by their keys,
// sets each lane's range from the samples, and only then makes the points, since a level's points
// depend on the bottom of its lane. Traces stand in column order, so one index serves
// model.Columns, model.Traces, samples and kinds.
TSessionPlotModel BuildSessionPlot(const TSession& session) {
  TSessionPlotModel model;
  model.Length = session.Length;
  model.Columns = SessionColumns(session);
  const double length = session.Length;

  // The times to sample: where any curve bends. Between two of these every curve is a
  // straight line, and so is its line in the plot; inside a step (20 ms along a raised
  // cosine) a few more follow its bend.
  std::vector<double> times = {0, length};
  for (const TSessionColumn& column : model.Columns) {
    const TSessionCurve curve(session.Settings[column.Setting]);
    std::vector<double> breaks = curve.Breaks();
    // The loop below looks at neighbouring breaks, so they have to be in order.
    std::sort(breaks.begin(), breaks.end());
    for (size_t i = 0; i < breaks.size(); ++i) {
      times.push_back(breaks[i]);
      // A step from 600.00 s to 600.02 s gets seven points between its ends, 2.5 ms apart;
      // straight stretches need none.
      if (i + 1 < breaks.size() && curve.Curved(breaks[i], breaks[i + 1]))
        for (int k = 1; k < kPointsInAStep; ++k)
          times.push_back(breaks[i] + (breaks[i + 1] - breaks[i]) * k / kPointsInAStep);
    }
  }
  for (double t : RecordingEdges(session)) times.push_back(t);
  std::sort(times.begin(), times.end());
  // Curves may have breaks outside the session; those are not plotted. The session's own start and
  // end stay in the list, so there is always a first sample to read below.
  times.erase(std::remove_if(times.begin(), times.end(), [length](double t) { return t < 0 || t > length; }),
              times.end());
  // Drops only exact repeats, and relies on the sort above, as std::unique compares neighbours.
  times.erase(std::unique(times.begin(), times.end()), times.end());

  const size_t columns = model.Columns.size();
  std::vector<std::vector<double>> samples(columns, std::vector<double>(times.size()));
  std::vector<double> values;
  for (size_t i = 0; i < times.size(); ++i) {
    // One call gives all columns at one time, while the ranges and points below need one column
    // over all times; hence the samples are turned round to column first.
    SessionValuesAt(session, model.Columns, times[i], values);
    for (size_t c = 0; c < columns; ++c) samples[c][i] = values[c];
  }

  // The traces, and which lane kinds change somewhere.
  std::vector<std::string> otherKeys;
  std::vector<size_t> kinds(columns);
  std::vector<bool> kindChanges;
  for (size_t c = 0; c < columns; ++c) {
    const TSessionSetting& setting = session.Settings[model.Columns[c].Setting];
    TSessionTrace trace;
    trace.Name = QString::fromStdString(model.Columns[c].Name);
    trace.Key = QString::fromStdString(setting.Key);
    trace.Column = c;
    trace.Words = setting.Layer < 0 ? trace.Name
                                    : QString::fromStdString(session.Layers[setting.Layer].Name) + ": " + trace.Key;
    trace.Colour = setting.Layer < 0 ? kPaceColour : kLayerColours[setting.Layer % std::size(kLayerColours)];
    const auto [low, high] = std::minmax_element(samples[c].begin(), samples[c].end());
    // An exact comparison is meant: any difference at all between samples makes the trace a
    // changing one. A steady trace still gets a lane when another of its kind changes.
    trace.Steady = *low == *high;
    trace.SteadyValue = samples[c].front();
    size_t kind = LaneKindOf(setting.Key);
    // Keys without a row are numbered after the seven named kinds in the order they first appear:
    // the first gets 7, the next 8, and a key met again gets its old number. The number is worked
    // out before push_back, which may invalidate `found`.
    if (kind == std::size(kLaneKinds)) {
      auto found = std::find(otherKeys.begin(), otherKeys.end(), setting.Key);
      kind += found - otherKeys.begin();
      if (found == otherKeys.end()) otherKeys.push_back(setting.Key);
    }
    kinds[c] = kind;
    // Grows to the highest kind met so far; kinds passed over count as unchanging.
    if (kindChanges.size() <= kind) kindChanges.resize(kind + 1, false);
    if (!trace.Steady) kindChanges[kind] = true;
    model.Traces.push_back(trace);
  }

  // One lane for each kind that changes, in the kinds' order.
  for (size_t kind = 0; kind < kindChanges.size(); ++kind) {
    // The traces of a kind that never changes stay without a lane and are listed in the steady
    // line instead.
    if (!kindChanges[kind]) continue;
    TSessionLane lane;
    if (kind < std::size(kLaneKinds)) {
      lane.Title = kLaneKinds[kind].Title;
      lane.ShortTitle = kLaneKinds[kind].ShortTitle;
    } else {
      QString key = QString::fromStdString(otherKeys[kind - std::size(kLaneKinds)]);
      key[0] = key[0].toUpper();
      lane.Title = lane.ShortTitle = key;
    }
    // Infinite starting values let the first sample set both ends; quietest stays infinite when
    // every keyframe is off.
    double low = HUGE_VAL, high = -HUGE_VAL, quietest = HUGE_VAL;
    for (size_t c = 0; c < columns; ++c) {
      if (kinds[c] != kind) continue;
      // The index the lane will have once it is pushed at the end of this round, so no lane may be
      // added in between.
      model.Traces[c].Lane = model.Lanes.size();
      lane.Traces.push_back(c);
      for (double v : samples[c]) {
        low = std::min(low, v);
        high = std::max(high, v);
      }
      // Taken from the keyframes rather than the samples: a glide to off passes through ever lower
      // levels, and those would drag the lane's bottom down with them.
      for (const TSessionKeyframe& key : session.Settings[model.Columns[c].Setting].Keyframes)
        if (key.Value > kSessionOffDb) quietest = std::min(quietest, key.Value);
    }
    const std::string key = model.Traces[lane.Traces.front()].Key.toStdString();
    if (key == "level") {
      // The top is 0 dB or the next multiple of 6 above the loudest sample: 3 gives 6, and -9
      // gives 0. The bottom for a quietest level of -58 is -64 taken down to -66; for -30 it would
      // be -36, and the limit makes it -60.
      lane.High = std::max(0.0, std::ceil(high / kLevelMargin) * kLevelMargin);
      lane.Low = std::isfinite(quietest)
                     ? std::min(std::floor((quietest - kLevelMargin) / kLevelMargin) * kLevelMargin, kQuietestShown)
                     : kQuietestShown;
    } else if (key == "pace") {
      lane.Low = 0;
      lane.High = 20;
    } else if (key == "duty") {
      lane.Low = 0;
      lane.High = 1;
    } else if (key == "beat" || key == "pulse") {
      // Zero is always included, so that the height of a beat can be compared with none: beats
      // from 4 to 10 give a lane from 0 to 15.
      NiceRange(std::min(low, 0.0), high, lane.Low, lane.High);
    } else {
      NiceRange(low, high, lane.Low, lane.High);
    }
    model.Lanes.push_back(lane);
  }

  // Readout names: in the levels' lane by layer ("bed"), elsewhere by key ("beat")
  // unless two of the lane's traces share one.
  for (TSessionTrace& trace : model.Traces) {
    if (trace.Lane == TSessionTrace::kNoLane) {
      trace.Short = trace.Words;
      continue;
    }
    const TSessionLane& lane = model.Lanes[trace.Lane];
    // Every trace in the level lane has the same key, so the layer tells them apart even when
    // there is only one.
    bool shared = trace.Key == "level";
    for (size_t other : lane.Traces)
      if (model.Traces[other].Column != trace.Column && model.Traces[other].Key == trace.Key) shared = true;
    // The part before the first colon: "bed: beat" gives "bed".
    const QString layer = trace.Words.section(':', 0, 0);
    trace.Short = shared ? layer : trace.Key;
  }

  // The points; a level below its lane lies on the lane's bottom, drawn down to the
  // bottom where it crosses it.
  for (TSessionTrace& trace : model.Traces) {
    if (trace.Lane == TSessionTrace::kNoLane) continue;
    const std::vector<double>& v = samples[trace.Column];
    const double bottom = model.Lanes[trace.Lane].Low;
    const bool level = trace.Key == "level";
    trace.Points.reserve(static_cast<qsizetype>(times.size()));
    for (size_t i = 0; i < times.size(); ++i) {
      double y = v[i];
      if (level) {
        // Adds the point where a level meets the bottom. With a bottom of -60, a glide from -40 at
        // 600 s to -100 at 630 s crosses at 600 + 30 * 20 / 60 = 610 s. Without it, holding the
        // last point at the bottom would draw a slope that is too flat, ending at 630 s.
        if (i > 0 && (v[i - 1] < bottom) != (y < bottom) && y != v[i - 1]) {
          const double crossing = times[i - 1] + (times[i] - times[i - 1]) * (bottom - v[i - 1]) / (y - v[i - 1]);
          trace.Points.append(QPointF(crossing / 60, bottom));
        }
        y = std::max(y, bottom);
      }
      // Points hold minutes, not seconds; PaintStatic multiplies by 60 again.
      trace.Points.append(QPointF(times[i] / 60, y));
    }
  }

  AddMarks(session, model);
  return model;
}

TSessionLanes::TSessionLanes(QWidget* parent) : QWidget(parent) {
  setObjectName("sessionLanes");
  // Moves must arrive with no button held, or the hover readout would only work while dragging.
  setMouseTracking(true);
  // Tells Qt not to clear the widget first, so every paint has to cover all of it; the pixmap,
  // filled with the background, does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 120);
}

TSessionLanes::~TSessionLanes() = default;

// The model is built from the session and has to be replaced along with it. A null session gives
// an empty model and a black widget. Position and hover start afresh, and the layout waits for the
// next paint or mouse event that needs it.
void TSessionLanes::SetSession(std::shared_ptr<const TSession> session) {
  FSession = std::move(session);
  FModel = FSession ? BuildSessionPlot(*FSession) : TSessionPlotModel{};
  FPosition = 0;
  FHover = -1;
  FLaidOut = false;
  FStatic = QPixmap();
  update();
}

void TSessionLanes::SetPosition(double seconds) {
  // A position that is not finite counts as 0, since NaN would pass through the clamp. Others are
  // held within the session.
  const double held = std::isfinite(seconds) ? std::clamp(seconds, 0.0, FModel.Length) : 0;
  // An unchanged position costs no repaint; a changed one leaves the pixmap as it is and redraws
  // just the overlay.
  if (held == FPosition) return;
  FPosition = held;
  update();
}

// Null when no trace has the name. The pointer goes into the model and is valid until the next
// SetSession.
const TSessionTrace* TSessionLanes::Trace(const QString& name) const {
  for (const TSessionTrace& trace : FModel.Traces)
    if (trace.Name == name) return &trace;
  return nullptr;
}

// The lanes' traces from top to bottom, then the steady ones. Times outside the session read as
// its nearest end, and without a session the list is empty.
QStringList TSessionLanes::ReadoutAt(double seconds) const {
  QStringList lines;
  if (!FSession) return lines;
  std::vector<double> values;
  SessionValuesAt(*FSession, FModel.Columns, std::clamp(seconds, 0.0, FModel.Length), values);
  for (const TSessionLane& lane : FModel.Lanes)
    for (size_t t : lane.Traces) {
      const TSessionTrace& trace = FModel.Traces[t];
      lines << trace.Short + " " + SessionValueText(trace.Key, values[trace.Column]);
    }
  for (const TSessionTrace& trace : FModel.Traces)
    if (trace.Lane == TSessionTrace::kNoLane) lines << trace.Short + " " + SessionValueText(trace.Key, values[trace.Column]);
  return lines;
}

// Needs the span set by Layout. With a span from 40 to 640 and 1200 s, 300 s lies at 40 + 600 / 4
// = 190. A session of no length is treated as 1 s long to avoid dividing by zero.
double TSessionLanes::XOf(double seconds) const {
  const double length = FModel.Length > 0 ? FModel.Length : 1;
  return FPlotSpan.left() + FPlotSpan.width() * std::clamp(seconds / length, 0.0, 1.0);
}

// The inverse of XOf, holding an x beside the plot to the nearest end; 0 while there is no plot to
// measure by.
double TSessionLanes::SecondsOf(double x) const {
  if (FPlotSpan.width() <= 0) return 0;
  return std::clamp((x - FPlotSpan.left()) / FPlotSpan.width(), 0.0, 1.0) * FModel.Length;
}

// Measures everything and draws nothing. All results are cleared first, so that a missing session
// leaves no old rectangles for the mouse to hit. FPlotSpan must be set before the marks are
// placed, as XOf reads it.
void TSessionLanes::Layout() {
  FLaidOut = true;
  FBoxes.clear();
  FLegend.clear();
  FTimeTicks.clear();
  FMarkRects.clear();
  FSteadyShown.clear();
  FPlotSpan = QRectF();
  if (!FSession) return;
  const QFontMetricsF fm(font());
  const double lh = std::ceil(fm.height());
  const double w = width(), h = height();

  // The left margin holds every lane's tick labels.
  double labels = fm.horizontalAdvance("off");
  // The ticks depend on the plots' heights, not known yet, so each lane's ends and middle, rounded
  // to two decimals, stand in for them when the margin is measured.
  for (const TSessionLane& lane : FModel.Lanes)
    for (double v : {lane.Low, lane.High, (lane.Low + lane.High) / 2})
      labels = std::max(labels, fm.horizontalAdvance(TickText(std::round(v * 100) / 100)));
  const double left = std::ceil(labels) + 10, right = 10;
  const bool anySteady =
      std::any_of(FModel.Traces.begin(), FModel.Traces.end(), [](const TSessionTrace& t) { return t.Lane == TSessionTrace::kNoLane; });
  const double markStrip = FModel.Marks.empty() ? 0 : lh + 2;
  const double timeAxis = lh + 6;
  const double steady = anySteady ? lh + 4 : 0;
  const double top = 2 + markStrip;
  // Taken from the bottom up. With text 16 high, marks, a steady line and a widget 400 high, the
  // lanes run from 20 to 400 - 22 - 20 - 2 = 356, and three lanes get 112 each.
  const double bottom = h - timeAxis - steady - 2;
  FMarkStrip = QRectF(left, 2, w - left - right, markStrip);
  const size_t lanes = FModel.Lanes.size();
  const double gap = 4;
  const double each = lanes ? (bottom - top) / lanes : 0;
  // At least one pixel each way, however small the widget, so that SecondsOf has a width to divide
  // by.
  FPlotSpan = QRectF(left, top, std::max(1.0, w - left - right), std::max(1.0, bottom - top));

  for (size_t i = 0; i < lanes; ++i) {
    const TSessionLane& lane = FModel.Lanes[i];
    TLaneBox box;
    const double laneTop = top + i * each;
    box.TitleRect = QRectF(4, laneTop, w - 8, lh);
    box.Plot = QRectF(left, laneTop + lh, w - left - right, std::max(4.0, each - lh - gap));
    // The title in full where it fits beside at least a swatch per trace, else the
    // short one; never elided.
    const double room = w - 8 - 30 * lane.Traces.size();
    box.Title = fm.horizontalAdvance(lane.Title) <= room ? lane.Title : lane.ShortTitle;
    // About one tick for every two lines of text: a plot 92 high with text 16 high gives 2 + 1 =
    // 3, and the result is held between 2 and 6.
    const int most = std::clamp(static_cast<int>(box.Plot.height() / (lh * 2)) + 1, 2, 6);
    box.Ticks = Ticks(lane.Low, lane.High, most);
    // The legend follows the title, each entry its share of the room, elided to fit.
    QFont bold = font();
    // PaintStatic draws the title in bold, so it is measured in bold; otherwise the first legend
    // entry could run into it.
    bold.setBold(true);
    const double titleWidth = QFontMetricsF(bold).horizontalAdvance(box.Title);
    double x = 4 + titleWidth + 14;
    const double share = (w - 8 - x) / std::max<size_t>(1, lane.Traces.size());
    for (size_t t : lane.Traces) {
      const TSessionTrace& trace = FModel.Traces[t];
      const double swatch = 16;
      const QString shown = fm.elidedText(trace.Words, Qt::ElideRight, std::max(0.0, share - swatch - 10));
      const double width = swatch + fm.horizontalAdvance(shown);
      // One entry per trace, lane by lane: PaintStatic counts through them in this same order. The
      // tool tip keeps the full name, as the shown text may be elided.
      FLegend.push_back({QRectF(x, laneTop, width, lh), shown, trace.Name});
      // A short entry passes on only what it used, drawing the next one closer; none takes more
      // than its share.
      x += std::min(share, width + 14);
    }
    FBoxes.push_back(box);
  }

  // Time ticks at round times, far enough apart for their labels.
  const double labelWidth = fm.horizontalAdvance("00:00:00") * 1.6;
  const int most = std::max(2, static_cast<int>(FPlotSpan.width() / labelWidth));
  static const double kIntervals[] = {5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 21600};
  // Stands for sessions so long that no interval in the table keeps the ticks few enough. For 1200
  // s and at most 8 ticks, 120 would give 10 intervals, so 300 is taken.
  double interval = kIntervals[std::size(kIntervals) - 1];
  for (double candidate : kIntervals)
    if (FModel.Length / candidate <= most) {
      interval = candidate;
      break;
    }
  for (double t = 0; t <= FModel.Length + 1e-9; t += interval) FTimeTicks.push_back(t);

  // The marks' labels, left out where they would cover the one before.
  double lastRight = -1e9;
  for (const TSessionMark& mark : FModel.Marks) {
    const double x = XOf(mark.Seconds);
    const double width = fm.horizontalAdvance(mark.Label);
    QRectF rect(x + 2, FMarkStrip.top(), width, lh);
    // A label near the right edge is moved back inside the widget, away from its mark's line if
    // need be.
    if (rect.right() > w - 2) rect.moveRight(w - 2);
    // Less than 4 pixels after the last label shown, only a tick fits. Its width of 6 is also the
    // sign by which PaintStatic knows to draw a line instead of text, and it does not move
    // lastRight.
    if (rect.left() < lastRight + 4) rect = QRectF(x - 3, FMarkStrip.top(), 6, lh);  // the tick only
    else lastRight = rect.right();
    // Pushed for every mark, crowded or not, because the rectangles are matched to the marks by
    // index.
    FMarkRects.push_back(rect);
  }

  if (anySteady) {
    QStringList parts;
    std::vector<double> values;
    // These traces do not change, so their values at time 0 hold for the whole session.
    SessionValuesAt(*FSession, FModel.Columns, 0, values);
    for (const TSessionTrace& trace : FModel.Traces)
      if (trace.Lane == TSessionTrace::kNoLane) parts << trace.Words + " " + SessionValueText(trace.Key, values[trace.Column]);
    FSteadyShown = fm.elidedText("Steady: " + parts.join(" \u00b7 "), Qt::ElideRight, w - 8);
  }
}

// Draws all that stays put between two layouts, from back to front: plots, shading and grid, then
// titles, legend and marks, and the traces over them. It uses the rectangles Layout left, so
// Layout has to run first.
void TSessionLanes::PaintStatic() {
  const qreal ratio = devicePixelRatioF();
  // The pixmap is sized in the screen's own pixels and told the ratio, so text stays sharp while
  // the code below draws in the widget's coordinates.
  FStatic = QPixmap(size() * ratio);
  FStatic.setDevicePixelRatio(ratio);
  FStatic.fill(kBackground);
  if (!FSession) return;
  QPainter painter(&FStatic);
  painter.setRenderHint(QPainter::Antialiasing);
  const QFontMetricsF fm(font());
  QFont bold = font();
  bold.setBold(true);

  for (size_t i = 0; i < FBoxes.size(); ++i) {
    const TLaneBox& box = FBoxes[i];
    const TSessionLane& lane = FModel.Lanes[i];
    painter.fillRect(box.Plot, kPlotBackground);
    // The fades, shaded.
    for (const TSessionMark& mark : FModel.Marks)
      if (mark.Kind == smFade)
        painter.fillRect(QRectF(QPointF(XOf(mark.Seconds), box.Plot.top()), QPointF(XOf(mark.End), box.Plot.bottom())),
                         QColor(255, 255, 255, 22));
    painter.setPen(QPen(kGrid, 1));
    painter.setFont(font());
    for (double tick : box.Ticks) {
      const double y = YOf(lane, box.Plot, tick);
      painter.setPen(QPen(kGrid, 1));
      painter.drawLine(QPointF(box.Plot.left(), y), QPointF(box.Plot.right(), y));
      painter.setPen(kDimText);
      // Kept beside its lane, clear of the titles above and below.
      const double labelTop = std::clamp(y - fm.height() / 2, box.Plot.top() - 1, box.Plot.bottom() - fm.height() + 1);
      const QRectF label(0, labelTop, box.Plot.left() - 5, fm.height());
      painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, TickText(tick));
    }
    // A level lane's bottom stands for `off`: said where no tick's label is near.
    if (lane.Title == kLaneKinds[2].Title && YOf(lane, box.Plot, box.Ticks.front()) < box.Plot.bottom() - fm.height()) {
      painter.setPen(kDimText);
      painter.drawText(QRectF(0, box.Plot.bottom() - fm.height() + 1, box.Plot.left() - 5, fm.height()),
                       Qt::AlignRight | Qt::AlignVCenter, "off");
    }
    painter.setPen(kText);
    painter.setFont(bold);
    painter.drawText(box.TitleRect, Qt::AlignLeft | Qt::AlignVCenter, box.Title);
  }
  painter.setFont(font());
  // The item counter runs on across lanes, matching the order in which Layout filled the legend.
  for (size_t t = 0, item = 0; t < FBoxes.size(); ++t)
    for (size_t trace : FModel.Lanes[t].Traces) {
      const TLegendItem& entry = FLegend[item++];
      const QColor colour = FModel.Traces[trace].Colour;
      const double y = entry.Rect.center().y();
      painter.setPen(QPen(colour, 3));
      painter.drawLine(QPointF(entry.Rect.left(), y), QPointF(entry.Rect.left() + 11, y));
      painter.setPen(kText);
      painter.drawText(entry.Rect.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, entry.Shown);
    }

  // The marks: a line through every lane, a label above them.
  for (size_t m = 0; m < FModel.Marks.size(); ++m) {
    const TSessionMark& mark = FModel.Marks[m];
    const QColor colour = mark.Kind == smFade ? kDimText : QColor(200, 200, 140);
    painter.setPen(QPen(kMarkLine, 1, Qt::DashLine));
    // Two lines for a fade, at its start and its end; for the other marks the break below stops
    // after the first.
    for (double x : {XOf(mark.Seconds), XOf(mark.End)}) {
      // A fade edge that falls on the plot's own border is not drawn, which leaves just its inner
      // edge.
      if (mark.Kind == smFade && (x <= FPlotSpan.left() + 0.5 || x >= FPlotSpan.right() - 0.5)) continue;
      for (const TLaneBox& box : FBoxes) painter.drawLine(QPointF(x, box.Plot.top()), QPointF(x, box.Plot.bottom()));
      if (mark.Kind != smFade) break;
    }
    const QRectF& rect = FMarkRects[m];
    painter.setPen(colour);
    if (rect.width() > 6) painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, mark.Label);
    else painter.drawLine(QPointF(rect.center().x(), rect.top() + 3), QPointF(rect.center().x(), rect.bottom() - 1));
  }

  // The traces.
  for (size_t i = 0; i < FBoxes.size(); ++i) {
    const TLaneBox& box = FBoxes[i];
    const TSessionLane& lane = FModel.Lanes[i];
    painter.save();
    // The clip reaches 2 pixels beyond the plot so that a line along the top or bottom keeps its
    // full thickness. The restore below lifts it again for the next lane and the time axis.
    painter.setClipRect(box.Plot.adjusted(-2, -2, 2, 2));
    for (size_t t : lane.Traces) {
      const TSessionTrace& trace = FModel.Traces[t];
      QPainterPath path;
      const double length = FModel.Length > 0 ? FModel.Length : 1;
      for (qsizetype p = 0; p < trace.Points.size(); ++p) {
        const QPointF point(box.Plot.left() + box.Plot.width() * trace.Points[p].x() * 60 / length,
                            YOf(lane, box.Plot, trace.Points[p].y()));
        if (p == 0) path.moveTo(point);
        else path.lineTo(point);
      }
      painter.setPen(QPen(trace.Colour, 2));
      painter.drawPath(path);
    }
    painter.restore();
  }

  // The time axis under the last lane.
  const double axisTop = FBoxes.empty() ? FPlotSpan.bottom() : FBoxes.back().Plot.bottom();
  painter.setPen(kDimText);
  for (double t : FTimeTicks) {
    const double x = XOf(t);
    painter.drawLine(QPointF(x, axisTop), QPointF(x, axisTop + 3));
    // The first label starts at its tick and the last ends at its own, inside the lanes.
    const QString text = QString::fromStdString(FormatSessionTime(t));
    // In a session of no length the single tick at 0 counts as the first and not as the last.
    const bool first = t == FTimeTicks.front(), last = t == FTimeTicks.back() && t > 0;
    QRectF label(x - 40, axisTop + 3, 80, fm.height());
    if (first) label.moveLeft(x);
    if (last && x + fm.horizontalAdvance(text) / 2 > width() - 2) label.moveRight(x);
    const Qt::Alignment align = first ? Qt::AlignLeft : label.right() == x ? Qt::AlignRight : Qt::AlignHCenter;
    painter.drawText(label, align | Qt::AlignTop, text);
  }
  // The word is left out when the left margin is too narrow for it.
  painter.drawText(QRectF(4, axisTop + 3, FPlotSpan.left() - 8, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                   fm.horizontalAdvance("time") <= FPlotSpan.left() - 8 ? QString("time") : QString());
  if (!FSteadyShown.isEmpty()) {
    painter.setPen(kText);
    painter.drawText(QRectF(4, height() - fm.height() - 3, width() - 8, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     FSteadyShown);
  }
}

// Draws the line at `seconds` through all lanes and a box of values in each. It reads FSession
// without a test, so the caller must have checked it, as paintEvent does.
void TSessionLanes::PaintReadout(QPainter& painter, double seconds, const QColor& line) {
  const double x = XOf(seconds);
  painter.setPen(QPen(line, 2));
  for (const TLaneBox& box : FBoxes) painter.drawLine(QPointF(x, box.Plot.top()), QPointF(x, box.Plot.bottom()));
  std::vector<double> values;
  SessionValuesAt(*FSession, FModel.Columns, seconds, values);
  const QFontMetricsF fm(font());
  const double lh = fm.height();
  for (size_t i = 0; i < FBoxes.size(); ++i) {
    const TLaneBox& box = FBoxes[i];
    const std::vector<size_t>& traces = FModel.Lanes[i].Traces;
    QStringList texts;
    double widest = 0, total = 0;
    for (size_t t : traces) {
      const TSessionTrace& trace = FModel.Traces[t];
      texts << trace.Short + " " + SessionValueText(trace.Key, values[trace.Column]);
      // The 12 covers the colour swatch, 8 wide, and the space after it; the 8 added to the total
      // matches the 20 a row advances by below.
      const double width = fm.horizontalAdvance(texts.back()) + 12;
      widest = std::max(widest, width);
      total += width + 8;
    }
    // In a column where the lane is tall enough, else in a row.
    const bool column = traces.size() * lh + 4 <= box.Plot.height();
    // Three traces with text 16 high need 52 pixels, so a plot 92 high takes them as a column and
    // one 40 high as a row.
    const QSizeF size = column ? QSizeF(widest + 8, traces.size() * lh + 4) : QSizeF(total + 4, lh + 4);
    QRectF rect(QPointF(x + 6, box.Plot.top() + 2), size);
    // Near the right end the box changes to the other side of the line, and the next line keeps it
    // from leaving the widget on the left.
    if (rect.right() > box.Plot.right()) rect.moveRight(x - 6);
    if (rect.left() < 0) rect.moveLeft(0);
    painter.setPen(QPen(line, 1));
    painter.setBrush(QColor(0, 0, 0, 215));
    painter.drawRoundedRect(rect, 3, 3);
    double cx = rect.left() + 4, cy = rect.top() + 2;
    for (qsizetype k = 0; k < texts.size(); ++k) {
      const TSessionTrace& trace = FModel.Traces[traces[k]];
      painter.fillRect(QRectF(cx, cy + lh / 2 - 2, 8, 4), trace.Colour);
      painter.setPen(kText);
      painter.drawText(QRectF(cx + 12, cy, rect.right() - cx - 12, lh), Qt::AlignLeft | Qt::AlignVCenter, texts[k]);
      if (column) cy += lh;
      else cx += fm.horizontalAdvance(texts[k]) + 20;
    }
  }
}

void TSessionLanes::paintEvent(QPaintEvent*) {
  if (!FLaidOut) Layout();
  // The sizes are compared in screen pixels, so a window moved to a screen with another ratio gets
  // a new pixmap too.
  if (FStatic.isNull() || FStatic.size() != size() * devicePixelRatioF()) PaintStatic();
  QPainter painter(this);
  painter.drawPixmap(0, 0, FStatic);
  if (!FSession || FBoxes.empty()) return;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font());
  // Only one set of values is shown at a time: while the mouse is over the plot it belongs to the
  // mouse, and the playing position keeps its line without values.
  if (FHover >= 0) {
    painter.setPen(QPen(kNowColour, 2));
    const double x = XOf(FPosition);
    for (const TLaneBox& box : FBoxes) painter.drawLine(QPointF(x, box.Plot.top()), QPointF(x, box.Plot.bottom()));
    PaintReadout(painter, FHover, kHoverColour);
  } else {
    PaintReadout(painter, FPosition, kNowColour);
  }
}

// No update() is needed, as Qt repaints a resized widget itself.
void TSessionLanes::resizeEvent(QResizeEvent*) {
  FLaidOut = false;
  FStatic = QPixmap();
}

void TSessionLanes::changeEvent(QEvent* event) {
  // A new font changes every measured width and height, so the layout goes as well as the pixmap.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
    FLaidOut = false;
    FStatic = QPixmap();
    update();
  }
  QWidget::changeEvent(event);
}

void TSessionLanes::mouseMoveEvent(QMouseEvent* event) {
  // The mouse can move after a change and before the next paint, when the plot span would still be
  // the old one.
  if (!FLaidOut) Layout();
  const QPointF where = event->position();
  // The strip of marks above the lanes counts as part of the plot. -1 means no hover, while 0 is a
  // real time, which is why the tests elsewhere ask for >= 0.
  const double hover = FSession && FPlotSpan.adjusted(0, -FMarkStrip.height(), 0, 0).contains(where)
                           ? SecondsOf(where.x())
                           : -1;
  if (hover != FHover) {
    FHover = hover;
    update();
  }
  QWidget::mouseMoveEvent(event);
}

void TSessionLanes::leaveEvent(QEvent* event) {
  if (FHover >= 0) {
    FHover = -1;
    update();
  }
  QWidget::leaveEvent(event);
}

// Looks in order at the legend, the marks and the steady line, and the first with something to say
// wins. An empty string means no tool tip.
QString TSessionLanes::ToolTipAt(const QPointF& where) const {
  for (const TLegendItem& item : FLegend)
    if (item.Rect.contains(where)) return item.ToolTip;
  QStringList marks;
  // All marks within reach are listed, one per line: by their label, widened 3 pixels each way, or
  // within 3 pixels of their line. A fade answers at its start, not at its end.
  for (size_t m = 0; m < FMarkRects.size(); ++m)
    if (FMarkRects[m].adjusted(-3, 0, 3, 0).contains(where) ||
        (FPlotSpan.contains(where) && std::abs(XOf(FModel.Marks[m].Seconds) - where.x()) <= 3))
      marks << FModel.Marks[m].Text;
  if (!marks.isEmpty()) return marks.join('\n');
  // The steady line may be elided on screen; here each value is given in full on a line of its
  // own.
  if (!FSteadyShown.isEmpty() && where.y() >= height() - QFontMetricsF(font()).height() - 4) {
    QStringList parts;
    for (const TSessionTrace& trace : FModel.Traces)
      if (trace.Lane == TSessionTrace::kNoLane) parts << trace.Name + " " + SessionValueText(trace.Key, trace.SteadyValue);
    return parts.join('\n');
  }
  return {};
}

bool TSessionLanes::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // ToolTipAt tests the rectangles from Layout, so they must match the present size and session.
    if (!FLaidOut) Layout();
    const QString tip = ToolTipAt(help->pos());
    // Names from the file are shown as they are, never read as markup.
    if (tip.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), this);
    // The event is dealt with here even when there is no tip, so the base class does not handle it
    // again.
    return true;
  }
  return QWidget::event(event);
}
