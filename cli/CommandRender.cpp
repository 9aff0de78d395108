/*
 * Turns the command line into a tone and writes its sound by one of three routes. A plain image at
 * 0 dB without --seconds is generated straight into the output; with an envelope or a gain the
 * image is built in memory, copied, scaled and written whole; with --seconds the built image is
 * repeated and shaped while it is written. Each route ends in WriteEncodedOutput for a format
 * other than WAVE, or else in a TRenderTarget. Options, format and settings are checked before any
 * sound is made.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "EncodedOutput.h"
#include "QuotedText.h"
#include "LongWave.h"
#include "OutputFile.h"
#include "OutputShaping.h"
#include "RenderTarget.h"
#include "Settings.h"

namespace {

const char kRenderUsage[] =
    "Usage: ztone render [SETTINGS] [--envelope] [--seconds S [--fade-in S] [--fade-out S]] [--gain DB]\n"
    "                    [--format F] [--encode-quality Q] -o FILE\n"
    "Builds the tone and writes it to FILE (-o FILE, -o=FILE or --output FILE; - for\n"
    "standard output) as a WAVE file, or by FILE's extension as FLAC (.flac), Ogg\n"
    "Vorbis (.ogg), Opus (.opus, resampled to 48 kHz) or MP3 (.mp3); --format wav,\n"
    "flac, ogg, opus or mp3 chooses whatever FILE is called, --encode-quality Q sets\n"
    "the encoder's quality as --quality does for 'ztone session render' (here\n"
    "--quality is the tone's hi or lo). With --envelope the sound is shaped by the\n"
    "attack, hold, decay, sustain and release settings; without it, it is written plain.\n"
    "Without --seconds the file is the tone's image as it is built (--duration long).\n"
    "  --seconds S   a file S seconds long (rounded to the nearest frame): the image's\n"
    "                sound repeated without a gap and cut there, written as it is made,\n"
    "                so any length takes little memory; past 4 GiB of data the file is\n"
    "                RF64 (EBU Tech 3306), as session renders are. An image that does\n"
    "                not join its own start smoothly clicks at each repeat: a warning\n"
    "                names a --duration whose tones complete whole cycles\n"
    "  --fade-in S   with --seconds: rise from silence over the first S seconds\n"
    "  --fade-out S  with --seconds: fall to silence over the last S seconds; the last\n"
    "                sample is 0 (both raised-cosine)\n"
    "  --gain DB     raise or lower the samples by DB decibels; samples pushed past full\n"
    "                scale are clipped and counted in a warning\n\n";

// A long file repeats the image: one that does not meet its own start smoothly clicks
// at every repeat, and says so with a length that would.
void WarnOfRoughJoin(const TZTone& tone, const TPcmLayout& layout, bool envelope) {
  const uint64_t frameBytes = layout.Channels * BytesPerSample(layout.Format);
  // Takes off the 44-byte header and the 32 trailing bytes. For 16-bit stereo, 176476 bytes leave
  // 176400, which at 4 bytes a frame is 44100 frames.
  const uint64_t imageFrames = (static_cast<uint64_t>(tone.DataSize()) - 44 - 32) / frameBytes;
  if (layout.Frames <= imageFrames) return;   // no repeat
  const TJoinStep join = JoinStep(tone);
  if (join.Smooth()) return;
  const int duration = tone.Duration();
  char rate[48];
  // A 250 ms image gives "4 a second", a 2500 ms one "one every 2.5 s".
  if (duration <= 1000)
    std::snprintf(rate, sizeof rate, "%.3g a second", 1000.0 / duration);
  else
    std::snprintf(rate, sizeof rate, "one every %.3g s", duration / 1000.0);
  const double percent = join.Join * 100;
  // 0 means that no length fits. The present duration coming back means that the tones already
  // fit, so with an envelope the step is put down to the envelope.
  const int joining = JoiningDuration(tone);
  std::string remedy;
  if (joining == 0)
    remedy = "no --duration from 10 to 32767 ms makes one whose tones complete whole cycles";
  else if (joining != duration)
    remedy = "--duration " + std::to_string(joining) + " makes one that does";
  else if (envelope)
    remedy = "its tones complete whole cycles, but the envelope does not end where it starts (give it a --release)";
  else
    remedy = "its tones complete whole cycles already";
  // Goes to stderr because -o - sends the file itself to standard output. The step has one decimal
  // below 10 per cent: 0.034 prints as 3.4, 0.25 as 25.
  std::fprintf(stderr,
               "ztone: warning: the %d ms image does not join smoothly (a step of %.*f %% of full scale at each "
               "repeat, %s); %s\n",
               duration, percent < 10 ? 1 : 0, percent, rate, remedy.c_str());
}

// The layout of a tone's image of `size` bytes (a 44-byte header, the frames, 32
// trailing bytes).
TPcmLayout ImageLayout(const TZTone& tone, uint64_t size) {
  TPcmLayout layout;
  // Asked for 0 frames just to get the channels and sample format; the real count is filled in
  // below.
  LongWaveLayout(tone, 0, layout);
  const uint64_t frameBytes = layout.Channels * BytesPerSample(layout.Format);
  // The division drops an incomplete last frame: 7 data bytes at 4 bytes a frame count as 1 frame.
  layout.Frames = (size - sizeof(TWaveHeader) - 32) / frameBytes;
  return layout;
}

}  // namespace

int RunRender(const std::vector<std::string>& args) {
  TSettings settings;
  std::string output;
  bool envelope = false;
  // Records that --seconds was given, whatever its value, so --seconds 0 still takes the streamed
  // route instead of writing the whole image.
  bool streamed = false;
  double seconds = 0;
  TShapingOptions shaping;
  std::string secondsText, formatText, qualityText;
  TCliError error;
  // The header has no increment: plain flags step i themselves, and options with a value rely on
  // the helper, which gets i, to move past what it took.
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kRenderUsage, SettingsHelp());
      return kExitOk;
    }
    if (arg == "--envelope") {
      envelope = true;
      ++i;
      continue;
    }
    if (IsOption(arg, "-o") || IsOption(arg, "--output")) {
      if (!OptionValue(args, i, arg.rfind("--output", 0) == 0 ? "--output" : "-o", output, error))
        return Report(error);
      continue;
    }
    if (IsOption(arg, "--format")) {
      if (!OptionValue(args, i, "--format", formatText, error)) return Report(error);
      continue;
    }
    if (IsOption(arg, "--encode-quality")) {
      if (!OptionValue(args, i, "--encode-quality", qualityText, error)) return Report(error);
      continue;
    }
    if (IsOption(arg, "--seconds")) {
      if (!OptionValue(args, i, "--seconds", secondsText, error)) return Report(error);
      // The finite test is needed beside the sign test, since a NaN is not less than 0 and would
      // pass that one.
      if (!ParseReal(secondsText, seconds) || !std::isfinite(seconds) || seconds < 0)
        return Report({"render: --seconds must be a number of seconds of 0 or more, not " + QuotedText(secondsText), true});
      streamed = true;
      continue;
    }
    // The break leaves just this switch, so an argument that is no shaping option is offered to
    // TakeSetting next; continue goes on with the loop.
    switch (TakeShapingOption(args, i, "render", shaping, error)) {
      case TTaken::Setting: continue;
      case TTaken::Error: return Report(error);
      case TTaken::NotASetting: break;
    }
    switch (TakeSetting(args, i, settings, error)) {
      case TTaken::Setting: continue;
      case TTaken::Error: return Report(error);
      case TTaken::NotASetting:
        if (arg.empty() || arg[0] != '-') return Report({"render: unexpected argument " + QuotedText(arg), true});
        return Report({"render: unknown option " + QuotedText(arg), true});
    }
  }
  if (output.empty()) return Report({"render: no output file (-o FILE)", true});
  // The in-memory route below also depends on this: it walks the samples as if there were one
  // channel, so in stereo a fade would run by samples instead of frames.
  if (shaping.Faded && !streamed)
    return Report({"render: --fade-in and --fade-out shape a file of a given length: add --seconds S", true});

  TEncoding encoding;
  if (!ChooseOutputFormat("render", output, formatText, "--encode-quality", qualityText, encoding, error)) return Report(error);
  const bool encoded = encoding.Format != TFileFormat::ffWave;

  TZTone tone;
  if (!settings.Apply(tone, error)) return Report(error);

  // Without an envelope or gain no sample has to be changed after mixing, so the image need not be
  // held in memory. PlainImageSize gives the size before any sample exists.
  if (!streamed && !envelope && shaping.Gain == 0) {
    if (encoded)
      return WriteEncodedOutput(encoding, ImageLayout(tone, PlainImageSize(tone)), sizeof(TWaveHeader),
                                [&tone](const TWaveSink& sink) { return StreamPlainImage(tone, sink); }, output, error)
                 ? kExitOk
                 : Report(error);
    TRenderTarget target(output, sizeof(TWaveHeader));
    // The plain image, mixed into a small buffer a run at a time and written as it
    // comes: no fresh memory the size of the image to touch page by page.
    if (!target.Open(PlainImageSize(tone)) || !StreamPlainImage(tone, target.Sink()) || !target.Commit())
      return Report(target.Failure());
    // No shaper ran on this route, so there are no clipped samples to report.
    return kExitOk;
  }

  // Both calls leave the image in the tone's buffer, which the two routes below read. A failure
  // returns before any output is opened.
  if (!(envelope ? tone.PrepareMod() : tone.Prepare()))
    return Report({"cannot build the sound: not enough memory", false});
  // Must match the rate the image was built at, because fades and length are counted in frames:
  // 0.5 s is 22050 frames at 44100 and 48000 at 96000.
  const uint32_t rate = tone.Quality() == tgHiQ ? 96000 : 44100;
  uint64_t fadeInFrames = 0, fadeOutFrames = 0;
  SecondsToFrames(shaping.FadeIn, rate, UINT64_MAX, fadeInFrames);
  SecondsToFrames(shaping.FadeOut, rate, UINT64_MAX, fadeOutFrames);
  TOutputShaper shaper(shaping.Gain, fadeInFrames);

  if (!streamed) {
    // The image as built, its samples through the gain.
    const uint8_t* image = tone.GetDataBuffer();
    const size_t size = static_cast<size_t>(tone.DataSize());
    std::vector<uint8_t> copy;
    try {
      // The gain is applied to a copy, leaving the tone's own image as built. This second buffer
      // is as large as the image, so it can run out of memory on its own.
      copy.assign(image, image + size);
    } catch (const std::bad_alloc&) {
      return Report({"cannot build the sound: not enough memory", false});
    }
    // Every sample that starts in the data, the last one perhaps reaching into the
    // trailing bytes; the gain is the same for each, so they are taken one by one.
    const bool sixteenBit = tone.Resolution() == tg16Bit;
    const size_t n = size - 44 - 32;
    // With n = 5 in 16-bit, (5 + 1) / 2 = 3 samples start at bytes 0, 2 and 4; the last one ends
    // in the first trailing byte, still inside the copy.
    shaper.Apply(copy.data() + 44, sixteenBit ? (n + 1) / 2 : n, 0, sixteenBit, 1);
    if (encoded)
      return WriteEncodedOutput(encoding, ImageLayout(tone, size), sizeof(TWaveHeader),
                                [&copy](const TWaveSink& sink) { return sink(copy.data(), copy.size()); }, output, error)
                 ? ReportClipped(shaper.Clipped())
                 : Report(error);
    TRenderTarget target(output, sizeof(TWaveHeader));
    // The chain stops at the first failure, so Commit is reached only when opening and writing
    // have both succeeded.
    if (!target.Open(size) || !target.Write(copy.data(), size) || !target.Commit()) return Report(target.Failure());
    return ReportClipped(shaper.Clipped());
  }

  uint64_t frames = 0;
  TPcmLayout layout;
  std::string why;
  if (!SecondsToFrames(seconds, rate, UINT64_MAX, frames) || !LongWaveLayout(tone, frames, layout, &why)) {
    // If the seconds did not fit a frame count, LongWaveLayout was skipped above and why is still
    // empty. Asking again with the largest count is meant to fill it for the message.
    LongWaveLayout(tone, UINT64_MAX, layout, &why);
    return Report({"render: --seconds " + QuotedText(secondsText) + " is too long: " + why + "; ask for fewer seconds",
                   true});
  }
  // Counted back from the end of the file: 10 s at 44100 with a 2 s fade passes 441000 and 88200,
  // so the fall starts at frame 352800.
  if (fadeOutFrames > 0) shaper.SetFadeOut(frames, fadeOutFrames);
  // Only warns: the file is still written and the exit code does not change.
  WarnOfRoughJoin(tone, layout, envelope);
  if (encoded)
    return WriteEncodedOutput(encoding, layout, PcmHeaderBytes(layout),
                              [&](const TWaveSink& sink) { return WriteLongWave(tone, layout, &shaper, sink); }, output,
                              error)
               ? ReportClipped(shaper.Clipped())
               : Report(error);
  // The header length comes from the layout, not from sizeof(TWaveHeader), because a long file may
  // be RF64.
  TRenderTarget target(output, PcmHeaderBytes(layout));
  if (!target.Open(PcmFileBytes(layout)) || !WriteLongWave(tone, layout, &shaper, target.Sink()) || !target.Commit())
    return Report(target.Failure());
  // Read after the write, since on this route the samples pass through the shaper while they are
  // written and the count is not complete sooner.
  return ReportClipped(shaper.Clipped());
}
