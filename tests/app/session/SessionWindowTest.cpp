// The Session window: its plot drawn from the engine's own curves, the line marking
// now, the times done and left, no session, and closing from the keyboard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QChart>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QWindow>

#include "SessionCurve.h"
#include "SessionFile.h"
#include "desktop/Desktop.h"
#include "session/SessionWindow.h"

namespace {

// An hour long, so the plot's points lie 1.8 s apart: the step at 30:00.7 falls
// between two of them. A layer with a duty, one whose level goes off, and a pace.
const char* const kSessionText =
    "title Steps and glides\n"
    "length 1:00:00\n"
    "pace 10\n"
    "layer tone  binaural   carrier 200 beat 10 level -14\n"
    "layer pulse isochronic carrier 150 pulse 8 level -30 duty 0.4\n"
    "layer bed   noise      colour pink level -20\n"
    "at 30:00.7 tone.beat 4 step\n"
    "at 40:00   pulse.level off\n"
    "at 50:00   bed.colour brown step\n"
    "at 1:00:00 tone.carrier 180 pulse.duty 0.6 pace 3\n";

QStringList AxisTitles(const QChart& chart, Qt::Orientation orientation) {
  QStringList titles;
  for (QAbstractAxis* axis : chart.axes(orientation)) titles << axis->titleText();
  return titles;
}

// The series' line at `minutes`: between its points, a straight line.
double LineAt(const QLineSeries& series, double minutes) {
  const QList<QPointF> points = series.points();
  const auto after = std::lower_bound(points.begin(), points.end(), minutes,
                                      [](const QPointF& p, double x) { return p.x() < x; });
  if (after == points.end()) return std::nan("");
  if (after->x() == minutes || after == points.begin()) return after->y();
  const QPointF& a = *(after - 1);
  const QPointF& b = *after;
  return a.y() + (b.y() - a.y()) * (minutes - a.x()) / (b.x() - a.x());
}

// The y of the series' point at `minutes`, or NaN when it has none there.
double YAt(const QLineSeries& series, double minutes) {
  for (const QPointF& p : series.points())
    if (p.x() == minutes) return p.y();
  return std::nan("");
}

}  // namespace

class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    fileName = dir.filePath("steps.zsession");
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kSessionText);
    file.close();
    auto read = std::make_shared<TSession>();
    const TSessionProblems problems = ReadSessionFile(fileName.toStdString(), *read);
    ASSERT_TRUE(problems.Ok()) << problems.Messages.front();
    session = read;
    window = std::make_unique<TSessionWindow>();
    window->SetSession(session, fileName);
  }
  QString Label(const char* name) { return window->findChild<QLabel*>(name)->text(); }
  // The names the legend shows, once the window is laid out.
  QStringList Legend() {
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::processEvents();
    QStringList names;
    for (QLegendMarker* marker : window->Chart()->legend()->markers())
      if (marker->isVisible()) names << marker->label();
    return names;
  }

  QTemporaryDir dir;
  QString fileName;
  std::shared_ptr<const TSession> session;
  std::unique_ptr<TSessionWindow> window;
};

// One curve per numeric setting, named as the file names it, each ending on the
// engine's value at the session's end; an off level ends on the level axis' bottom.
TEST_F(SessionWindowTest, CurvesEndAtTheSessionsValues) {
  const std::vector<TSessionColumn> columns = SessionColumns(*session);
  std::vector<double> end;
  SessionValuesAt(*session, columns, session->Length, end);
  EXPECT_EQ(Legend(), QStringList({"tone.carrier", "tone.beat", "tone.level", "pulse.carrier", "pulse.pulse",
                                 "pulse.level", "pulse.duty", "bed.level", "pace"}));
  ASSERT_EQ(columns.size(), 9u);
  const double levelBottom = window->LevelAxis()->min();
  EXPECT_LT(levelBottom, -30);  // below every level that sounds
  EXPECT_GT(levelBottom, kSessionOffDb);
  for (size_t c = 0; c < columns.size(); ++c) {
    const QString name = QString::fromStdString(columns[c].Name);
    SCOPED_TRACE(name.toStdString());
    const QLineSeries* curve = window->Curve(name);
    ASSERT_NE(curve, nullptr);
    ASSERT_GE(curve->count(), 2);
    EXPECT_DOUBLE_EQ(curve->points().front().x(), 0);
    EXPECT_DOUBLE_EQ(curve->points().back().x(), 60);
    const double expected = end[c] <= kSessionOffDb ? levelBottom : end[c];
    EXPECT_DOUBLE_EQ(curve->points().back().y(), expected);
  }
  EXPECT_DOUBLE_EQ(window->Curve("tone.carrier")->points().back().y(), 180);
  EXPECT_DOUBLE_EQ(window->Curve("pulse.level")->points().back().y(), levelBottom);
  EXPECT_DOUBLE_EQ(window->Curve("pace")->points().back().y(), 3);
}

