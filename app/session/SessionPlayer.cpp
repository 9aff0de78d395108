#include "session/SessionPlayer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "PcmWriter.h"
#include "SessionEngine.h"
#include "session/SessionChoice.h"

namespace {

constexpr uint64_t kNone = UINT64_MAX;
// How often the player looks whether the session has played to its end.
constexpr int kWatchInterval = 100;
// How long a start waits for the fade of a pause to be handed to the device (a
// device buffer or two): a stream that is stopped is cut.
constexpr qint64 kFadeWait = 250;

}  // namespace

struct TSessionPlayer::TState {
  explicit TState(std::unique_ptr<TSessionEngine> engine)
      : Engine(std::move(engine)), Encoder(TSampleFormat::Pcm16, 2, true) {}

  // Fills `out` with the next frames: the session as a 16-bit render of it would be
  // (dithered alike, frame by frame), shaped by the fades. Runs on the audio thread.
  size_t Fill(int16_t* out, size_t frames) {
    const uint64_t next = Next.load();
    if (PauseAsked.load() && FadeOutFrom == kNone) FadeOutFrom = next;
    uint64_t limit = Engine->Frames();
    if (FadeOutFrom != kNone) limit = std::min(limit, FadeOutFrom + FadeFrames);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, limit > next ? limit - next : 0));
    Block.resize(n * 2);
    Engine->Render(Block.data(), next, n);
    // A recording that fails to decode (cut short on its disk) ends the session there;
    // the player tells why.
    if (!Engine->Fault().empty()) {
      if (!Faulted.load()) {
        FaultText = Engine->Fault();
        Faulted.store(true);
      }
      EndReached.store(true);
      return 0;
    }
    for (size_t k = 0; k < n; ++k) {
      const uint64_t frame = next + k;
      double gain = 1.0;
      if (FadeInFrom != kNone && frame >= FadeInFrom && frame - FadeInFrom < FadeFrames)
        gain *= Rise(frame - FadeInFrom);
      if (FadeOutFrom != kNone) gain *= 1.0 - Rise(frame - FadeOutFrom);
      if (gain == 1.0) continue;
      Block[2 * k] = static_cast<float>(Block[2 * k] * gain);
      Block[2 * k + 1] = static_cast<float>(Block[2 * k + 1] * gain);
    }
    Encoder.Encode(Block.data(), n, next, reinterpret_cast<uint8_t*>(out));
    Next.store(next + n);
    if (n < frames && next + n >= Engine->Frames()) EndReached.store(true);
    if (n < frames && FadeOutFrom != kNone && next + n >= FadeOutFrom + FadeFrames) Faded.store(true);
    return n;
  }

  // A raised cosine from just above 0 to just below 1 over the fade: no step at
  // either end.
  double Rise(uint64_t k) const {
    if (k >= FadeFrames) return 1.0;
    return 0.5 * (1.0 - std::cos(std::numbers::pi * static_cast<double>(k + 1) / static_cast<double>(FadeFrames + 1)));
  }

  const std::unique_ptr<TSessionEngine> Engine;  // prepared
  TPcmEncoder Encoder;
  uint64_t FadeFrames = 1;
  std::atomic<uint64_t> Next{0};  // the next frame to hand over
  std::atomic<bool> PauseAsked{false};
  std::atomic<bool> EndReached{false};
  std::atomic<bool> Faded{false};  // a pause's fade has been handed over
  // Set once, by the audio thread, when a recording failed: FaultText is final then.
  std::atomic<bool> Faulted{false};
  std::string FaultText;
  // The audio thread's own while the stream plays; set by the player only while it
  // does not.
  std::vector<float> Block;
  uint64_t FadeInFrom = kNone;
  uint64_t FadeOutFrom = kNone;
};

TSessionPlayer::TSessionPlayer(QObject* parent) : QObject(parent) {
  FWatch.setInterval(kWatchInterval);
  connect(&FWatch, &QTimer::timeout, this, &TSessionPlayer::Watch);
}

TSessionPlayer::~TSessionPlayer() {
  if (FStarted && FOutput) FOutput->Stop();
}

void TSessionPlayer::SetOutput(TStreamOutput* output) {
  if (FStarted && FOutput) FOutput->Stop();
  FStarted = false;
  FWatch.stop();
  FFading.reset();
  FOutput = output;
}

