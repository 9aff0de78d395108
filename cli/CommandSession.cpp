// ztone session: check, render, play and plot timed programmes of beats, pulses,
// noise and tones.

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "OutputShaping.h"
#include "PcmWriter.h"
#include "ProgressLine.h"
#include "QuotedText.h"
#include "RenderTarget.h"
#include "SdlSoundOutput.h"
#include "SessionCurve.h"
#include "SessionEngine.h"
#include "SessionFile.h"
#include "Settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kSessionUsage[] =
    "Usage: ztone session check  FILE\n"
    "       ztone session render FILE -o OUT [--from TIME] [--to TIME] [--bits 16|24|32f] [--rate HZ]\n"
    "                                        [--gain DB] [--no-dither]\n"
    "       ztone session play   FILE [--from TIME] [--gain DB]\n"
    "       ztone session curve  FILE [--step SECONDS]\n"
    "A session file (*.zsession) is a timed programme of layers (binaural, monaural and\n"
    "isochronic beats, noise, tones) whose settings glide or step from time to time.\n"
    "  check    read the file and print its title, length, rate, layers, every setting's\n"
    "           keyframes and the worst-case peak (the sum of the layers' peaks)\n"
    "  render   write it as a WAVE file (OUT - for standard output; RF64 past 4 GiB);\n"
    "           a progress line shows on a terminal\n"
    "  play     play it from --from until its end; Ctrl-C fades out over 50 ms\n"
    "  curve    print CSV for a spreadsheet or gnuplot: time, then every numeric\n"
    "           setting as LAYER.KEY, and pace, one row per step (default 1 s)\n"
    "Options:\n"
    "  --from TIME, --to TIME  the span to make (S, M:SS or H:MM:SS); the frames are\n"
    "                          the same as those of the whole session\n"
    "  --bits 16|24|32f        the sample format (default 16, dithered)\n"
    "  --rate HZ               44100, 48000 or 96000 (default: the session's rate)\n"
    "  --gain DB               raise or lower the mix; clipped samples are counted in a\n"
    "                          warning\n"
    "  --no-dither             16-bit samples by plain rounding\n"
    "  --step SECONDS          the time between rows of the curve\n"
    "A file with problems prints each as FILE:LINE: message and exits with 2.\n";

// The fade-out of an interrupted play.
constexpr double kInterruptFade = 0.05;
// The most rows a curve prints.
constexpr double kMostCurveRows = 1e7;

std::atomic<bool> gInterrupted{false};
extern "C" void OnSessionInterrupt(int) { gInterrupted.store(true); }

// Reads the session, printing every problem; false when there was one.
bool LoadSession(const std::string& file, TSession& session) {
  const TSessionProblems problems = ReadSessionFile(file, session);
  for (const std::string& message : problems.Messages) std::fprintf(stderr, "%s\n", message.c_str());
  return problems.Ok();
}

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string ValueText(const TSessionSetting& setting, double value) {
  if (setting.Key == "colour") return NoiseColourName(static_cast<TNoiseColour>(static_cast<int>(value)));
  if (setting.Key == "level") return value <= kSessionOffDb ? "off" : Number(value) + " dB";
  if (setting.Key == "carrier" || setting.Key == "beat" || setting.Key == "pulse") return Number(value) + " Hz";
  return Number(value);
}

double PeakDb(double peak) { return peak > 0 ? 20 * std::log10(peak) : -INFINITY; }

int Check(const std::vector<std::string>& args) {
  if (args.size() != 1) return Report({"session check takes one FILE (see 'ztone session --help')", true});
  TSession session;
  if (!LoadSession(args[0], session)) return kExitUsage;
  TSessionEngine engine(session);
  std::string error;
  if (!engine.Prepare(error)) return Report({args[0] + ": " + error, false});
  // What the file wrote is quoted as in messages, so that no control character in
  // it reaches the terminal.
  std::printf("title: %s\n", QuotedText(session.Title).c_str());
  std::printf("length: %s\n", FormatSessionTime(session.Length).c_str());
  std::printf("rate: %u Hz\n", session.Rate);
  std::printf("fade-in: %s s\nfade-out: %s s\n", Number(session.FadeIn).c_str(), Number(session.FadeOut).c_str());
  std::printf("pace: %s\n", session.HasPace ? Number(session.Find(-1, "pace")->Keyframes[0].Value).c_str() : "none");
  std::printf("layers:\n");
  for (size_t l = 0; l < session.Layers.size(); ++l) {
    const TSessionLayer& layer = session.Layers[l];
    std::printf("  %s: %s", layer.Name.c_str(), SessionKindName(layer.Kind));
    if (layer.Kind == skTone) std::printf(" file %s", QuotedText(layer.ToneFile).c_str());
    std::printf("\n");
  }
  std::printf("keyframes:\n");
  for (const TSessionSetting& setting : session.Settings) {
    std::printf("  %s:", setting.Name.c_str());
    for (size_t k = 0; k < setting.Keyframes.size(); ++k) {
      const TSessionKeyframe& key = setting.Keyframes[k];
      std::printf("%s %s %s%s", k ? "," : "", FormatSessionTime(key.Time).c_str(), ValueText(setting, key.Value).c_str(),
                  k > 0 && key.Step ? " (step)" : "");
    }
    std::printf("\n");
  }
  const double peak = PeakDb(engine.PeakBound());
  std::printf("worst-case peak: %.1f dBFS%s\n", std::isfinite(peak) ? peak : -999.0,
              peak > 0 ? " (samples past full scale will be clipped)" : "");
  return kExitOk;
}

