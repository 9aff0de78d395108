// The Session window: its lanes drawn from the engine's own curves, one per quantity
// over one time axis, steady settings given as values, the readout at now and under
// the pointer, the marks, the dark look, small sizes, no session, the end, and
// closing from the keyboard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "SessionCurve.h"
#include "SessionFile.h"
#include "desktop/Desktop.h"
#include "session/SessionLanes.h"
#include "session/SessionWindow.h"

namespace {

// An hour long, so the plot's points lie 1.8 s apart: the step at 30:00.7 falls
// between two of them. A layer with a duty, one whose level goes off, and a pace.
const char* const kSessionText =
    "title Steps and glides\n"
    "length 1:00:00\n"
    "fade-in 10\n"
    "fade-out 20\n"
    "pace 10\n"
    "layer tone  binaural   carrier 200 beat 10 level -14\n"
    "layer pulse isochronic carrier 150 pulse 8 level -30 duty 0.4\n"
    "layer bed   noise      colour pink level -20\n"
    "at 30:00.7 tone.beat 4 step\n"
    "at 40:00   pulse.level off\n"
    "at 50:00   bed.colour brown step\n"
    "at 1:00:00 tone.carrier 180 pulse.duty 0.6 pace 3\n";

std::shared_ptr<const TSession> Parse(const char* text, const char* name = "test.zsession") {
  auto session = std::make_shared<TSession>();
  const TSessionProblems problems = ParseSession(text, name, *session);
  EXPECT_TRUE(problems.Ok()) << (problems.Ok() ? "" : problems.Messages.front());
  return session;
}

std::shared_ptr<const TSession> WindDown() {
  auto session = std::make_shared<TSession>();
  const TSessionProblems problems = ReadSessionFile(SOMNIVEX_SESSIONS_DIR "/wind-down.zsession", *session);
  EXPECT_TRUE(problems.Ok());
  return session;
}

// The trace's line at `minutes`: between its points, a straight line.
double LineAt(const TSessionTrace& trace, double minutes) {
  const QList<QPointF>& points = trace.Points;
  const auto after = std::lower_bound(points.begin(), points.end(), minutes,
                                      [](const QPointF& p, double x) { return p.x() < x; });
  if (after == points.end()) return std::nan("");
  if (after->x() == minutes || after == points.begin()) return after->y();
  const QPointF& a = *(after - 1);
  const QPointF& b = *after;
  return a.y() + (b.y() - a.y()) * (minutes - a.x()) / (b.x() - a.x());
}

// The y of the trace's point at `minutes`, or NaN when it has none there.
double YAt(const TSessionTrace& trace, double minutes) {
  for (const QPointF& p : trace.Points)
    if (p.x() == minutes) return p.y();
  return std::nan("");
}

QStringList LaneTitles(const TSessionPlotModel& model) {
  QStringList titles;
  for (const TSessionLane& lane : model.Lanes) titles << lane.Title;
  return titles;
}

// How light a colour is, 0..255.
int Lightness(QRgb pixel) { return qGray(pixel); }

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
  const TSessionPlotModel& Model() { return window->Lanes()->Model(); }
  const TSessionTrace& Trace(const char* name) {
    const TSessionTrace* trace = window->Lanes()->Trace(name);
    EXPECT_NE(trace, nullptr) << name;
    static const TSessionTrace kNone;
    return trace ? *trace : kNone;
  }
  // Shows the window at `width` x `height` and lays its lanes out.
  void ShowAt(int width, int height) {
    window->resize(width, height);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::processEvents();
    window->Lanes()->Layout();
  }

  QTemporaryDir dir;
  QString fileName;
  std::shared_ptr<const TSession> session;
  std::unique_ptr<TSessionWindow> window;
};