// A step is drawn where it is, though it falls between the grid's points: the old
// value at its time, the new one once it is over.
TEST_F(SessionWindowTest, AStepIsDrawnAtItsTime) {
  const QLineSeries& beat = *window->Curve("tone.beat");
  const double at = (30 * 60 + 0.7) / 60;
  EXPECT_DOUBLE_EQ(YAt(beat, at), 10);
  EXPECT_DOUBLE_EQ(YAt(beat, (30 * 60 + 0.7 + kSessionStepSeconds) / 60), 4);
  // Every point is the engine's value at its time.
  const std::vector<TSessionColumn> columns = SessionColumns(*session);
  std::vector<double> values;
  for (const QPointF& p : beat.points()) {
    SessionValuesAt(*session, columns, p.x() * 60, values);
    ASSERT_NEAR(p.y(), values[1], 1e-9) << "at " << p.x() << " min";
  }
}

// The plot is the sound: every curve's line, read anywhere between its points, is the
// engine's value there (a level below the level axis on its bottom), outside the 20 ms
// of a step's bend.
TEST_F(SessionWindowTest, EveryCurveIsTheEnginesValueEverywhere) {
  const std::vector<TSessionColumn> columns = SessionColumns(*session);
  const double levelBottom = window->LevelAxis()->min();
  std::vector<double> values;
  for (double t = 0; t <= session->Length; t += 0.7) {
    SessionValuesAt(*session, columns, t, values);
    for (size_t c = 0; c < columns.size(); ++c) {
      const TSessionSetting& setting = session->Settings[columns[c].Setting];
      if (TSessionCurve(setting).Curved(t, t)) continue;
      const double expected = setting.Key == "level" ? std::max(values[c], levelBottom) : values[c];
      const double drawn = LineAt(*window->Curve(QString::fromStdString(columns[c].Name)), t / 60);
      ASSERT_NEAR(drawn, expected, 1e-6) << columns[c].Name << " at " << t << " s";
    }
  }
}

// Every axis is labelled, with the units: minutes, Hz, dB, the pace's speed.
TEST_F(SessionWindowTest, AxesAreLabelled) {
  const QChart& chart = *window->Chart();
  EXPECT_EQ(AxisTitles(chart, Qt::Horizontal), QStringList({"Time (min)"}));
  const QStringList vertical = AxisTitles(chart, Qt::Vertical);
  for (const char* title : {"Frequency (Hz)", "Beat and pulse (Hz)", "Level (dB)", "Pace (speed 0-20)", "Duty"})
    EXPECT_TRUE(vertical.contains(title)) << title << " not in " << vertical.join(", ").toStdString();
  EXPECT_DOUBLE_EQ(window->TimeAxis()->max(), 60);
  EXPECT_EQ(window->windowTitle(), "Session \u2014 Steps and glides");
  EXPECT_EQ(Label("lblSessionTitle"), "Session \u2014 Steps and glides");
}

