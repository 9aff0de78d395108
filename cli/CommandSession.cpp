// ztone session: check, render, play and plot timed programmes of beats, pulses,
// noise and tones.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "EncodedOutput.h"
#include "OutputShaping.h"
#include "PaceCheck.h"
#include "PcmWriter.h"
#include "PlayStatus.h"
#include "ProgressLine.h"
#include "QuotedText.h"
#include "RenderTarget.h"
#include "ReplaceFile.h"
#include "SbgFile.h"
#include "SdlSoundOutput.h"
#include "SessionCurve.h"
#include "SessionEngine.h"
#include "SessionFile.h"
#include "Settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whether a message names a line of the session (so that the file is at fault).
bool NamesALine(const std::string& message) { return message.rfind("line ", 0) == 0; }

// RunSession prints this text to standard output when help is asked for, and to standard error
// when no command is given. The limits it quotes (50 ms, the rates, the default step) are plain
// words here; the checks and constants sit in the code below, so a change to one needs a change to
// the other.
const char kSessionUsage[] =
    "Usage: ztone session check  FILE\n"
    "       ztone session render FILE -o OUT [--from TIME] [--to TIME] [--bits 16|24|32f] [--rate HZ]\n"
    "                                        [--gain DB] [--no-dither] [--format F] [--quality Q]\n"
    "       ztone session play   FILE [--from TIME] [--gain DB]\n"
    "       ztone session curve  FILE [--step SECONDS]\n"
    "       ztone session convert FILE.sbg -o OUT.zsession\n"
    "A session file (*.zsession) is a timed programme of layers (binaural, monaural and\n"
    "isochronic beats of sine, square, triangle or sawtooth carriers, noise, spinning\n"
    "noise, tones) whose settings glide or step from time to time, and bells.\n"
    "  check    read the file and print its title, group, length, rate, layers, every\n"
    "           setting's keyframes, the bells and the worst-case peak (the sum of the\n"
    "           layers' peaks and the bells' that ring together), which no render passes\n"
    "  render   write it as a sound file by OUT's extension: .wav (RF64 past 4 GiB),\n"
    "           .flac, .ogg (Vorbis), .opus (48 kHz) or .mp3; OUT - for standard output\n"
    "           (WAVE unless --format says); a progress line shows on a terminal, and at\n"
    "           the end a summary: the length made, how fast (a multiple of real time),\n"
    "           the peak and the samples clipped\n"
    "  play     play it from --from until its end (from --from it fades in over 50 ms);\n"
    "           Ctrl-C fades out over 50 ms and exits with 130. On a terminal it shows\n"
    "           the title, a line with the time heard and each layer's beat and level,\n"
    "           and a summary at the end; elsewhere it prints nothing\n"
    "FILE may also be an SBaGen programme (*.sbg), read as the session it translates into.\n"
    "  convert  write the .sbg programme FILE as the .zsession it is read as (OUT - for\n"
    "           standard output): the same sound, its ## lines as title and comments\n"
    "  curve    print CSV for a spreadsheet or gnuplot: time, then every numeric\n"
    "           setting as LAYER.KEY, and pace, one row per step (default 1 s); with\n"
    "           bells a last column, bell, holds each bell's level on a row at its time\n"
    "Options:\n"
    "  --from TIME, --to TIME  the span to make (S, M:SS or H:MM:SS); the frames are\n"
    "                          the same as those of the whole session\n"
    "  --bits 16|24|32f        the sample format (default 16, dithered)\n"
    "  --rate HZ               44100, 48000 or 96000 (default: the session's rate)\n"
    "  --gain DB               raise or lower the mix; clipped samples are counted in a\n"
    "                          warning (a 32f file keeps them as they are, and says so)\n"
    "  --no-dither             16-bit samples by plain rounding\n"
    "  --format F              wav, flac, ogg, opus or mp3, whatever OUT is called\n"
    "  --quality Q             FLAC: compression level 0-8 (default 5); Ogg Vorbis:\n"
    "                          quality 0-10 (default 6); Opus: kbit/s 12-510 (default\n"
    "                          96); MP3: kbit/s 32-320 (default 192); always true stereo\n"
    "  --step SECONDS          the time between rows of the curve\n"
    "  --mix FILE              the recording an SBaGen programme's mix/A plays (wins over\n"
    "                          its -m FILE)\n"
    "A file with problems prints each as FILE:LINE: message and exits with 2.\n";

// The fade-out of an interrupted play.
constexpr double kInterruptFade = 0.05;
// The most rows a curve prints.
constexpr double kMostCurveRows = 1e7;

// Set by the signal handler and polled by Play's waiting loop. Nothing here clears it, so once set
// it stays set for the rest of the process.
std::atomic<bool> gInterrupted{false};
// The signal that interrupted a play, for its exit status (128 + the signal).
std::atomic<int> gInterruptSignal{0};
// Does nothing but store to two atomics, because little else may be done inside a signal handler.
// The fade, the messages and the exit status are left to Play.
extern "C" void OnSessionInterrupt(int signal) {
  // The number is stored before the flag, so that code which sees the flag set also finds the
  // signal that set it.
  gInterruptSignal.store(signal);
  gInterrupted.store(true);
}