// One lane per quantity, stacked in a fixed order, each holding the traces of its
// quantity: the carriers, the beats and pulses, the levels, the pace, the duty.
TEST_F(SessionWindowTest, OneLanePerQuantity) {
  EXPECT_EQ(LaneTitles(Model()), QStringList({"Carrier (Hz)", "Beat and pulse (Hz)", "Level (dB)",
                                              "Pace (0 fast \u2013 20 slow)", "Duty"}));
  const std::pair<const char*, size_t> lanes[] = {
      {"tone.carrier", 0}, {"pulse.carrier", 0}, {"tone.beat", 1}, {"pulse.pulse", 1},
      {"tone.level", 2},   {"pulse.level", 2},   {"bed.level", 2}, {"pace", 3},
      {"pulse.duty", 4},
  };
  for (const auto& [name, lane] : lanes) EXPECT_EQ(Trace(name).Lane, lane) << name;
  EXPECT_EQ(Trace("tone.beat").Words, "tone: beat");
  EXPECT_EQ(Trace("bed.level").Words, "bed: level");
  EXPECT_EQ(Trace("pace").Words, "pace");
  // Every lane's scale holds its traces; a level that goes off lies on its bottom,
  // above `off` itself.
  for (const TSessionTrace& trace : Model().Traces) {
    const TSessionLane& lane = Model().Lanes[trace.Lane];
    for (const QPointF& p : trace.Points) {
      ASSERT_GE(p.y(), lane.Low) << trace.Name.toStdString();
      ASSERT_LE(p.y(), lane.High) << trace.Name.toStdString();
    }
  }
  const TSessionLane& levels = Model().Lanes[2];
  EXPECT_LT(levels.Low, -30);
  EXPECT_GT(levels.Low, kSessionOffDb);
  EXPECT_DOUBLE_EQ(Trace("pulse.level").Points.back().y(), levels.Low);
  EXPECT_DOUBLE_EQ(Model().Lanes[3].Low, 0);
  EXPECT_DOUBLE_EQ(Model().Lanes[3].High, 20);
}

// A setting that never changes gets no lane of its own: it is given as a value. In a
// lane that changes, a steady trace is still drawn beside the others.
TEST_F(SessionWindowTest, ASteadySettingIsGivenAsAValue) {
  const std::shared_ptr<const TSession> steady =
      Parse("length 10:00\nlayer p isochronic carrier 150 pulse 8 level -30 duty 0.4\n"
            "layer n noise colour pink level -20\nat 10:00 p.pulse 4 n.level -26\n");
  window->SetSession(steady, "/home/me/steady.zsession");
  EXPECT_EQ(LaneTitles(Model()), QStringList({"Beat and pulse (Hz)", "Level (dB)"}));
  EXPECT_EQ(Trace("p.carrier").Lane, TSessionTrace::kNoLane);
  EXPECT_EQ(Trace("p.duty").Lane, TSessionTrace::kNoLane);
  EXPECT_EQ(Trace("p.level").Lane, 1u);  // steady, but its lane changes
  EXPECT_TRUE(Trace("p.level").Steady);
  ShowAt(800, 500);
  EXPECT_EQ(window->Lanes()->SteadyText(), "Steady: p: carrier 150 Hz \u00b7 p: duty 0.40");
  EXPECT_EQ(window->Lanes()->LaneBoxes().size(), 2u);
}

// A step is drawn where it is, though it falls between the grid's points: the old
// value at its time, the new one once it is over; every point is the engine's value.
TEST_F(SessionWindowTest, AStepIsDrawnAtItsTime) {
  const TSessionTrace& beat = Trace("tone.beat");
  const double at = (30 * 60 + 0.7) / 60;
  EXPECT_DOUBLE_EQ(YAt(beat, at), 10);
  EXPECT_DOUBLE_EQ(YAt(beat, (30 * 60 + 0.7 + kSessionStepSeconds) / 60), 4);
  std::vector<double> values;
  for (const QPointF& p : beat.Points) {
    SessionValuesAt(*session, Model().Columns, p.x() * 60, values);
    ASSERT_NEAR(p.y(), values[beat.Column], 1e-9) << "at " << p.x() << " min";
  }
  EXPECT_DOUBLE_EQ(beat.Points.front().x(), 0);
  EXPECT_DOUBLE_EQ(beat.Points.back().x(), 60);
}

// The plot is the sound: every trace's line, read anywhere between its points, is the
// engine's value there (a level below its lane on the lane's bottom), outside the
// 20 ms of a step's bend.
TEST_F(SessionWindowTest, EveryTraceIsTheEnginesValueEverywhere) {
  std::vector<double> values;
  for (double t = 0; t <= session->Length; t += 0.7) {
    SessionValuesAt(*session, Model().Columns, t, values);
    for (const TSessionTrace& trace : Model().Traces) {
      const TSessionSetting& setting = session->Settings[Model().Columns[trace.Column].Setting];
      if (TSessionCurve(setting).Curved(t, t)) continue;
      const double bottom = Model().Lanes[trace.Lane].Low;
      const double expected = setting.Key == "level" ? std::max(values[trace.Column], bottom) : values[trace.Column];
      ASSERT_NEAR(LineAt(trace, t / 60), expected, 1e-6) << trace.Name.toStdString() << " at " << t << " s";
    }
  }
}

