#include "session/SessionWindow.h"

#include <algorithm>
#include <cmath>

#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>

#include "desktop/CloseKeys.h"
#include "desktop/Desktop.h"

namespace {

constexpr int kWidth = 820;
constexpr int kHeight = 520;

// The points drawn along a step, its ends included.
constexpr int kPointsInAStep = 8;
// The points drawn along a level's glide to or from off (a curve in dB).
constexpr int kPointsInAGlideToOff = 48;

// The level axis reaches this far below the quietest level that sounds, in dB, and
// is a whole number of these steps.
constexpr double kLevelMargin = 6;
// Its bottom at the highest: a level gliding to `off` (-100 dB) is then seen going
// down for a while before it lies on the bottom.
constexpr double kQuietestShown = -60;

// The curves' colours, one each, distinct on white for up to ten curves (and then
// again from the first).
const QColor kColours[] = {QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),
                           QColor(148, 103, 189), QColor(140, 86, 75),  QColor(23, 190, 207),
                           QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                           QColor(0, 0, 0)};

const char* const kNoSession = "No session chosen";

// What a column is drawn against.
enum TColumnAxis { caCarrier, caBeat, caLevel, caPace, caDuty, caWidth };

TColumnAxis AxisOf(const TSessionSetting& setting) {
  if (setting.Key == "carrier") return caCarrier;
  if (setting.Key == "beat" || setting.Key == "pulse" || setting.Key == "rate") return caBeat;
  if (setting.Key == "width") return caWidth;
  if (setting.Key == "level") return caLevel;
  if (setting.Key == "duty") return caDuty;
  return caPace;
}

// A round interval between the time axis' ticks, in minutes, giving at most about ten.
double TimeTickInterval(double minutes) {
  static const double kIntervals[] = {0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 240};
  for (double interval : kIntervals)
    if (minutes / interval <= 10) return interval;
  return 240;
}

QValueAxis* MakeAxis(const QString& title, double low, double high) {
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  axis->setRange(low, high);
  axis->setLabelFormat("%g");
  return axis;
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

  FHeading = new QLabel(this);
  FHeading->setObjectName("lblSessionTitle");
  QFont heading = FHeading->font();
  heading.setBold(true);
  if (heading.pointSizeF() > 0) heading.setPointSizeF(heading.pointSizeF() * 1.4);
  else heading.setPixelSize(heading.pixelSize() * 7 / 5);
  FHeading->setFont(heading);
  FFile = new QLabel(this);
  FFile->setObjectName("lblSessionFile");
  FFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FTimeDone = new QLabel(this);
  FTimeDone->setObjectName("lblTimeDone");
  FTimeLeft = new QLabel(this);
  FTimeLeft->setObjectName("lblTimeLeft");

  FChart = new QChart;
  FChart->legend()->setAlignment(Qt::AlignRight);
  FChart->setMargins(QMargins(4, 4, 4, 4));
  FView = new QChartView(FChart, this);
  FView->setObjectName("chartSession");
  FView->setRenderHint(QPainter::Antialiasing);

  auto* times = new QHBoxLayout;
  times->addWidget(FTimeDone);
  times->addSpacing(24);
  times->addWidget(FTimeLeft);
  times->addStretch();
  auto* column = new QVBoxLayout(this);
  column->addWidget(FHeading);
  column->addWidget(FFile);
  column->addLayout(times);
  column->addWidget(FView, 1);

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
  FColumns = FSession ? SessionColumns(*FSession) : std::vector<TSessionColumn>{};
  // A session without a title goes by its file's name.
  QString name = FSession ? QString::fromStdString(FSession->Title) : QString();
  if (name.isEmpty()) name = QFileInfo(fileName).completeBaseName();
  const QString title = FSession ? "Session \u2014 " + name : QString("Session");
  setWindowTitle(title);
  FHeading->setText(FSession ? title : QString(kNoSession));
  FFile->setText(FSession ? QDir::toNativeSeparators(fileName) : QString());
  FFile->setVisible(FSession != nullptr);
  BuildPlot();
  FPosition = 0;
  SetPosition(0);
}