// SetPosition moves the now-line and counts the time done up and the time left down,
// held to the session; the curves are not rebuilt.
TEST_F(SessionWindowTest, NowLineAndTimesFollowThePosition) {
  const QLineSeries* beat = window->Curve("tone.beat");
  EXPECT_DOUBLE_EQ(window->NowMinutes(), 0);
  EXPECT_EQ(Label("lblTimeDone"), "Time done 0:00");
  EXPECT_EQ(Label("lblTimeLeft"), "Time left 1:00:00");
  struct TCase {
    double Seconds;
    double Minutes;
    const char* Done;
    const char* Left;
  };
  const TCase cases[] = {
      {450, 7.5, "7:30", "52:30"},
      {450.4, 450.4 / 60, "7:30", "52:30"},
      {3599.5, 3599.5 / 60, "59:59", "0:01"},
      {3600, 60, "1:00:00", "0:00"},
      {5000, 60, "1:00:00", "0:00"},
      {-3, 0, "0:00", "1:00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Seconds);
    window->SetPosition(c.Seconds);
    EXPECT_DOUBLE_EQ(window->NowMinutes(), c.Minutes);
    ASSERT_EQ(window->NowLine()->count(), 2);
    EXPECT_DOUBLE_EQ(window->NowLine()->at(1).x(), c.Minutes);  // upright
    EXPECT_EQ(Label("lblTimeDone"), QString("Time done ") + c.Done);
    EXPECT_EQ(Label("lblTimeLeft"), QString("Time left ") + c.Left);
  }
  EXPECT_EQ(window->Curve("tone.beat"), beat);
  // The now-line spans the plot's height and is no curve of the legend.
  EXPECT_DOUBLE_EQ(window->NowLine()->at(0).y(), window->LevelAxis()->min());
  EXPECT_DOUBLE_EQ(window->NowLine()->at(1).y(), window->LevelAxis()->max());
  EXPECT_FALSE(Legend().contains(window->NowLine()->name()));
}

// Times as the window shows them: whole seconds, M:SS below an hour, H:MM:SS from
// one; nothing a player could pass makes them wrong.
TEST(SessionWindowClock, ClockText) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},          {59.9, "0:59"},        {60, "1:00"},
      {3599.99, "59:59"},   {3600, "1:00:00"},     {36061, "10:01:01"},
      {-5, "0:00"},         {std::nan(""), "0:00"}, {HUGE_VAL, "0:00"},
      {1e300, "2400:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(TSessionWindow::ClockText(seconds), text) << seconds;
}

// Without a session: "No session chosen", no curves, no now-line; and a session shown
// after that is drawn in full again.
TEST_F(SessionWindowTest, NoSessionShowsAnEmptyPlot) {
  window->SetPosition(600);
  window->SetSession(nullptr, QString());
  EXPECT_EQ(Label("lblSessionTitle"), "No session chosen");
  EXPECT_EQ(window->Curve("tone.beat"), nullptr);
  for (QAbstractSeries* series : window->Chart()->series())
    EXPECT_EQ(series, window->NowLine()) << series->name().toStdString();
  EXPECT_FALSE(window->NowLine()->isVisible());
  window->SetPosition(30);  // harmless
  EXPECT_DOUBLE_EQ(window->NowMinutes(), 0);

  window->SetSession(session, fileName);
  EXPECT_EQ(window->Chart()->series().size(), 10);
  EXPECT_TRUE(window->NowLine()->isVisible());
  EXPECT_DOUBLE_EQ(window->NowMinutes(), 0);
}

// A short session without a title, pace, duty or carriers: named by its file, no axes
// for them, and the level axis still reaches below its quietest level.
TEST_F(SessionWindowTest, OnlyTheAxesASessionNeeds) {
  TSession noise;
  ASSERT_TRUE(ParseSession("length 45\nlayer bed noise colour white level -50\n", "rain.zsession", noise).Ok());
  window->SetSession(std::make_shared<const TSession>(noise), "/home/me/rain.zsession");
  EXPECT_EQ(window->windowTitle(), "Session \u2014 rain");  // no title: the file's name
  EXPECT_EQ(AxisTitles(*window->Chart(), Qt::Vertical), QStringList({"Level (dB)"}));
  EXPECT_LT(window->LevelAxis()->min(), -50);
  EXPECT_DOUBLE_EQ(window->TimeAxis()->max(), 0.75);
  EXPECT_DOUBLE_EQ(window->Curve("bed.level")->points().back().y(), -50);
  EXPECT_EQ(Label("lblTimeLeft"), "Time left 0:45");
}