// Reads --from or --to as a time within the session.
bool SpanTime(const std::string& option, const std::string& text, const TSession& session, double& seconds, TCliError& error) {
  const TTimeText read = ReadSessionTime(text, seconds);
  if (read == TTimeText::Malformed) {
    error = {"session: " + option + " must be a time (S, M:SS or H:MM:SS), not " + QuotedText(text), true};
    return false;
  }
  if (read == TTimeText::TooLarge || seconds > session.Length) {
    error = {"session: " + option + " " + QuotedText(text) + " is past the session's length " + FormatSessionTime(session.Length),
             true};
    return false;
  }
  return true;
}

uint32_t RateOf(const std::string& text) { return text == "44100" ? 44100 : text == "48000" ? 48000 : text == "96000" ? 96000 : 0; }

bool ParseGain(const std::string& text, double& gain, TCliError& error) {
  if (!ParseReal(text, gain) || !std::isfinite(gain) || std::abs(gain) > 200) {
    error = {"session: --gain must be a number of decibels from -200 to 200, not " + QuotedText(text), true};
    return false;
  }
  return true;
}

int Render(const std::vector<std::string>& args) {
  std::string file, output, fromText, toText, rateText, gainText;
  bool fromGiven = false, toGiven = false;
  TSampleFormat format = TSampleFormat::Pcm16;
  bool dither = true;
  TCliError error;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--no-dither") {
      dither = false;
      ++i;
    } else if (IsOption(arg, "-o") || IsOption(arg, "--output")) {
      if (!OptionValue(args, i, arg.rfind("--output", 0) == 0 ? "--output" : "-o", output, error)) return Report(error);
    } else if (IsOption(arg, "--from")) {
      if (!OptionValue(args, i, "--from", fromText, error)) return Report(error);
      fromGiven = true;
    } else if (IsOption(arg, "--to")) {
      if (!OptionValue(args, i, "--to", toText, error)) return Report(error);
      toGiven = true;
    } else if (IsOption(arg, "--rate")) {
      if (!OptionValue(args, i, "--rate", rateText, error)) return Report(error);
      if (rateText != "44100" && rateText != "48000" && rateText != "96000")
        return Report({"session render: --rate must be 44100, 48000 or 96000, not " + QuotedText(rateText), true});
    } else if (IsOption(arg, "--gain")) {
      if (!OptionValue(args, i, "--gain", gainText, error)) return Report(error);
      double gain = 0;
      if (!ParseGain(gainText, gain, error)) return Report(error);
    } else if (IsOption(arg, "--bits")) {
      if (!OptionValue(args, i, "--bits", value, error)) return Report(error);
      if (!ParseSampleFormat(value, format))
        return Report({"session render: --bits must be 16, 24 or 32f, not " + QuotedText(value), true});
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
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
  TSession session;
  if (!LoadSession(file, session)) return kExitUsage;
  double from = 0, to = session.Length, gain = 0;
  if (fromGiven && !SpanTime("--from", fromText, session, from, error)) return Report(error);
  if (toGiven && !SpanTime("--to", toText, session, to, error)) return Report(error);
  if (from >= to) return Report({"session render: --from must come before --to (and before the end)", true});
  if (!gainText.empty()) ParseGain(gainText, gain, error);

  TSessionEngine engine(session, RateOf(rateText));
  const uint64_t first = std::min(engine.Frames(), static_cast<uint64_t>(std::llround(from * engine.Rate())));
  const uint64_t last = std::min(engine.Frames(), static_cast<uint64_t>(std::llround(to * engine.Rate())));
  if (last <= first)
    return Report({"session render: the span from " + (fromGiven ? QuotedText(fromText) : FormatSessionTime(from)) + " to " +
                       (toGiven ? QuotedText(toText) : FormatSessionTime(to)) + " holds no frame at " +
                       std::to_string(engine.Rate()) + " Hz",
                   true});
  std::string why;
  if (!engine.Prepare(why)) return Report({file + ": " + why, false});
  engine.SetGain(gain);
  TPcmLayout layout;
  layout.Channels = 2;
  layout.Rate = engine.Rate();
  layout.Format = format;
  layout.Frames = last - first;
  TPcmEncoder encoder(format, 2, dither);
  TRenderTarget target(output, PcmHeaderBytes(layout));
  TProgressLine progress(static_cast<double>(layout.Frames) / layout.Rate);
  const TPcmSource source = [&engine](float* samples, size_t frames, uint64_t at) {
    engine.Render(samples, at, frames);
    return true;
  };
  const TPcmProgress report = [&](uint64_t done, uint64_t total) { progress.Update(done, total, layout.Rate); };
  const bool written = target.Open(PcmFileBytes(layout)) && WritePcmFile(layout, first, source, encoder, target.Sink(), report) &&
                       target.Commit();
  progress.Finish();
  if (!written) return Report(target.Failure());
  return ReportClipped(encoder.Clipped());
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
  if (!stepText.empty() && (!ParseReal(stepText, step) || !std::isfinite(step) || step <= 0))
    return Report({"session curve: --step must be a number of seconds above 0, not " + QuotedText(stepText), true});
  TSession session;
  if (!LoadSession(file, session)) return kExitUsage;
  if (session.Length / step > kMostCurveRows)
    return Report({"session curve: --step " + stepText + " makes more than 10000000 rows; take a longer step", true});
  const std::vector<TSessionColumn> columns = SessionColumns(session);
  std::string line = "time";
  for (const TSessionColumn& column : columns) line += "," + column.Name;
  std::printf("%s\n", line.c_str());
  std::vector<double> values;
  for (uint64_t row = 0;; ++row) {
    const double t = std::min(session.Length, static_cast<double>(row) * step);
    SessionValuesAt(session, columns, t, values);
    line = Number(t);
    for (double v : values) {
      line += ',';
      line += Number(v);
    }
    std::printf("%s\n", line.c_str());
    if (t >= session.Length) break;
  }
  return std::fflush(stdout) == 0 ? kExitOk : Report({"cannot write to standard output", false});
}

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
  if (!engine.Prepare(why)) return Report({file + ": " + why, false});
  engine.SetGain(gain);

  TSdlSoundOutput output;
  if (!output.Available()) return Report({"no audio output: " + output.LastError(), false});
  const uint64_t end = engine.Frames();
  uint64_t next = std::min(end, static_cast<uint64_t>(std::llround(from * engine.Rate())));
  const uint64_t start = next;
  uint64_t interruptFrames = 0;
  SecondsToFrames(kInterruptFade, engine.Rate(), UINT64_MAX, interruptFrames);
  // The same samples as a 16-bit render of the session: dithered alike, frame by frame.
  TPcmEncoder encoder(TSampleFormat::Pcm16, 2, true);
  std::vector<float> block;
  TOutputShaper shaper(0, 0);
  output.SetShaper(&shaper);
  const bool started = output.PlayStream(engine.Rate(), [&](int16_t* out, size_t frames) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, end - next));
    block.resize(n * 2);
    engine.Render(block.data(), next, n);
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
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(end - start) / engine.Rate())) + 5s;
  bool lost = false;
  while (output.Playing() && !gInterrupted.load() && Clock::now() < deadline) {
    if ((lost = output.DeviceLost())) break;
    std::this_thread::sleep_for(10ms);
  }
  if (!lost && output.Playing()) {
    // Interrupted: out over 50 ms, heard to the end, then stopped.
    shaper.FadeOutFromNext(interruptFrames);
    const Clock::time_point limit = Clock::now() + 1s;
    while (Clock::now() < limit && output.Playing() &&
           (shaper.FadeEnd() == TOutputShaper::kNoEnd || output.FramesPlayed() < shaper.FadeEnd()))
      std::this_thread::sleep_for(2ms);
  }
  // What went to the device is heard out before it closes.
  if (!lost) output.Drain();
  output.Stop();
  output.SetShaper(nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  if (lost) return Report({output.LastError(), false});
  if (!output.LastError().empty()) return Report({"no audio output: " + output.LastError(), false});
  return ReportClipped(encoder.Clipped());
}

}  // namespace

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
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const std::string& arg : rest)
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kSessionUsage);
      return kExitOk;
    }
  if (command == "check") return Check(rest);
  if (command == "render") return Render(rest);
  if (command == "play") return Play(rest);
  if (command == "curve") return Curve(rest);
  return Report({"session: unknown command " + QuotedText(command) + " (check, render, play or curve)", true});
}