// Values as the readout writes them.
TEST(SessionValueText, Units) {
  const std::tuple<const char*, double, const char*> cases[] = {
      {"beat", 9, "9.0 Hz"},        {"pulse", 0.25, "0.3 Hz"},      {"carrier", 200, "200 Hz"},
      {"carrier", 99.5, "99.5 Hz"}, {"level", -26.6, "\u221227 dB"}, {"level", -0.3, "0 dB"},
      {"level", kSessionOffDb, "off"}, {"pace", 13.6, "14"},       {"duty", 0.4, "0.40"},
      {"beat", -2, "\u22122.0 Hz"},
  };
  for (const auto& [key, value, text] : cases) EXPECT_EQ(SessionValueText(key, value), text) << key << " " << value;
}

// The readout gives every setting's value at a time, lane by lane, the steady ones
// last: Wind down at 7:30 has its beat at 9 Hz and its bed at -27 dB.
TEST(SessionWindowReadout, EverySettingAtATime) {
  TSessionWindow window;
  window.SetSession(WindDown(), "wind-down.zsession");
  EXPECT_EQ(window.Lanes()->ReadoutAt(450),
            QStringList({"tone 193 Hz", "pulse 150 Hz", "beat 9.0 Hz", "pulse 9.0 Hz", "tone \u221214 dB",
                         "bed \u221227 dB", "pulse \u221241 dB", "pace 14", "pulse: duty 0.50"}));
  EXPECT_TRUE(window.Lanes()->ReadoutAt(20 * 60).contains("pulse off"));
  // The Sleep session names its layer `beat`: by key where keys differ.
  auto sleep = std::make_shared<TSession>();
  ASSERT_TRUE(ReadSessionFile(SOMNIVEX_SESSIONS_DIR "/sleep.zsession", *sleep).Ok());
  window.SetSession(sleep, "sleep.zsession");
  EXPECT_TRUE(window.Lanes()->ReadoutAt(0).contains("beat 6.0 Hz"));
  EXPECT_TRUE(window.Lanes()->ReadoutAt(0).contains("beat \u221216 dB"));
}

// The now-line carries the readout; hovering shows the time under the pointer
// instead, and leaving puts it back. The legend's tooltip is the file's name for it.
TEST_F(SessionWindowTest, HoverShowsTheValuesThereAndTheLegendItsName) {
  ShowAt(800, 500);
  TSessionLanes& lanes = *window->Lanes();
  ASSERT_FALSE(lanes.LaneBoxes().empty());
  const double y = lanes.LaneBoxes()[1].Plot.center().y();
  QTest::mouseMove(&lanes, QPoint(static_cast<int>(std::lround(lanes.XOf(1800))), static_cast<int>(y)));
  QApplication::processEvents();
  const double perPixel = session->Length / lanes.LaneBoxes()[1].Plot.width();
  EXPECT_NEAR(lanes.HoverSeconds(), 1800, perPixel);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&lanes, &leave);
  EXPECT_LT(lanes.HoverSeconds(), 0);

  bool found = false;
  for (const TSessionLanes::TLegendItem& item : lanes.LegendItems())
    if (item.Shown == "tone: beat") {
      found = true;
      EXPECT_EQ(lanes.ToolTipAt(item.Rect.center()), "tone.beat");
    }
  EXPECT_TRUE(found);
  // The readout at the now-line is drawn: the pixels beside it change with the values.
  window->SetPosition(600);
  const QImage at10 = lanes.grab().toImage();
  window->SetPosition(3000);
  const QImage at50 = lanes.grab().toImage();
  const QRectF beside(lanes.XOf(600) + 8, lanes.LaneBoxes()[0].Plot.top() + 2, 60, 14);
  EXPECT_NE(at10.copy(beside.toRect()), at50.copy(beside.toRect()));
}