// The recording --mix gives an SBaGen programme's mix/A, or empty.
std::string gMixFile;

// Reads the session, printing every problem; false when there was one.
bool LoadSession(const std::string& file, TSession& session) {
  // The --mix recording travels in the global because RunSession takes the option out of the
  // arguments before a command sees them.
  const TSessionProblems problems = ReadAnySessionFile(file, {gMixFile, ""}, session);
  for (const std::string& message : problems.Messages) std::fprintf(stderr, "%s\n", message.c_str());
  // Messages are printed above whatever this answers. Callers return kExitUsage on false without a
  // further message, since the reasons have already been shown.
  return problems.Ok();
}

// Ten significant digits, with trailing zeros dropped: 0.5 prints as 0.5 and 48000 as 48000, while
// 0.1 + 0.2 prints as 0.3. The longest such text, with sign and exponent, fits well within the 40
// characters.
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Writes a keyframe's value with the unit its setting's key calls for; a key with no case here
// prints as a bare number. A new setting with a unit needs a line here, or check lists it without
// one.
std::string ValueText(const TSessionSetting& setting, double value) {
  // Settings keep their values as doubles, the choices among colours and waves included, so the
  // value goes through int to reach the enumeration: 2.0 becomes the enumerator numbered 2.
  if (setting.Key == "colour") return NoiseColourName(static_cast<TNoiseColour>(static_cast<int>(value)));
  if (setting.Key == "wave") return WaveShapeName(static_cast<TWaveShape>(static_cast<int>(value)));
  if (setting.Key == "width") return Number(value) + " µs";
  if (setting.Key == "rate") return Number(value) + " Hz";
  // A level at or below kSessionOffDb means silence, so it reads as off rather than as a figure in
  // decibels.
  if (setting.Key == "level") return value <= kSessionOffDb ? "off" : Number(value) + " dB";
  if (setting.Key == "carrier" || setting.Key == "beat" || setting.Key == "pulse") return Number(value) + " Hz";
  return Number(value);
}

// A float file keeps samples past full scale as they are: says so, not that they were clipped.
int ReportPastFullScale(uint64_t past) {
  if (past)
    std::fprintf(stderr,
                 "ztone: warning: %llu samples past full scale, kept as they are in the float file; a player may clip "
                 "them (lower --gain)\n",
                 static_cast<unsigned long long>(past));
  // A warning leaves the status at success: the file was written whole, with its large samples
  // intact.
  return kExitOk;
}

// The bells, one a line, when there are any.
void PrintBells(const TSession& session) {
  if (session.Bells.empty()) return;
  std::printf("bells:\n");
  for (const TSessionBell& bell : session.Bells)
    std::printf("  %s %s Hz %s\n", FormatSessionTime(bell.Time).c_str(), Number(bell.Hz).c_str(),
                bell.Level <= kSessionOffDb ? "off" : (Number(bell.Level) + " dB").c_str());
}

// A curve's rows with the bells among them: a row at each bell's time, its `bell`
// column the bell's level in dB (empty on every other row).
struct TBellRows {
  // A reference, not a copy, so the session must outlive this object. The bells must be in time
  // order, because Before stops at the first one that is not yet due.
  const std::vector<TSessionBell>& Bells;
  // The first bell not yet printed. It keeps its place between calls, so that a bell gets one row
  // however many times Before is called.
  size_t Next = 0;
  // Prints the rows of the bells before `t` (or at it, `last`), each as `row` makes it.
  template <class TRow>
  void Before(double t, bool last, TRow row) {
    // With a step of 1, a length of 3 and bells at 0.5 and 2, the rows run 0, 0.5 (bell), 1, 2, 2
    // (bell), 3: a bell exactly on a row waits for the next call. At the end there is no next
    // call, so `last` also lets in a bell at `t` itself.
    for (; Next < Bells.size() && (Bells[Next].Time < t || (last && Bells[Next].Time <= t)); ++Next) row(Bells[Next]);
  }
};

// Turns a linear peak into decibels against full scale: 1.0 gives 0 and 0.5 gives about -6.
// Silence gives minus infinity, which a caller printing the figure has to deal with, as Check
// does.
double PeakDb(double peak) { return peak > 0 ? 20 * std::log10(peak) : -INFINITY; }

