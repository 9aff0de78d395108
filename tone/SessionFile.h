#pragma once

// Sessions: timed programmes of beats, pulses, noise and tones, kept as UTF-8 text
// (`*.zsession`). One statement a line, `#` starts a comment:
//
//   title Wind down                       header statements, each at most once,
//   group Relaxation                      before the layers
//   length 20:00
//   layer tone binaural carrier 200 beat 10 level -14
//   at 15:00 tone.beat 6 pace 16          values reached at a time, gliding there
//   at 10:00 bed.colour brown step        or stepping over 20 ms
//   bell 19:30 528 level -12              a struck bell
//
// This is the file's model and its reader; SessionEngine.h makes its sound.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a layer sounds like.
enum TSessionKind : uint8_t { skBinaural, skMonaural, skIsochronic, skNoise, skTone, skAudio, skSpin };
// The colours of a noise layer.
enum TNoiseColour : uint8_t { ncWhite, ncPink, ncBrown };
// The waves a beat's or pulse's carrier can take (its `wave` setting).
enum TWaveShape : uint8_t { wsSine, wsSquare, wsTriangle, wsSawtooth };

// The level that `off` stands for where levels glide or are listed: silence.
inline constexpr double kSessionOffDb = -100.0;
// How long a step (a setting marked `step`, a colour change) takes, in seconds.
inline constexpr double kSessionStepSeconds = 0.020;
// The longest session, in seconds (24:00:00).
inline constexpr double kLongestSession = 24.0 * 3600.0;
// The largest session file read, in bytes.
inline constexpr uint64_t kLargestSessionFile = uint64_t{1} << 20;
// The largest tone file (a stored form, a few hundred bytes) a tone layer reads, in bytes.
inline constexpr uint64_t kLargestToneFile = uint64_t{64} << 10;
// What one session may ask for, so that checking or playing any file the reader takes
// stays within a few hundred MB: layers, values given by `at` lines (all settings
// together), and different tones (stored forms) among its tone layers.
inline constexpr size_t kMostSessionLayers = 64;
inline constexpr size_t kMostSessionKeyframes = 100000;
inline constexpr size_t kMostToneImages = 8;

// A value a setting reaches at a time: gliding linearly from the keyframe before, or,
// with Step, changing at Time over kSessionStepSeconds (raised cosine).
struct TSessionKeyframe {
  double Time = 0;    // seconds from the start
  double Value = 0;   // Hz, dB (kSessionOffDb for off), pace steps, µs, a TNoiseColour or a TWaveShape
  bool Step = false;
  int Line = 0;       // the line that set it
};

// One setting of a layer (or the session's pace) over time: its keyframes in time
// order, the first at 0:00 being the layer's starting value.
struct TSessionSetting {
  int Layer = -1;     // index into TSession::Layers, -1 for pace
  std::string Key;    // "carrier", "beat", "pulse", "level", "duty", "colour", "wave", "width", "rate" or "pace"
  std::vector<TSessionKeyframe> Keyframes;
  // The column name: "LAYER.KEY", or "pace".
  std::string Name;
  bool Numeric() const { return Key != "colour" && Key != "wave"; }
};

struct TSessionLayer {
  std::string Name;
  TSessionKind Kind = skBinaural;
  int Line = 0;
  // A tone layer's file: as written, resolved against the session file's folder, and
  // the stored form read from it.
  std::string ToneFile;
  std::string TonePath;
  std::string ToneForm;
  // An audio layer's recording: its file as written and resolved, when it begins
  // (seconds from the session's start), whether it loops, and what its header says.
  std::string AudioFile;
  std::string AudioPath;
  double AudioStart = 0;
  bool AudioLoop = false;
  std::string AudioFormat;   // "FLAC, 16-bit" and the like
  uint32_t AudioChannels = 0;
  uint32_t AudioRate = 0;    // frames per second
  uint64_t AudioFrames = 0;  // at AudioRate
  // When the recording sounds in the session, in seconds: [start, end), the end being
  // the session's length for a loop.
  double AudioEnd(double sessionLength) const;
};

// A struck bell (`bell TIME HZ level DB`): a few inharmonic partials dying away.
struct TSessionBell {
  double Time = 0;   // seconds from the start
  double Hz = 0;     // its lowest partial
  double Level = 0;  // dB, its peak
  int Line = 0;
};

struct TSession {
  std::string Title;
  // What the session is for (`group Sleep`), by which Somnivex's menu groups the
  // shipped sessions; empty when the file names none.
  std::string Group;
  double Length = 0;      // seconds
  uint32_t Rate = 48000;  // frames per second
  double FadeIn = 0, FadeOut = 0;  // seconds
  bool HasPace = false;
  std::vector<TSessionLayer> Layers;
  // Every setting of every layer in the order the layers give them, then pace.
  std::vector<TSessionSetting> Settings;
  // The bells in time order.
  std::vector<TSessionBell> Bells;

  // The setting `key` of layer `layer` (-1 and "pace" for pace), or nullptr.
  const TSessionSetting* Find(int layer, std::string_view key) const;
};

// The problems found in a session file, each "FILE:LINE: message" (or "FILE: message"
// for the file as a whole), in line order. Empty when the file was read.
struct TSessionProblems {
  std::vector<std::string> Messages;
  bool Ok() const { return Messages.empty(); }
};

// Reads the session in `text`; `fileName` names it in messages and locates its tone
// files (relative paths are taken from its folder). Every problem is collected; on
// any, `session` is left as it was.
TSessionProblems ParseSession(std::string_view text, const std::string& fileName, TSession& session);
// The parts of a time's text between its colons ("1:02:03" gives "1", "02", "03").
std::vector<std::string_view> TimeParts(std::string_view text);
// `message` about the session file `file` as every message about a line is written:
// the engine says "line N: ..." of a layer's line, which becomes "FILE:N: ...";
// any other message becomes "FILE: ...".
std::string LocatedSessionMessage(const std::string& file, const std::string& message);

// Reads the session file `fileName`: a regular file of at most kLargestSessionFile
// bytes (checked before reading, so a pipe or device is never waited on), then as
// ParseSession; an SBaGen programme (`*.sbg`) as SbgFile.h reads it.
TSessionProblems ReadSessionFile(const std::string& fileName, TSession& session);

// Reads the regular file `fileName` of at most `limit` bytes into `text`; false with
// `error` (without the name) when it is not one or cannot be read.
bool ReadSmallFile(const std::string& fileName, uint64_t limit, std::string& text, std::string& error);

// Times as the file writes them: S, M:SS or H:MM:SS, each with an optional fraction.
bool ParseSessionTime(std::string_view text, double& seconds);
// What reading a time gave: a time, a text of another form, or a time in one of the
// forms whose hours, minutes or seconds have more than nine digits (past any length).
enum class TTimeText { Ok, Malformed, TooLarge };
// As ParseSessionTime, telling a time too large to read from a malformed one.
TTimeText ReadSessionTime(std::string_view text, double& seconds);
// A time as H:MM:SS or M:SS with the fraction it needs (at most three digits).
std::string FormatSessionTime(double seconds);

// The kind's and colour's names as the file writes them.
const char* SessionKindName(TSessionKind kind);
const char* NoiseColourName(TNoiseColour colour);
const char* WaveShapeName(TWaveShape wave);