bool TSessionPlayer::Load(const QString& file, QString& error) {
  // What plays now plays on, at its level, while the session is read.
  std::shared_ptr<const TSession> read;
  std::unique_ptr<TSessionEngine> engine;
  if (!LoadSessionFile(file, read, error, &engine)) return false;
  auto state = std::make_shared<TState>(std::move(engine));
  state->FadeFrames = std::max<uint64_t>(1, uint64_t{state->Engine->Rate()} * kFadeMilliseconds / 1000);
  Clear();
  FSession = std::move(read);
  FFile = file;
  FState = std::move(state);
  return true;
}

void TSessionPlayer::Clear() {
  // A stream still playing fades out by itself; it keeps what it reads alive.
  Pause();
  FRewound = false;
  FState.reset();
  FSession.reset();
  FFile.clear();
  FMoveTo.reset();
}

QString TSessionPlayer::Title() const { return FSession ? SessionTitle(*FSession, FFile) : QString(); }

double TSessionPlayer::Length() const { return FSession ? FSession->Length : 0.0; }

double TSessionPlayer::Position() const {
  if (!FState || FRewound) return 0.0;
  if (FMoveTo) return static_cast<double>(*FMoveTo) / FState->Engine->Rate();
  return static_cast<double>(FState->Next.load()) / FState->Engine->Rate();
}

QString TSessionPlayer::Fault() const {
  if (!FState || !FState->Faulted.load()) return {};
  return QString::fromStdString(LocatedSessionMessage(QFile::encodeName(FFile).toStdString(), FState->FaultText));
}

bool TSessionPlayer::Playing() const { return FStarted && FState && !FState->EndReached.load(); }

std::string TSessionPlayer::Start() {
  if (!FState) return "no session is chosen";
  if (!FOutput) return "this build of Somnivex has no sound output for sessions";
  TState& s = *FState;
  // The stream of a pause (of this session or the one before) is let fade out first,
  // then goes: what follows is set while nothing reads it.
  if (FFading) {
    QElapsedTimer waited;
    waited.start();
    while (!FFading->Faded.load() && !FFading->EndReached.load() && waited.elapsed() < kFadeWait) QThread::msleep(2);
    FFading.reset();
  }
  FOutput->Stop();
  s.Faded = false;
  FStarted = false;
  if (FMoveTo) {
    s.Next = *FMoveTo;
    s.EndReached = false;
  } else if (FRewound || s.EndReached.load() || s.Next.load() >= s.Engine->Frames()) {
    s.Next = 0;
    s.EndReached = false;
  }
  FMoveTo.reset();
  FRewound = false;
  s.PauseAsked = false;
  s.FadeOutFrom = kNone;
  // From the beginning the session's own fade-in starts it; elsewhere a short one.
  s.FadeInFrom = s.Next.load() > 0 ? s.Next.load() : kNone;
  std::shared_ptr<TState> shared = FState;
  if (!FOutput->PlayStream(s.Engine->Rate(), [shared](int16_t* out, size_t frames) { return shared->Fill(out, frames); })) {
    const std::string problem = FOutput->Problem();
    return problem.empty() ? std::string("the sound output cannot play") : problem;
  }
  FStarted = true;
  FWatch.start();
  return {};
}

void TSessionPlayer::Pause() {
  FWatch.stop();
  if (!FStarted || !FState) return;
  FStarted = false;
  // The stream itself fades out and ends: nothing is cut.
  FState->PauseAsked = true;
  FFading = FState;
}

void TSessionPlayer::Rewind() {
  Pause();
  FRewound = true;
  FMoveTo.reset();
}

void TSessionPlayer::MoveTo(double seconds) {
  if (!FState) return;
  const double frames = static_cast<double>(FState->Engine->Frames());
  FMoveTo = static_cast<uint64_t>(std::clamp(std::round(seconds * FState->Engine->Rate()), 0.0, frames));
  FRewound = false;
}

void TSessionPlayer::Watch() {
  if (!FStarted || !FState) {
    FWatch.stop();
    return;
  }
  if (!FState->EndReached.load()) return;
  FStarted = false;
  FWatch.stop();
  const QString fault = Fault();
  if (!fault.isEmpty()) emit Failed(fault);
  emit Ended();
}