// Reads the file, prepares the engine and measures the recordings before printing anything, so a
// failure in one of these leaves no half-made listing on standard output.
int Check(const std::vector<std::string>& args) {
  if (args.size() != 1) return Report({"session check takes one FILE (see 'ztone session --help')", true});
  TSession session;
  if (!LoadSession(args[0], session)) return kExitUsage;
  TSessionEngine engine(session);
  std::string error;
  // The flag beside a message tells Report whether the input is at fault (true) or the work failed
  // (false). An engine error that names a line counts as the file's fault.
  if (!engine.Prepare(error)) return Report({LocatedSessionMessage(args[0], error), NamesALine(error)});
  // Measuring is done just for sessions with a recording layer, since it means decoding each
  // recording to its end. The same answer picks the note after the peak below.
  const bool recordings = std::any_of(session.Layers.begin(), session.Layers.end(),
                                      [](const TSessionLayer& layer) { return layer.Kind == skAudio; });
  // A recording that cannot be decoded to its end is named by its layer's line, as the
  // reader names one that cannot be decoded at all.
  if (recordings && !engine.MeasureRecordings(error)) return Report({LocatedSessionMessage(args[0], error), NamesALine(error)});
  // What the file wrote is quoted as in messages, so that no control character in
  // it reaches the terminal.
  std::printf("title: %s\n", QuotedText(session.Title).c_str());
  if (!session.Group.empty()) std::printf("group: %s\n", QuotedText(session.Group).c_str());
  std::printf("length: %s\n", FormatSessionTime(session.Length).c_str());
  std::printf("rate: %u Hz\n", session.Rate);
  std::printf("fade-in: %s s\nfade-out: %s s\n", Number(session.FadeIn).c_str(), Number(session.FadeOut).c_str());
  // HasPace is tested first because Find's result is dereferenced at once. The figure is the value
  // of the first keyframe; later changes of pace are not shown on this line.
  std::printf("pace: %s\n", session.HasPace ? Number(session.Find(-1, "pace")->Keyframes[0].Value).c_str() : "none");
  std::printf("layers:\n");
  for (size_t l = 0; l < session.Layers.size(); ++l) {
    const TSessionLayer& layer = session.Layers[l];
    std::printf("  %s: %s", layer.Name.c_str(), SessionKindName(layer.Kind));
    if (layer.Kind == skTone) std::printf(" file %s", QuotedText(layer.ToneFile).c_str());
    // The recording's length is its frames over its own rate, not the session's: 441000 frames at
    // 44100 Hz are 10 s. The cast keeps the division from dropping the fraction.
    if (layer.Kind == skAudio)
      std::printf(" file %s: %s, %s, %u Hz, %s; plays %s to %s%s", QuotedText(layer.AudioFile).c_str(), layer.AudioFormat.c_str(),
                  layer.AudioChannels == 1 ? "mono" : "stereo", layer.AudioRate,
                  FormatSessionTime(static_cast<double>(layer.AudioFrames) / layer.AudioRate).c_str(),
                  FormatSessionTime(layer.AudioStart).c_str(), FormatSessionTime(layer.AudioEnd(session.Length)).c_str(),
                  layer.AudioLoop ? " (looped)" : "");
    std::printf("\n");
  }
  std::printf("keyframes:\n");
  for (const TSessionSetting& setting : session.Settings) {
    std::printf("  %s:", setting.Name.c_str());
    for (size_t k = 0; k < setting.Keyframes.size(); ++k) {
      const TSessionKeyframe& key = setting.Keyframes[k];
      // Keyframes are parted by commas, so the first has none before it. The first is not marked
      // as a step either, having no earlier value to step from.
      std::printf("%s %s %s%s", k ? "," : "", FormatSessionTime(key.Time).c_str(), ValueText(setting, key.Value).c_str(),
                  k > 0 && key.Step ? " (step)" : "");
    }
    std::printf("\n");
  }
  PrintBells(session);
  // Comes after MeasureRecordings, so that the bound is asked for once the recordings have been
  // read.
  const double peak = PeakDb(engine.PeakBound());
  // A bound of silence is minus infinity in decibels and is printed as -999.0, so the line keeps a
  // plain number. The clipping note appears above 0 dBFS; exactly 0 still fits.
  std::printf("worst-case peak: %.1f dBFS%s%s\n", std::isfinite(peak) ? peak : -999.0,
              peak > 0 ? " (samples past full scale will be clipped)" : "",
              recordings ? " (each recording read once for its own peak)" : "");
  // Standard output is buffered and standard error is not, so without this flush the warnings
  // could appear ahead of the listing when both go to one place.
  std::fflush(stdout);
  for (const std::string& warning : PaceWarnings(session, args[0])) std::fprintf(stderr, "%s\n", warning.c_str());
  return kExitOk;
}

// Reads --from or --to as a time within the session.
bool SpanTime(const std::string& option, const std::string& text, const TSession& session, double& seconds, TCliError& error) {
  // The text may be malformed, too large to hold or a good time; the first two get different
  // messages. `seconds` is to be used by the caller only when this returns true.
  const TTimeText read = ReadSessionTime(text, seconds);
  if (read == TTimeText::Malformed) {
    error = {"session: " + option + " must be a time (S, M:SS or H:MM:SS), not " + QuotedText(text), true};
    return false;
  }
  // The end itself is allowed: in a session of 600 s, 10:00 passes and 10:01 is refused. TooLarge
  // is tested first, so the comparison is not made on a time that could not be read.
  if (read == TTimeText::TooLarge || seconds > session.Length) {
    error = {"session: " + option + " " + QuotedText(text) + " is past the session's length " + FormatSessionTime(session.Length),
             true};
    return false;
  }
  return true;
}