void TSessionWindow::BuildPlot() {
  FChart->removeAllSeries();
  FCurves.clear();
  FNowLine = nullptr;
  FBells = nullptr;
  for (QAbstractAxis* axis : FChart->axes()) {
    FChart->removeAxis(axis);
    delete axis;
  }
  FCarrierAxis = FBeatAxis = FPaceAxis = FDutyAxis = FWidthAxis = nullptr;

  const double length = FSession ? FSession->Length : 0;
  const double minutes = length > 0 ? length / 60 : 1;
  FTimeAxis = MakeAxis("Time (min)", 0, minutes);
  FTimeAxis->setTickType(QValueAxis::TicksDynamic);
  FTimeAxis->setTickAnchor(0);
  FTimeAxis->setTickInterval(TimeTickInterval(minutes));
  FTimeAxis->setLabelFormat("%g");
  FChart->addAxis(FTimeAxis, Qt::AlignBottom);

  // The axes' ranges and which are needed, from the curves' extremes.
  double carrierHigh = 0, beatHigh = 0, beatLow = 0, quietest = 0;
  bool anyCarrier = false, anyBeat = false, anyDuty = false, anySound = false, anySpin = false;
  for (const TSessionColumn& column : FColumns) {
    const TSessionSetting& setting = FSession->Settings[column.Setting];
    const TSessionCurve curve(setting);
    switch (AxisOf(setting)) {
      case caCarrier: anyCarrier = true; carrierHigh = std::max(carrierHigh, curve.Highest()); break;
      case caBeat:
        anyBeat = true;
        beatHigh = std::max(beatHigh, curve.Highest());
        beatLow = std::min(beatLow, curve.Lowest());  // a negative beat: the left ear higher
        break;
      case caDuty: anyDuty = true; break;
      case caWidth: anySpin = true; break;
      case caPace: break;
      case caLevel:
        for (const TSessionKeyframe& key : setting.Keyframes)
          if (key.Value > kSessionOffDb) {
            quietest = anySound ? std::min(quietest, key.Value) : key.Value;
            anySound = true;
          }
        break;
    }
  }
  const double levelLow =
      anySound ? std::min(std::floor((quietest - kLevelMargin) / kLevelMargin) * kLevelMargin, kQuietestShown)
               : kQuietestShown;

  // Carriers on the left, beats and pulses beside them (their few Hz would be lost on
  // the carriers' axis); levels and the pace on the right.
  if (anyCarrier || !FSession) {
    FCarrierAxis = MakeAxis("Frequency (Hz)", 0, std::max(carrierHigh * 1.1, 100.0));
    FCarrierAxis->applyNiceNumbers();
    FCarrierAxis->setLabelFormat("%g");
    FChart->addAxis(FCarrierAxis, Qt::AlignLeft);
  }
  if (anyBeat) {
    FBeatAxis = MakeAxis(anySpin ? "Beat, pulse and spin rate (Hz)" : "Beat and pulse (Hz)", beatLow * 1.1,
                         std::max(beatHigh * 1.1, 1.0));
    FBeatAxis->applyNiceNumbers();
    FBeatAxis->setLabelFormat("%g");
    FChart->addAxis(FBeatAxis, Qt::AlignLeft);
  }
  FLevelAxis = MakeAxis("Level (dB)", levelLow, 0);
  FLevelAxis->setTickType(QValueAxis::TicksDynamic);
  FLevelAxis->setTickAnchor(0);
  FLevelAxis->setTickInterval(-levelLow >= 60 ? 12 : 6);
  FChart->addAxis(FLevelAxis, Qt::AlignRight);
  if (FSession && FSession->HasPace) {
    FPaceAxis = MakeAxis("Pace (speed 0-20)", 0, 20);
    FPaceAxis->setTickCount(5);
    FChart->addAxis(FPaceAxis, Qt::AlignRight);
  }
  if (anyDuty) {
    FDutyAxis = MakeAxis("Duty", 0, 1);
    FChart->addAxis(FDutyAxis, Qt::AlignRight);
  }
  if (anySpin) {
    FWidthAxis = MakeAxis("Spin width (\u00b5s)", 0, 2000);
    FChart->addAxis(FWidthAxis, Qt::AlignRight);
  }

  if (FSession) {
    // The times to sample: where any curve bends. Between two of these every curve is
    // a straight line, and so is its line in the plot; inside a step (20 ms along a
    // raised cosine) a few more follow its bend.
    std::vector<double> times = {0, length};
    for (const TSessionColumn& column : FColumns) {
      const TSessionCurve curve(FSession->Settings[column.Setting]);
      std::vector<double> breaks = curve.Breaks();
      std::sort(breaks.begin(), breaks.end());
      for (size_t i = 0; i < breaks.size(); ++i) {
        times.push_back(breaks[i]);
        if (i + 1 < breaks.size() && curve.Curved(breaks[i], breaks[i + 1])) {
          const int n = breaks[i + 1] - breaks[i] > 2 * kSessionStepSeconds ? kPointsInAGlideToOff : kPointsInAStep;
          for (int k = 1; k < n; ++k) times.push_back(breaks[i] + (breaks[i + 1] - breaks[i]) * k / n);
        }
      }
    }
    for (double t : RecordingEdges(*FSession)) times.push_back(t);
    std::sort(times.begin(), times.end());
    times.erase(std::remove_if(times.begin(), times.end(), [length](double t) { return t < 0 || t > length; }),
                times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());

    std::vector<QList<QPointF>> points(FColumns.size());
    std::vector<double> values, before;
    for (size_t i = 0; i < times.size(); ++i) {
      const double t = times[i];
      SessionValuesAt(*FSession, FColumns, t, values);
      for (size_t c = 0; c < FColumns.size(); ++c) {
        double v = values[c];
        if (AxisOf(FSession->Settings[FColumns[c].Setting]) == caLevel) {
          // `off`, and a glide's way to it below the axis, lie on the axis' bottom; a
          // glide is drawn down to the bottom where it reaches it, and no further.
          if (i > 0 && (before[c] < levelLow) != (v < levelLow) && v != before[c]) {
            const double crossing = times[i - 1] + (t - times[i - 1]) * (levelLow - before[c]) / (v - before[c]);
            points[c].append(QPointF(crossing / 60, levelLow));
          }
          v = std::max(v, levelLow);
        }
        points[c].append(QPointF(t / 60, v));
      }
      before = values;
    }

    for (size_t c = 0; c < FColumns.size(); ++c) {
      auto* series = new QLineSeries;
      series->setName(QString::fromStdString(FColumns[c].Name));
      series->replace(points[c]);
      FChart->addSeries(series);
      series->attachAxis(FTimeAxis);
      switch (AxisOf(FSession->Settings[FColumns[c].Setting])) {
        case caCarrier: series->attachAxis(FCarrierAxis); break;
        case caBeat: series->attachAxis(FBeatAxis); break;
        case caLevel: series->attachAxis(FLevelAxis); break;
        case caPace: series->attachAxis(FPaceAxis); break;
        case caDuty: series->attachAxis(FDutyAxis); break;
        case caWidth: series->attachAxis(FWidthAxis); break;
      }
      // Levels dashed, the pace and a duty dotted: which axis a curve is read on shows
      // in its line as well as in its name.
      QPen pen(kColours[c % std::size(kColours)]);
      pen.setWidthF(2);
      const TColumnAxis axis = AxisOf(FSession->Settings[FColumns[c].Setting]);
      if (axis == caLevel) pen.setStyle(Qt::DashLine);
      if (axis == caPace || axis == caDuty || axis == caWidth) pen.setStyle(Qt::DotLine);
      series->setPen(pen);
      FCurves.push_back(series);
    }
  }

  // The bells, as marks at their times and levels.
  if (FSession && !FSession->Bells.empty()) {
    auto* bells = new QScatterSeries;
    bells->setName("bells");
    bells->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    bells->setMarkerSize(11);
    bells->setColor(QColor(140, 86, 75));
    for (const TSessionBell& bell : FSession->Bells) bells->append(bell.Time / 60, std::max(bell.Level, levelLow));
    FChart->addSeries(bells);
    bells->attachAxis(FTimeAxis);
    bells->attachAxis(FLevelAxis);
    FBells = bells;
  }

  // The now-line spans the level axis from bottom to top: every plot has that axis.
  FNowLine = new QLineSeries;
  FNowLine->setName("now");
  FNowLine->append(0, levelLow);
  FNowLine->append(0, 0);
  FChart->addSeries(FNowLine);
  FNowLine->attachAxis(FTimeAxis);
  FNowLine->attachAxis(FLevelAxis);
  QPen pen(QColor(214, 39, 40));
  pen.setWidthF(3);
  FNowLine->setPen(pen);
  FNowLine->setVisible(FSession != nullptr);
  for (QLegendMarker* marker : FChart->legend()->markers(FNowLine)) marker->setVisible(false);
  FChart->legend()->setVisible(FSession != nullptr);
}

void TSessionWindow::SetPosition(double seconds) {
  const double length = FSession ? FSession->Length : 0;
  FPosition = std::isfinite(seconds) ? std::clamp(seconds, 0.0, length) : 0;
  const double x = FPosition / 60;
  FNowLine->replace(0, QPointF(x, FLevelAxis->min()));
  FNowLine->replace(1, QPointF(x, FLevelAxis->max()));
  ShowTimes();
}

void TSessionWindow::ShowTimes() {
  if (!FSession) {
    FTimeDone->setText("Time done \u2013");
    FTimeLeft->setText("Time left \u2013");
    return;
  }
  FTimeDone->setText("Time done " + ClockText(FPosition));
  // The time left counts whole seconds down, reaching 0:00 at the end.
  FTimeLeft->setText("Time left " + ClockText(std::ceil(FSession->Length - FPosition)));
}

QLineSeries* TSessionWindow::Curve(const QString& name) const {
  for (QLineSeries* series : FCurves)
    if (series->name() == name) return series;
  return nullptr;
}

double TSessionWindow::NowMinutes() const { return FNowLine->at(0).x(); }
