#pragma once

// The session engine's audio layers: a recording read through libsndfile (WAV, FLAC,
// Ogg Vorbis, Opus, MP3, AIFF and whatever else it decodes), block by block and never
// whole, placed at its start, once or looped, times its level.
//
// Every frame of the layer is a function of its index alone, so that any span of a
// session is those frames of the whole:
// - at the recording's own rate a frame is the file's frame (seeked to where a span
//   begins), times the level, and times a raised-cosine edge of kRecordingEdgeSeconds
//   at the recording's start and end;
// - at another rate the recording is resampled (libsamplerate, best quality) in fixed
//   segments of output, each from a converter started afresh a little before it,
//   where the rates' ratio puts an output frame exactly on an input frame, so that a
//   segment never depends on the one before;
// - a loop starts again every pass; the seam is crossfaded over kLoopCrossfadeSeconds
//   (the next pass's head rising under the last pass's tail, with weights summing to 1,
//   so no sample passes the recording's own peak) unless, at the recording's own rate,
//   the file joins smoothly: no step across the join larger than its steps just
//   before and after it.

#include <cstdint>
#include <memory>
#include <string>

#include "SessionControls.h"

// The raised-cosine edge at a recording's start and end, in seconds.
inline constexpr double kRecordingEdgeSeconds = 0.005;
// The crossfade at a loop's seam, in seconds.
inline constexpr double kLoopCrossfadeSeconds = 0.050;

// What a recording's header says.
struct TRecordingInfo {
  std::string Format;    // "FLAC, 16-bit", "Ogg Vorbis", "MP3" and the like
  uint32_t Channels = 0; // 1 or 2
  uint32_t Rate = 0;     // frames per second
  uint64_t Frames = 0;
};

// Opens the recording at `path` and reads its header: a regular file (never waited on
// as a pipe would be) that libsndfile decodes, mono or stereo, seekable, holding at
// least one frame. False with `error` (without the name) otherwise.
bool ProbeRecording(const std::string& path, TRecordingInfo& info, std::string& error);

// The layer's length at the session's rate `rate`, in frames.
uint64_t RecordingFramesAt(const TSessionLayer& layer, uint32_t rate);

// The sound of an audio layer at `rate` frames per second. Its Prepare opens the file;
// its MeasurePeak reads it once, whole, for its peak (until then the recording counts
// at full scale); a decoding failure while it plays gives silence and a Fault.
std::unique_ptr<TLayerSound> MakeRecordingSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate);