// Gives 0 for text that is not one of the three rates. Render has refused other texts by then, so
// 0 there means that no --rate was given and the engine is left to use the session's rate.
uint32_t RateOf(const std::string& text) { return text == "44100" ? 44100 : text == "48000" ? 48000 : text == "96000" ? 96000 : 0; }

// Both bounds are allowed. The finite test is needed as well as the range, because a NaN compares
// false with 200 and would otherwise pass.
bool ParseGain(const std::string& text, double& gain, TCliError& error) {
  if (!ParseReal(text, gain) || !std::isfinite(gain) || std::abs(gain) > 200) {
    error = {"session: --gain must be a number of decibels from -200 to 200, not " + QuotedText(text), true};
    return false;
  }
  return true;
}

// The options of a render to FLAC, Ogg Vorbis, Opus or MP3: FLAC holds 16 or 24 bits,
// the lossy formats take no --bits, and Opus is made at 48 kHz.
bool CheckEncodedRender(TFileFormat fileFormat, TSampleFormat sampleFormat, const std::string& bitsText,
                        const std::string& rateText, TCliError& error) {
  if (fileFormat == TFileFormat::ffFlac && sampleFormat == TSampleFormat::Float32) {
    error = {"session render: FLAC holds 16- or 24-bit samples: --bits 16 or 24, not 32f", true};
    return false;
  }
  // Tests the option's text and not the sample format, since the format starts as 16 bits and
  // cannot show whether --bits was given. So --bits 16 is refused for MP3, while leaving it out is
  // accepted.
  if (IsLossy(fileFormat) && !bitsText.empty()) {
    error = {std::string("session render: --bits is for WAVE and FLAC; ") + FileFormatTitle(fileFormat) +
                 " sets its own precision (use --quality)",
             true};
    return false;
  }
  // A --rate of 48000 agrees with what Opus uses and passes. With no --rate, Render takes
  // kOpusRate by itself, whatever the session's rate.
  if (fileFormat == TFileFormat::ffOpus && !rateText.empty() && rateText != "48000") {
    error = {"session render: Opus is always 48000 Hz, not --rate " + rateText, true};
    return false;
  }
  return true;
}

// What a render's source saw: a recording's failure, and the largest sample made
// (before the encoder clips it) for the summary.
struct TRenderWatch {
  // Empty while all is well. After a failed write it is looked at before the writer's own error,
  // because the recording's failure is what stopped the writing.
  std::string Fault;
  // Linear, with 1.0 as full scale; PeakDb turns it into decibels for the summary.
  float Peak = 0;
};
// The engine's frames as the writer asks for them; stops at a recording's failure.
TPcmSource SessionSource(TSessionEngine& engine, TRenderWatch& watch) {
  // The source holds references to the engine and the watch, so both must live until the writing
  // is done.
  return [&engine, &watch](float* samples, size_t frames, uint64_t at) {
    // Frames are asked for by their place in the whole session, which is why a span made with
    // --from has the same frames as a full render.
    engine.Render(samples, at, frames);
    watch.Fault = engine.Fault();
    // Two channels make two samples a frame, hence the doubling. The peak is kept from block to
    // block, so at the end it covers the whole span.
    watch.Peak = std::max(watch.Peak, PeakMagnitude(samples, frames * 2));
    return watch.Fault.empty();
  };
}

// Renders the session from frame `first` as `layout` says and writes it encoded,
// with the progress line; the exit status.
int RenderSessionEncoded(TSessionEngine& engine, const TEncoding& encoding, const TPcmLayout& layout, uint64_t first,
                         bool dither, const std::string& file, const std::string& output) {
  // For FLAC the layout holds 16- or 24-bit samples, and for the lossy formats floats; Render sets
  // this before calling.
  TPcmEncoder encoder(layout.Format, 2, dither);
  TProgressLine progress(static_cast<double>(layout.Frames) / layout.Rate);
  TRenderWatch watch;
  const TPcmSource source = SessionSource(engine, watch);
  const TPcmProgress report = [&](uint64_t done, uint64_t total) { progress.Update(done, total, layout.Rate); };
  TCliError error;
  // WriteEncodedOutput hands the inner function the encoder's sink, and WritePcmFile fills it with
  // a WAVE stream, header included. That is why the header's size is passed along too.
  const bool written = WriteEncodedOutput(
      encoding, layout, PcmHeaderBytes(layout),
      [&](const TWaveSink& sink) { return WritePcmFile(layout, first, source, encoder, sink, report); }, output, error);
  if (!written) {
    progress.Finish();
    // A recording that failed to decode stops the render; the output is not replaced.
    if (!watch.Fault.empty()) return Report({LocatedSessionMessage(file, watch.Fault), false});
    return Report(error);
  }
  // The peak was taken from the engine's floats, before any rounding or clipping, so it can read
  // above 0 dBFS.
  progress.FinishWithSummary(static_cast<double>(layout.Frames) / layout.Rate, PeakDb(watch.Peak), encoder.Clipped());
  return ReportClipped(encoder.Clipped());
}

