// The Session window's lanes: built anew for the shipped 45-minute sleep session (the
// engine's values at the times its curves bend, the lanes, their marks and layout) and
// drawn, and the now-line moved and the window drawn again, as a playing
// session moves it several times a second. The building should stay well under 100 ms.

#include <benchmark/benchmark.h>

#include <memory>

#include <QApplication>

#include "SessionFile.h"
#include "session/SessionWindow.h"

namespace {

std::shared_ptr<const TSession> SleepSession(benchmark::State& state) {
  auto session = std::make_shared<TSession>();
  const TSessionProblems problems = ReadSessionFile(SOMNIVEX_SESSIONS_DIR "/sleep.zsession", *session);
  if (!problems.Ok()) state.SkipWithError(problems.Messages.front().c_str());
  return session;
}

void BM_SessionWindowBuild(benchmark::State& state) {
  const std::shared_ptr<const TSession> session = SleepSession(state);
  TSessionWindow window;
  window.resize(820, 520);
  window.show();
  for (auto _ : state) {
    window.SetSession(session, "sleep.zsession");
    // The chart lays itself out and draws on its next turn of the event loop.
    QApplication::processEvents();
    window.repaint();
  }
}

void BM_SessionWindowNowLine(benchmark::State& state) {
  const std::shared_ptr<const TSession> session = SleepSession(state);
  TSessionWindow window;
  window.SetSession(session, "sleep.zsession");
  window.show();
  double seconds = 0;
  for (auto _ : state) {
    window.SetPosition(seconds);
    QApplication::processEvents();
    window.repaint();
    seconds = seconds >= session->Length ? 0 : seconds + 0.25;
  }
}

}  // namespace

BENCHMARK(BM_SessionWindowBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionWindowNowLine)->Unit(benchmark::kMicrosecond);