// Bells are marks at their times and levels (a bell at off on the axis' bottom); a
// negative beat (the left ear higher) is drawn on the beat axis, below its zero; a
// glide to off follows the engine's curve between the points drawn.
TEST_F(SessionWindowTest, BellsAreMarksAndANegativeBeatAndAGlideToOffAreDrawn) {
  EXPECT_EQ(window->Bells(), nullptr);
  TSession bells;
  ASSERT_TRUE(ParseSession("length 10:00\nlayer a binaural carrier 200 beat -6 level -20\nat 10:00 a.level off\n"
                           "bell 2:30 528 level -12\nbell 5:00 440 level off\n",
                           "bells.zsession", bells)
                  .Ok());
  window->SetSession(std::make_shared<const TSession>(bells), "bells.zsession");
  ASSERT_NE(window->Bells(), nullptr);
  const QList<QPointF> marks = window->Bells()->points();
  ASSERT_EQ(marks.size(), 2);
  EXPECT_EQ(marks[0], QPointF(2.5, -12));
  EXPECT_EQ(marks[1], QPointF(5, window->LevelAxis()->min()));
  const auto* beatAxis = qobject_cast<QValueAxis*>(window->Curve("a.beat")->attachedAxes().back());
  ASSERT_NE(beatAxis, nullptr);
  EXPECT_LE(beatAxis->min(), -6);
  // Halfway down the fade the amplitude is half: -26 dB, drawn within a tenth of a dB.
  EXPECT_NEAR(LineAt(*window->Curve("a.level"), 5), 20 * std::log10(0.5 * std::pow(10, -1.0)), 0.1);
}

// A spin's rate is read on the beat axis and its width on an axis of its own, in µs.
TEST_F(SessionWindowTest, ASpinsWidthAndRateHaveTheirAxes) {
  TSession spin;
  ASSERT_TRUE(ParseSession("length 60\nlayer s spin colour pink width 300 rate 4 level -20\nat 60 s.width 1500\n", "spin.zsession", spin)
                  .Ok());
  window->SetSession(std::make_shared<const TSession>(spin), "spin.zsession");
  EXPECT_EQ(AxisTitles(*window->Chart(), Qt::Vertical),
            QStringList({"Beat, pulse and spin rate (Hz)", "Level (dB)", "Spin width (\u00b5s)"}));
  const auto* width = qobject_cast<QValueAxis*>(window->Curve("s.width")->attachedAxes().back());
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->titleText(), "Spin width (\u00b5s)");
  EXPECT_DOUBLE_EQ(window->Curve("s.width")->points().back().y(), 1500);
}

// Esc closes the window, as Ctrl+W does; it is a window of its own, kept above its
// parent (so above a full-screen main window too), and not modal.
TEST_F(SessionWindowTest, EscAndCtrlWClose) {
  QWidget main;
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                            {Qt::Key_W, Qt::ControlModifier}};
  for (const auto& [key, modifiers] : keys) {
    TSessionWindow shown(&main);
    EXPECT_TRUE(shown.isWindow());
    EXPECT_FALSE(shown.isModal());
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    ASSERT_NE(shown.windowHandle(), nullptr);
    EXPECT_EQ(shown.windowHandle()->transientParent(), main.windowHandle());
    shown.activateWindow();
    QTest::keyClick(&shown, key, modifiers);
    EXPECT_FALSE(shown.isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
  }
}

// The help's picture of the window is bundled with the help and is a real image.
TEST(SessionWindowHelp, ScreenshotIsBundled) {
  LoadResources();
  QImage shot(":/somnivex/help/session-window.png");
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 600);
  EXPECT_GE(shot.height(), 350);
  QFile page(":/somnivex/help/sessions.html");
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_TRUE(page.readAll().contains("<img src=\"session-window.png\""));
}