// Works in two passes. The arguments are all checked first, so that a mistyped option fails before
// the session is read; the times wait until after loading, because they are measured against the
// session's length.
int Render(const std::vector<std::string>& args) {
  std::string file, output, fromText, toText, rateText, gainText, formatText, qualityText, bitsText;
  bool fromGiven = false, toGiven = false;
  TSampleFormat format = TSampleFormat::Pcm16;
  bool dither = true;
  TCliError error;
  // The loop has no step of its own: OptionValue moves `i` past an option and its value, and the
  // other branches move it themselves. A new branch must do the same or return, or the loop will
  // not end.
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--no-dither") {
      dither = false;
      ++i;
    } else if (IsOption(arg, "-o") || IsOption(arg, "--output")) {
      // An argument that begins with --output is named so in messages, and the short form as -o,
      // so that an error speaks of the option the user typed.
      if (!OptionValue(args, i, arg.rfind("--output", 0) == 0 ? "--output" : "-o", output, error)) return Report(error);
    } else if (IsOption(arg, "--from")) {
      if (!OptionValue(args, i, "--from", fromText, error)) return Report(error);
      fromGiven = true;
    } else if (IsOption(arg, "--to")) {
      if (!OptionValue(args, i, "--to", toText, error)) return Report(error);
      toGiven = true;
    } else if (IsOption(arg, "--rate")) {
      if (!OptionValue(args, i, "--rate", rateText, error)) return Report(error);
      // Checked here so that RateOf, called after the session is loaded, meets no other text than
      // these three or none at all.
      if (rateText != "44100" && rateText != "48000" && rateText != "96000")
        return Report({"session render: --rate must be 44100, 48000 or 96000, not " + QuotedText(rateText), true});
    } else if (IsOption(arg, "--gain")) {
      if (!OptionValue(args, i, "--gain", gainText, error)) return Report(error);
      // This value is thrown away: the parse is here to refuse a bad gain early. The text is read
      // again once the session is loaded.
      double gain = 0;
      if (!ParseGain(gainText, gain, error)) return Report(error);
    } else if (IsOption(arg, "--format")) {
      if (!OptionValue(args, i, "--format", formatText, error)) return Report(error);
    } else if (IsOption(arg, "--quality")) {
      if (!OptionValue(args, i, "--quality", qualityText, error)) return Report(error);
    } else if (IsOption(arg, "--bits")) {
      if (!OptionValue(args, i, "--bits", value, error)) return Report(error);
      // Kept beside the parsed format so that CheckEncodedRender can tell a given --bits from the
      // default.
      bitsText = value;
      if (!ParseSampleFormat(value, format))
        return Report({"session render: --bits must be 16, 24 or 32f, not " + QuotedText(value), true});
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      // A lone - is not taken for an option and goes on to the branches for the file name.
      return Report({"session render: unknown option " + QuotedText(arg), true});
    } else if (file.empty()) {
      file = arg;
      ++i;
    } else {
      return Report({"session render: unexpected argument " + QuotedText(arg), true});
    }
  }
  if (file.empty()) return Report({"session render: no session FILE", true});
  if (output.empty()) return Report({"session render: no output file (-o OUT)", true});
  TEncoding encoding;
  // The format is settled before loading, so a name or quality that cannot be used costs no
  // reading of recordings.
  if (!ChooseOutputFormat("session render", output, formatText, "--quality", qualityText, encoding, error)) return Report(error);
  if (encoding.Format != TFileFormat::ffWave && !CheckEncodedRender(encoding.Format, format, bitsText, rateText, error))
    return Report(error);
  TSession session;
  if (!LoadSession(file, session)) return kExitUsage;
  double from = 0, to = session.Length, gain = 0;
  // The flags, not the texts, say whether a time was given, so an option with an empty value still
  // goes to SpanTime to be judged.
  if (fromGiven && !SpanTime("--from", fromText, session, from, error)) return Report(error);
  if (toGiven && !SpanTime("--to", toText, session, to, error)) return Report(error);
  // Also catches --from at the very end with no --to, since `to` is then the session's length.
  if (from >= to) return Report({"session render: --from must come before --to (and before the end)", true});
  // The result can be ignored: the same text passed this check while the arguments were read.
  if (!gainText.empty()) ParseGain(gainText, gain, error);

  TSessionEngine engine(session, encoding.Format == TFileFormat::ffOpus ? kOpusRate : RateOf(rateText));
  // Times go to the nearest frame, and `last` is the frame after the span's end. At 44100 Hz, --to
  // 10 and --from 10 both give frame 441000, so two renders split there join with no gap and no
  // frame made twice.
  const uint64_t first = std::min(engine.Frames(), static_cast<uint64_t>(std::llround(from * engine.Rate())));
  const uint64_t last = std::min(engine.Frames(), static_cast<uint64_t>(std::llround(to * engine.Rate())));
  // Different times can still round to one frame: from 0 to 0.00001 s at 44100 Hz is 0.441 of a
  // frame, which rounds to 0 at both ends.
  if (last <= first)
    return Report({"session render: the span from " + (fromGiven ? QuotedText(fromText) : FormatSessionTime(from)) + " to " +
                       (toGiven ? QuotedText(toText) : FormatSessionTime(to)) + " holds no frame at " +
                       std::to_string(engine.Rate()) + " Hz",
                   true});
  std::string why;
  if (!engine.Prepare(why)) return Report({LocatedSessionMessage(file, why), false});
  engine.SetGain(gain);
  TPcmLayout layout;
  layout.Channels = 2;
  layout.Rate = engine.Rate();
  layout.Format = format;
  layout.Frames = last - first;
  // Everything but WAVE leaves here for the encoder. Below this branch the format is the one
  // --bits chose, and the output is a plain WAVE file.
  if (encoding.Format != TFileFormat::ffWave) {
    // FLAC is made from the WAVE file's own samples; the lossy encoders take floats.
    if (IsLossy(encoding.Format)) layout.Format = TSampleFormat::Float32;
    encoding.Title = session.Title;
    return RenderSessionEncoded(engine, encoding, layout, first, dither, file, output);
  }
  TPcmEncoder encoder(layout.Format, 2, dither);
  TRenderTarget target(output, PcmHeaderBytes(layout));
  TProgressLine progress(static_cast<double>(layout.Frames) / layout.Rate);
  TRenderWatch watch;
  const TPcmSource source = SessionSource(engine, watch);
  const TPcmProgress report = [&](uint64_t done, uint64_t total) { progress.Update(done, total, layout.Rate); };
  // The order matters and each step needs the one before: the target is opened with the file's
  // full size, then filled, and committed only if every frame was written.
  const bool written = target.Open(PcmFileBytes(layout)) && WritePcmFile(layout, first, source, encoder, target.Sink(), report) &&
                       target.Commit();
  if (written) {
    progress.FinishWithSummary(static_cast<double>(layout.Frames) / layout.Rate, PeakDb(watch.Peak), encoder.Clipped());
  } else {
    progress.Finish();
    // A recording that failed to decode stops the render; the output is not replaced.
    if (!watch.Fault.empty()) return Report({LocatedSessionMessage(file, watch.Fault), false});
    // Reached when no recording failed, so the trouble lies with the output itself.
    return Report(target.Failure());
  }
  // Integer samples past full scale were cut to fit, while a float file still holds them, so the
  // two get different reports.
  return format == TSampleFormat::Float32 ? ReportPastFullScale(encoder.Clipped()) : ReportClipped(encoder.Clipped());
}