// Marks at steps, colour changes, recordings' beginnings and ends and over the fades,
// in time order, each with its words; a mark's tooltip is its text.
TEST_F(SessionWindowTest, MarksStandWhereTheSessionChanges) {
  auto withRecording = std::make_shared<TSession>(*session);
  TSessionLayer rain;
  rain.Name = "rain";
  rain.Kind = skAudio;
  rain.AudioStart = 600;
  rain.AudioRate = 48000;
  rain.AudioFrames = 48000 * 120;
  withRecording->Layers.push_back(rain);
  window->SetSession(withRecording, fileName);
  QStringList marks;
  for (const TSessionMark& mark : Model().Marks)
    marks << QString("%1 %2 %3").arg(mark.Seconds).arg(mark.Label, mark.Text);
  EXPECT_EQ(marks, QStringList({"0 fade in fade in, 0:00 to 0:10",
                                "600 rain \u25b6 rain: its recording begins at 10:00",
                                "720 rain \u25a0 rain: its recording ends at 12:00",
                                "1800.7 step tone: beat steps to 4.0 Hz at 30:00.7",
                                "3000 brown bed turns brown at 50:00",
                                "3580 fade out fade out, 59:40 to 1:00:00"}));
  ShowAt(800, 500);
  TSessionLanes& lanes = *window->Lanes();
  const QPointF onStep(lanes.XOf(1800.7), lanes.LaneBoxes()[2].Plot.center().y());
  EXPECT_EQ(lanes.ToolTipAt(onStep), "tone: beat steps to 4.0 Hz at 30:00.7");
  // A mark's line is drawn through the lanes.
  const QImage shot = lanes.grab().toImage();
  const int x = static_cast<int>(std::lround(lanes.XOf(3000)));
  const QRectF plot = lanes.LaneBoxes()[1].Plot;
  int marked = 0;
  for (int y = static_cast<int>(plot.top()) + 20; y < plot.bottom() - 2; ++y)
    if (Lightness(shot.pixel(x, y)) > 60) ++marked;
  EXPECT_GT(marked, 3);
}

// Light on black, as the main window is: the window, its lanes and its labels.
TEST_F(SessionWindowTest, TheWindowIsDark) {
  ShowAt(800, 500);
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_GT(Lightness(window->palette().color(QPalette::WindowText).rgb()), 180);
  const QImage shot = window->grab().toImage();
  long long sum = 0, light = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const int l = Lightness(shot.pixel(x, y));
      sum += l;
      if (l > 180) ++light;
    }
  EXPECT_LT(sum / (shot.width() * shot.height()), 40) << "not dark";
  EXPECT_GT(light, 500) << "no light text";
  EXPECT_LT(Lightness(shot.pixel(2, shot.height() - 2)), 10);
  // No session: dark too.
  window->SetSession(nullptr, QString());
  const QImage empty = window->grab().toImage();
  EXPECT_LT(Lightness(empty.pixel(empty.width() / 2, 4 * empty.height() / 5)), 10);
}

// From 480 x 320 up: every lane keeps room to be read, its title in full (or its
// short form, never elided), at least two ticks and fewer in a low lane, the legend
// elided within the window, the time's labels apart.
TEST_F(SessionWindowTest, ReadableAtSmallSizes) {
  for (const QSize size : {QSize(480, 320), QSize(800, 500)}) {
    SCOPED_TRACE(size.width());
    ShowAt(size.width(), size.height());
    TSessionLanes& lanes = *window->Lanes();
    const QFontMetricsF fm(lanes.font());
    ASSERT_EQ(lanes.LaneBoxes().size(), Model().Lanes.size());
    double below = 0;
    for (size_t i = 0; i < lanes.LaneBoxes().size(); ++i) {
      const TSessionLanes::TLaneBox& box = lanes.LaneBoxes()[i];
      EXPECT_TRUE(box.Title == Model().Lanes[i].Title || box.Title == Model().Lanes[i].ShortTitle);
      EXPECT_FALSE(box.Title.contains(QChar(0x2026)));
      EXPECT_GE(box.Plot.height(), fm.height()) << "lane " << i;
      EXPECT_GE(box.Plot.top(), below) << "lanes overlap";
      below = box.Plot.bottom();
      EXPECT_GE(box.Ticks.size(), 2u);
      EXPECT_LE(box.Ticks.size() * fm.height(), box.Plot.height() + 2 * fm.height());
    }
    EXPECT_LE(below, lanes.height());
    for (const TSessionLanes::TLegendItem& item : lanes.LegendItems()) {
      EXPECT_LE(item.Rect.right(), lanes.width()) << item.Shown.toStdString();
      EXPECT_TRUE(item.Shown == item.ToolTip.section('.', 0, 0) + ": " + item.ToolTip.section('.', 1) ||
                  item.Shown == item.ToolTip || item.Shown.endsWith(QChar(0x2026)));
    }
    const std::vector<double>& ticks = lanes.TimeTicks();
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_GT(lanes.XOf(ticks[1]) - lanes.XOf(ticks[0]), fm.horizontalAdvance("1:00:00") + 8);
  }
  // At the small size the full titles still fit here.
  EXPECT_EQ(window->Lanes()->LaneBoxes()[1].Title, "Beat and pulse (Hz)");
}

