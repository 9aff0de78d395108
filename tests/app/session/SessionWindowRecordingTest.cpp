// The Session window with an audio layer: its level's curve sits on the level axis'
// bottom where the recording does not play, and steps up and down exactly at its start
// and its end, as `ztone session curve` has them.

#include <gtest/gtest.h>

#include <cmath>

#include <QTemporaryDir>

#include "RecordingFile.h"
#include "SessionFile.h"
#include "session/SessionLanes.h"

namespace {

// The curve's value at `minutes`: its line between the points around it, the later
// point's where two share the time (a step up or down).
double ValueAt(const TSessionTrace& trace, double minutes, bool after) {
  const QList<QPointF>& points = trace.Points;
  for (qsizetype i = 0; i < points.size(); ++i) {
    if (points[i].x() < minutes) continue;
    if (points[i].x() == minutes) {
      qsizetype j = i;
      if (after)
        while (j + 1 < points.size() && points[j + 1].x() == minutes) ++j;
      return points[j].y();
    }
    if (i == 0) return points[0].y();
    const QPointF a = points[i - 1], b = points[i];
    return a.y() + (b.y() - a.y()) * (minutes - a.x()) / (b.x() - a.x());
  }
  return std::nan("");
}

}  // namespace

TEST(SessionWindowRecording, TheLevelShowsWhereTheRecordingPlays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // 90 s of recording from 5:00: it plays until 6:30; the other loops to the end.
  WriteRecording(dir.filePath("voice.flac").toStdString(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 90, 300, 0.5);
  WriteRecording(dir.filePath("rain.wav").toStdString(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 20, 300, 0.5);
  const QString file = dir.filePath("r.zsession");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("length 20:00\nlayer voice audio file voice.flac level -6 start 5:00\n"
              "layer rain audio file rain.wav level -12 loop\nat 15:00 rain.level off\n");
  }
  auto read = std::make_shared<TSession>();
  const TSessionProblems problems = ReadSessionFile(file.toStdString(), *read);
  ASSERT_TRUE(problems.Ok()) << problems.Messages.front();
  const TSessionPlotModel model = BuildSessionPlot(*read);
  const TSessionTrace* voice = nullptr;
  const TSessionTrace* rain = nullptr;
  for (const TSessionTrace& trace : model.Traces) {
    if (trace.Name == "voice.level") voice = &trace;
    if (trace.Name == "rain.level") rain = &trace;
  }
  ASSERT_NE(voice, nullptr);
  ASSERT_NE(rain, nullptr);
  ASSERT_NE(voice->Lane, TSessionTrace::kNoLane);
  const double bottom = model.Lanes[voice->Lane].Low;
  struct TPoint {
    double minutes;
    bool after;  // just after a step there, rather than just before
    double voice, rain;
  };
  const TPoint points[] = {
      {0, false, bottom, -12},     {4.99, false, bottom, NAN}, {5, true, -6, NAN},       {6, false, -6, NAN},
      {6.499, false, -6, NAN},     {6.5, true, bottom, NAN},   {10, false, bottom, NAN}, {20, false, bottom, bottom},
  };
  for (const TPoint& p : points) {
    SCOPED_TRACE(p.minutes);
    EXPECT_NEAR(ValueAt(*voice, p.minutes, p.after), p.voice, 1e-9);
    // The looped recording plays throughout, its level gliding from -12 dB to off.
    if (!std::isnan(p.rain)) {
      EXPECT_NEAR(ValueAt(*rain, p.minutes, p.after), p.rain, 1e-9);
    }
  }

}