int Curve(const std::vector<std::string>& args) {
  std::string file, stepText;
  TCliError error;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (IsOption(arg, "--step")) {
      if (!OptionValue(args, i, "--step", stepText, error)) return Report(error);
    } else if (!arg.empty() && arg[0] == '-') {
      return Report({"session curve: unknown option " + QuotedText(arg), true});
    } else if (file.empty()) {
      file = arg;
      ++i;
    } else {
      return Report({"session curve: unexpected argument " + QuotedText(arg), true});
    }
  }
  if (file.empty()) return Report({"session curve: no session FILE", true});
  double step = 1;
  // A step of 0 or less would never reach the end of the session, and a NaN is caught by the
  // finite test.
  if (!stepText.empty() && (!ParseReal(stepText, step) || !std::isfinite(step) || step <= 0))
    return Report({"session curve: --step must be a number of seconds above 0, not " + QuotedText(stepText), true});
  TSession session;
  if (!LoadSession(file, session)) return kExitUsage;
  // For an hour, a step of 0.001 s makes 3.6 million rows and passes, while 0.0001 s makes 36
  // million and is refused. Rows added for bells are not counted.
  if (session.Length / step > kMostCurveRows)
    return Report({"session curve: --step " + stepText + " makes more than 10000000 rows; take a longer step", true});
  const std::vector<TSessionColumn> columns = SessionColumns(session);
  const bool bells = !session.Bells.empty();
  std::string line = "time";
  for (const TSessionColumn& column : columns) line += "," + column.Name;
  std::printf("%s%s\n", line.c_str(), bells ? ",bell" : "");
  std::vector<double> values;
  // Prints one row for time `t`; `bell` is null on the regular rows. The settings are worked out
  // afresh at `t`, so a bell's row shows their values at the bell's own time.
  const auto printRow = [&](double t, const TSessionBell* bell) {
    SessionValuesAt(session, columns, t, values);
    line = Number(t);
    for (double v : values) {
      line += ',';
      line += Number(v);
    }
    // The comma is written even when the row has no bell, so that each row has as many fields as
    // the heading.
    if (bells) {
      line += ',';
      if (bell) line += Number(bell->Level);
    }
    std::printf("%s\n", line.c_str());
  };
  TBellRows bellRows{session.Bells};
  for (uint64_t row = 0;; ++row) {
    // The time is multiplied out from the row number, not added up, so rounding errors do not grow
    // along the curve. The last row is pulled back to the end: a length of 2.5 with a step of 1
    // gives 0, 1, 2 and 2.5.
    const double t = std::min(session.Length, static_cast<double>(row) * step);
    bellRows.Before(t, t >= session.Length, [&](const TSessionBell& bell) { printRow(bell.Time, &bell); });
    printRow(t, nullptr);
    if (t >= session.Length) break;
  }
  // Rows may still sit in the buffer, so a full disk or a closed pipe may show only when they are
  // flushed.
  return std::fflush(stdout) == 0 ? kExitOk : Report({"cannot write to standard output", false});
}