// No session: a short text and the button that chooses one, no lanes.
TEST_F(SessionWindowTest, NoSessionOffersToChooseOne) {
  window->SetPosition(600);
  window->SetSession(nullptr, QString());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_EQ(Label("lblSessionTitle"), "No session chosen");
  EXPECT_FALSE(window->Lanes()->isVisible());
  EXPECT_TRUE(window->findChild<QLabel*>("lblNoSession")->isVisible());
  EXPECT_FALSE(window->findChild<QLabel*>("lblTimeDone")->isVisible());
  auto* choose = window->findChild<QPushButton*>("btnChooseSession");
  ASSERT_NE(choose, nullptr);
  EXPECT_TRUE(choose->isVisible());
  EXPECT_EQ(choose->text(), "Choose a session\u2026");
  QSignalSpy asked(window.get(), &TSessionWindow::ChooseSessionRequested);
  choose->click();
  EXPECT_EQ(asked.count(), 1);
  EXPECT_TRUE(window->Lanes()->ReadoutAt(0).isEmpty());
  window->SetPosition(30);  // harmless
  EXPECT_DOUBLE_EQ(window->Lanes()->Position(), 0);

  window->SetSession(session, fileName);
  EXPECT_TRUE(window->Lanes()->isVisible());
  EXPECT_FALSE(choose->isVisible());
  EXPECT_EQ(Model().Traces.size(), 9u);
}

// At the end the window says so and stays at the end; a position given afterwards
// (the session playing again) puts the message away.
TEST_F(SessionWindowTest, TheEndIsSaid) {
  window->SetSession(WindDown(), "sessions/wind-down.zsession");
  window->show();
  window->SetPosition(1199.6);
  window->ShowEnd(1200);
  const QLabel* end = window->findChild<QLabel*>("lblSessionEnd");
  EXPECT_TRUE(window->Ended());
  EXPECT_TRUE(end->isVisible());
  EXPECT_EQ(end->text(), "Wind down ended at 20:00");
  EXPECT_DOUBLE_EQ(window->Lanes()->Position(), 1200);
  EXPECT_EQ(Label("lblTimeLeft"), "Time left 0:00");
  window->SetPosition(0);
  EXPECT_FALSE(window->Ended());
  EXPECT_FALSE(end->isVisible());
  // Ended early (by the timer), and without a title: named by its file.
  window->SetSession(Parse("length 45\nlayer bed noise colour white level -50\n"), "/home/me/rain.zsession");
  window->ShowEnd(30.4);
  EXPECT_EQ(end->text(), "rain ended at 0:30");
  window->SetSession(nullptr, QString());
  EXPECT_FALSE(end->isVisible());
}

