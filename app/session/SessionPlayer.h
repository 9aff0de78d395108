#pragma once

// The chosen session played through the process's sound output as a stream: started
// from its beginning, paused at a frame and resumed from there, each with a short
// raised-cosine fade so that neither clicks. The output's volume scales it as it
// scales the tone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QTimer>

#include "SessionFile.h"

class TSessionEngine;

// What the player needs of a sound output that plays streams. TSdlSoundOutput has
// it all; TStreamOutputOf below adapts one without this library depending on it.
class TStreamOutput {
 public:
  // Fills up to `frames` frames of signed 16-bit stereo; fewer ends the stream.
  using TStream = std::function<size_t(int16_t* out, size_t frames)>;
  virtual ~TStreamOutput() = default;
  // Ends whatever plays and plays `stream` at `rate`; false when nothing can play
  // (Problem says why).
  virtual bool PlayStream(uint32_t rate, TStream stream) = 0;
  // Ends any sound at once.
  virtual void Stop() = 0;
  // Why the last start played nothing.
  virtual std::string Problem() const = 0;
};

template <typename TOutput>
class TStreamOutputOf final : public TStreamOutput {
 public:
  explicit TStreamOutputOf(TOutput& output) : FOutput(output) {}
  bool PlayStream(uint32_t rate, TStream stream) override { return FOutput.PlayStream(rate, std::move(stream)); }
  void Stop() override { FOutput.Stop(); }
  std::string Problem() const override { return FOutput.LastError(); }

 private:
  TOutput& FOutput;
};

class TSessionPlayer final : public QObject {
  Q_OBJECT

 public:
  explicit TSessionPlayer(QObject* parent = nullptr);
  ~TSessionPlayer() override;

  // Where the session plays; not owned, null for none (nothing can play then).
  void SetOutput(TStreamOutput* output);
  TStreamOutput* Output() const { return FOutput; }

  // Reads the session in `file` and builds its sound; on success it is the chosen
  // one, at its beginning (what played before is stopped). False with `error` (the
  // engine's "FILE:LINE: message" lines) when it cannot be read; the choice then
  // stays as it was.
  bool Load(const QString& file, QString& error);
  // No session chosen any more (what played is stopped).
  void Clear();

  bool Chosen() const { return FSession != nullptr; }
  // The chosen session, null for none.
  std::shared_ptr<const TSession> Session() const { return FSession; }
  // The file it was read from, empty for none.
  const QString& FileName() const { return FFile; }
  // Its title (its file's name when it has none), empty for none.
  QString Title() const;
  // Its length in seconds, 0 for none.
  double Length() const;
  // Where it is, in seconds from its start: what has been handed to the sound device,
  // so heard within the device's buffer.
  double Position() const;
  // Whether it plays now (false once paused, ended or stopped).
  bool Playing() const;
  // Why it stopped before its end: "FILE: recording 'NAME' cannot be decoded at ...",
  // once a recording failed while it played; empty otherwise.
  QString Fault() const;

  // Plays the session from Position(): from its beginning, or where Pause left it.
  // Returns why nothing plays, empty when it plays.
  std::string Start();
  // Fades out over kFadeMilliseconds and keeps the place where the fade ends.
  void Pause();
  // Pauses as Pause does, and the next Start begins at the beginning.
  void Rewind();
  // The next Start begins at `seconds` from the beginning (clamped to the length);
  // Position() says so from now. Call while the session does not play.
  void MoveTo(double seconds);

  // The fade of a pause and of a resume.
  static constexpr int kFadeMilliseconds = 5;

 signals:
  // The session has played to its end (and no longer plays).
  void Ended();
  // A recording failed while it played (`message` as Fault says); Ended follows.
  void Failed(const QString& message);

 private:
  struct TState;
  void Watch();

  TStreamOutput* FOutput = nullptr;
  std::shared_ptr<const TSession> FSession;
  QString FFile;
  // What the audio thread shares while the session plays: the engine, the next
  // frame, the fades. A new one for every session chosen.
  std::shared_ptr<TState> FState;
  // The stream paused last, while its fade may still be on its way to the device.
  std::shared_ptr<TState> FFading;
  bool FStarted = false;  // Start went well and neither Pause nor the end came since
  bool FRewound = false;  // the next Start begins at the beginning
  std::optional<uint64_t> FMoveTo;  // the frame the next Start begins at, when moved
  QTimer FWatch;          // while it plays: has the end come?
};