// Checks the arguments, prepares the engine, then lets the sound device pull frames through a
// callback while this function waits, shows the status and watches for a signal. Clean-up follows
// one path after the loop, whether the play ended, was interrupted or lost its device.
int Play(const std::vector<std::string>& args) {
  std::string file, fromText, gainText;
  bool fromGiven = false;
  TCliError error;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (IsOption(arg, "--from")) {
      if (!OptionValue(args, i, "--from", fromText, error)) return Report(error);
      fromGiven = true;
    } else if (IsOption(arg, "--gain")) {
      if (!OptionValue(args, i, "--gain", gainText, error)) return Report(error);
      double gain = 0;
      if (!ParseGain(gainText, gain, error)) return Report(error);
    } else if (!arg.empty() && arg[0] == '-') {
      return Report({"session play: unknown option " + QuotedText(arg), true});
    } else if (file.empty()) {
      file = arg;
      ++i;
    } else {
      return Report({"session play: unexpected argument " + QuotedText(arg), true});
    }
  }
  if (file.empty()) return Report({"session play: no session FILE", true});
  TSession session;
  if (!LoadSession(file, session)) return kExitUsage;
  double from = 0, gain = 0;
  if (fromGiven && !SpanTime("--from", fromText, session, from, error)) return Report(error);
  if (!gainText.empty()) ParseGain(gainText, gain, error);
  TSessionEngine engine(session);
  std::string why;
  if (!engine.Prepare(why)) return Report({LocatedSessionMessage(file, why), false});
  engine.SetGain(gain);

  TSdlSoundOutput output;
  if (!output.Available()) return Report({"no audio output: " + output.LastError(), false});
  const uint64_t end = engine.Frames();
  // The next frame to make, moved on by the callback as the device asks for more. `start` keeps
  // the first value for the fade, the deadline and the time shown.
  uint64_t next = std::min(end, static_cast<uint64_t>(std::llround(from * engine.Rate())));
  const uint64_t start = next;
  uint64_t interruptFrames = 0;
  // The fade's length in frames, 2400 at 48000 Hz, used both for rising after --from and for
  // falling after an interrupt.
  SecondsToFrames(kInterruptFade, engine.Rate(), UINT64_MAX, interruptFrames);
  // The same samples as a 16-bit render of the session: dithered alike, frame by frame.
  TPcmEncoder encoder(TSampleFormat::Pcm16, 2, true);
  std::vector<float> block;
  // From the middle it rises from silence as an interrupt falls to it; from the start
  // the session's own fade-in begins it.
  TOutputShaper shaper(0, start > 0 ? interruptFrames : 0);
  // Set before the stream starts, so that the first samples are already shaped. The output
  // outlives the shaper, which is declared after it, so each way out from here must set the
  // pointer back to null.
  output.SetShaper(&shaper);
  TPlayStatus status(session);
  // What has been handed to the device, in seconds of the session.
  auto heard = [&] { return static_cast<double>(start + output.FramesPlayed()) / engine.Rate(); };
  const bool started = output.PlayStream(engine.Rate(), [&](int16_t* out, size_t frames) {
    // Near the end fewer frames are left than asked for: with 1000 left and 4096 asked, 1000 are
    // made. The shorter count, and then 0, tells the output that the stream is over.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, end - next));
    block.resize(n * 2);
    engine.Render(block.data(), next, n);
    // A recording that fails to decode ends the stream there.
    if (!engine.Fault().empty()) return size_t{0};
    // The frame's place in the session is passed along, which lets the dither match a render's
    // even when play starts in the middle.
    encoder.Encode(block.data(), n, next, reinterpret_cast<uint8_t*>(out));
    next += n;
    return n;
  });
  if (!started) {
    output.SetShaper(nullptr);
    return Report({"no audio output: " + output.LastError(), false});
  }

  struct sigaction action {}, oldInt {}, oldTerm {};
  action.sa_handler = OnSessionInterrupt;
  sigemptyset(&action.sa_mask);
  // The handler is dropped after its first use, so a second Ctrl-C takes the default action and
  // ends the program at once, should the fade or the draining hang.
  action.sa_flags = SA_RESETHAND;
  // The earlier handling of both signals is kept, to be put back once the play is over.
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  // A limit for a device that stops taking sound without reporting a loss. Playing the last 50 s
  // of a session gives up after 55 s of waiting.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(end - start) / engine.Rate())) + 5s;
  bool lost = false;
  status.Begin(static_cast<double>(start) / engine.Rate());
  while (output.Playing() && !gInterrupted.load() && Clock::now() < deadline) {
    // An assignment on purpose: the loss is remembered for after the loop, where it rules out the
    // fade and the draining.
    if ((lost = output.DeviceLost())) break;
    status.Update(heard());
    std::this_thread::sleep_for(10ms);
  }
  // True when sound is still playing after the loop, which covers passing the deadline as well as
  // a signal. A stream that ended by itself needs no fade.
  const bool interrupted = !lost && output.Playing();
  if (interrupted) {
    // Interrupted: out over 50 ms, heard to the end, then stopped.
    shaper.FadeOutFromNext(interruptFrames);
    // The fade is heard out once the frames played reach its end, which is unknown until the
    // shaper has placed it. The limit of 1 s keeps a stalled device from holding the program.
    const Clock::time_point limit = Clock::now() + 1s;
    while (Clock::now() < limit && output.Playing() &&
           (shaper.FadeEnd() == TOutputShaper::kNoEnd || output.FramesPlayed() < shaper.FadeEnd()))
      std::this_thread::sleep_for(2ms);
  }
  // What went to the device is heard out before it closes.
  if (!lost) output.Drain();
  // Capped at the last frame made, so the summary does not claim more of the session than the
  // engine rendered.
  status.End(std::min(heard(), static_cast<double>(next) / engine.Rate()), gInterrupted.load());
  // The output is stopped before its shaper is taken away, and the signals get their earlier
  // handling back last.
  output.Stop();
  output.SetShaper(nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  // A lost device is reported first, then another output error, then a recording's failure; the
  // first one found decides the exit status.
  if (lost) return Report({output.LastError(), false});
  if (!output.LastError().empty()) return Report({"no audio output: " + output.LastError(), false});
  if (const std::string fault = engine.Fault(); !fault.empty()) return Report({LocatedSessionMessage(file, fault), false});
  // Called before the interrupt is looked at, so the clipping warning is printed either way. An
  // interrupted play then returns 130 for Ctrl-C (128 + 2) or 143 for SIGTERM (128 + 15).
  const int clipped = ReportClipped(encoder.Clipped());
  // Interrupted, as a shell expects of a program a signal ended: a loop over sessions
  // stops at Ctrl-C.
  if (gInterrupted.load() && gInterruptSignal.load() > 0) return 128 + gInterruptSignal.load();
  return clipped;
}

}  // namespace