// Titles, file and layer names are shown as plain text, never read as markup.
TEST_F(SessionWindowTest, NamesFromTheFileArePlainText) {
  window->SetSession(Parse("title <b>Bold</b> &amp; <img src=x>\nlength 45\nlayer bed noise colour white level -50\n"
                           "at 45 bed.level -40\n"),
                     "/home/me/<i>x</i>.zsession");
  for (const char* name : {"lblSessionTitle", "lblSessionFile", "lblSessionEnd"})
    EXPECT_EQ(window->findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
  EXPECT_EQ(Label("lblSessionTitle"), "Session \u2014 <b>Bold</b> &amp; <img src=x>");
  EXPECT_EQ(Label("lblSessionFile"), QDir::toNativeSeparators("/home/me/<i>x</i>.zsession"));
  // The file's tooltip, which Qt may read as markup, has the name escaped.
  EXPECT_TRUE(window->findChild<QLabel*>("lblSessionFile")->toolTip().contains("&lt;i&gt;x&lt;/i&gt;"));
}

// SetPosition moves the now-line and counts the time done up and the time left down,
// held to the session; the lanes are not rebuilt.
TEST_F(SessionWindowTest, NowLineAndTimesFollowThePosition) {
  const TSessionTrace* beat = window->Lanes()->Trace("tone.beat");
  EXPECT_DOUBLE_EQ(window->Lanes()->Position(), 0);
  EXPECT_EQ(Label("lblTimeDone"), "Time done 0:00");
  EXPECT_EQ(Label("lblTimeLeft"), "Time left 1:00:00");
  struct TCase {
    double Seconds;
    double Held;
    const char* Done;
    const char* Left;
  };
  const TCase cases[] = {
      {450, 450, "7:30", "52:30"},     {450.4, 450.4, "7:30", "52:30"}, {3599.5, 3599.5, "59:59", "0:01"},
      {3600, 3600, "1:00:00", "0:00"}, {5000, 3600, "1:00:00", "0:00"}, {-3, 0, "0:00", "1:00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Seconds);
    window->SetPosition(c.Seconds);
    EXPECT_DOUBLE_EQ(window->Lanes()->Position(), c.Held);
    EXPECT_EQ(Label("lblTimeDone"), QString("Time done ") + c.Done);
    EXPECT_EQ(Label("lblTimeLeft"), QString("Time left ") + c.Left);
  }
  EXPECT_EQ(window->Lanes()->Trace("tone.beat"), beat);
  EXPECT_EQ(window->windowTitle(), "Session \u2014 Steps and glides");
  EXPECT_EQ(Label("lblSessionTitle"), "Session \u2014 Steps and glides");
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

// The help's pictures of the window, at 800 x 500 and 480 x 320, are bundled with the
// help and are real images.
TEST(SessionWindowHelp, ScreenshotsAreBundled) {
  LoadResources();
  const std::pair<const char*, QSize> pictures[] = {{"session-window.png", QSize(800, 500)},
                                                   {"session-window-small.png", QSize(480, 320)}};
  QFile page(":/somnivex/help/sessions.html");
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  const QByteArray html = page.readAll();
  for (const auto& [name, size] : pictures) {
    QImage shot(QString(":/somnivex/help/") + name);
    ASSERT_FALSE(shot.isNull()) << name;
    EXPECT_EQ(shot.size(), size) << name;
    EXPECT_TRUE(html.contains(QByteArray("<img src=\"") + name + "\"")) << name;
  }
}

// The newer sounds in the plot: a bell and a change of wave are marks, a negative beat
// goes below the beat lane's zero, and a spin's width has a lane of its own.
TEST(SessionWindowSounds, BellsWavesNegativeBeatsAndSpins) {
  const auto session = Parse(
      "title Sounds\n"
      "length 10:00\n"
      "layer a binaural carrier 200 beat -6 level -20 wave square\n"
      "layer s spin colour pink width 300 rate 4 level -30\n"
      "bell 5:00 440 level -12\n"
      "at 4:00 a.wave triangle a.beat -3 s.width 900\n");
  const TSessionPlotModel model = BuildSessionPlot(*session);
  QStringList marks;
  for (const TSessionMark& mark : model.Marks)
    if (mark.Kind == smBell || mark.Kind == smWave) marks << QString("%1 %2").arg(mark.Seconds).arg(mark.Label);
  EXPECT_EQ(marks, QStringList({"240 triangle", "300 bell"}));
  bool width = false, beatBelowZero = false;
  QStringList titles;
  for (const TSessionLane& lane : model.Lanes) {
    titles << QString("%1 %2..%3").arg(lane.Title).arg(lane.Low).arg(lane.High);
    if (lane.Title.contains("width", Qt::CaseInsensitive)) width = true;
    if (lane.Title.startsWith("Beat") && lane.Low <= -6) beatBelowZero = true;
  }
  EXPECT_TRUE(width) << "no lane for the spin's width: " << titles.join(", ").toStdString();
  EXPECT_TRUE(beatBelowZero) << "the beat lane does not reach -6 Hz: " << titles.join(", ").toStdString();
}