// ztone session convert FILE.sbg -o OUT: the programme as the session text it is read as.
int Convert(const std::vector<std::string>& args) {
  std::string file, output;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) return Report({"session convert: " + args[i] + " needs a file name", true});
      output = args[++i];
    } else if (file.empty() && (args[i] == "-" || args[i][0] != '-')) {
      file = args[i];
    } else {
      return Report({"session convert: unexpected argument " + QuotedText(args[i]), true});
    }
  }
  if (file.empty()) return Report({"session convert: no programme FILE.sbg", true});
  if (!IsSbgFileName(file)) return Report({"session convert: " + QuotedText(file) + " is not an SBaGen programme (*.sbg)", true});
  if (output.empty()) return Report({"session convert: no output file (-o OUT.zsession)", true});
  std::string folder;
  // The folder is made absolute first, because a bare name such as out.zsession has no parent path
  // of its own. Standard output has no folder, so it is left empty.
  if (output != "-") folder = std::filesystem::absolute(output).parent_path().string();
  std::string text;
  const TSessionProblems problems = ConvertSbgFile(file, {gMixFile, folder}, text);
  for (const std::string& message : problems.Messages) std::fprintf(stderr, "%s\n", message.c_str());
  // The text is written only after a conversion without problems, so a faulty programme leaves an
  // existing output file as it was.
  if (!problems.Ok()) return kExitUsage;
  return WriteTextOutput(output, text);
}

// Handles what the commands share, help and --mix, and passes on the remaining arguments in their
// order. The commands would refuse either option as unknown, so both must be taken out here.
int RunSession(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "%s", kSessionUsage);
    return kExitUsage;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s", kSessionUsage);
    return kExitOk;
  }
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    // Help wins wherever it stands after the command, and nothing is read or written.
    if (args[i] == "--help" || args[i] == "-h") {
      std::printf("%s", kSessionUsage);
      return kExitOk;
    }
    if (args[i] == "--mix") {
      if (i + 1 >= args.size()) return Report({"session: --mix needs a recording FILE", true});
      // The value is stepped over here, so a recording's name is not itself looked at as an
      // option. If --mix is given twice, the last one holds.
      gMixFile = args[++i];
      continue;
    }
    rest.push_back(args[i]);
  }
  if (!gMixFile.empty())
    for (const std::string& arg : rest)
      if (!arg.empty() && arg[0] != '-' && (arg.size() > 9 && arg.compare(arg.size() - 9, 9, ".zsession") == 0))
        return Report({"session: --mix is for SBaGen programmes (*.sbg), not " + QuotedText(arg), true});
  if (command == "check") return Check(rest);
  if (command == "render") return Render(rest);
  if (command == "play") return Play(rest);
  if (command == "curve") return Curve(rest);
  if (command == "convert") return Convert(rest);
  return Report({"session: unknown command " + QuotedText(command) + " (check, render, play, curve or convert)", true});
}
