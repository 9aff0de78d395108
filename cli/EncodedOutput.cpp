/*
 * Settles which sound format a render writes and carries the WAVE stream through an encoder into
 * the output. ChooseOutputFormat fills a TEncoding from the options and the output's name, and
 * WriteEncodedOutput then uses it. Each returns false with `error` filled in when it fails.
 */
#include "EncodedOutput.h"

#include <cctype>

#include "QuotedText.h"
#include "RenderTarget.h"

namespace {

// Sound formats this tool does not write: a name ending so is refused rather than
// given a WAVE file.
const char* const kOtherSoundExtensions[] = {"aif", "aiff", "aifc", "au", "snd", "caf", "m4a", "m4b", "aac", "mp4",
                                             "wma", "oga", "spx", "mp2", "mpc", "ape", "wv", "ac3", "w64", "rf64"};

// The text after the last dot, in lower case and without the dot: Take.AIFF gives aiff. A dot in a
// folder's name does not count, so mix.v2/take gives nothing.
std::string Extension(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = name.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

bool ChooseOutputFormat(const std::string& command, const std::string& output, const std::string& formatText,
                        const std::string& qualityOption, const std::string& qualityText, TEncoding& encoding,
                        TCliError& error) {
  TFileFormat format = TFileFormat::ffWave;
  // A given --format wins, and the name is then not looked at, so even a name ending in .aiff is
  // accepted.
  if (!formatText.empty()) {
    if (!ParseFileFormat(formatText, format)) {
      error = {command + ": --format must be wav, flac, ogg, opus or mp3, not " + QuotedText(formatText), true};
      return false;
    }
  } else if (output != "-" && !FileFormatOfName(output, format)) {
    const std::string extension = Extension(output);
    for (const char* other : kOtherSoundExtensions)
      if (extension == other) {
        error = {command + ": cannot write ." + extension + " files (" + QuotedText(output) +
                     "): name the file .wav, .flac, .ogg, .opus or .mp3, or give --format",
                 true};
        return false;
      }
    // A name with no known ending, or none at all, becomes a WAVE file.
    format = TFileFormat::ffWave;
  }
  encoding.Format = format;
  encoding.Quality = DefaultQuality(format);
  if (!qualityText.empty()) {
    std::string why;
    if (!ParseQuality(format, qualityText, encoding.Quality, why)) {
      error = {command + ": " + qualityOption + " " + why, true};
      return false;
    }
  }
  return true;
}

bool WriteEncodedOutput(const TEncoding& encoding, const TPcmLayout& layout, size_t headerBytes,
                        const std::function<bool(const TWaveSink&)>& writeWave, const std::string& output,
                        TCliError& error) {
  TEncodedWriter writer(encoding, layout, headerBytes);
  std::string why;
  if (!writer.Begin(why)) {
    error = {why, false};
    return false;
  }
  // The WAVE file's frames are encoded as they come; a failure of the encoder shows
  // in Finish, which also gives the file to the target only once it is whole.
  writeWave(writer.Sink());
  // Made after the frames have gone through the encoder; Finish opens it with the encoded size,
  // known by then.
  TRenderTarget target(output, kEncodedHeaderHold);
  const bool written =
      writer.Finish([&target](uint64_t size) { return target.Open(size); }, target.Sink(), why) && target.Commit();
  if (written) return true;
  // A reason in `why` comes from the encoder. If it is empty, the target failed and has its own
  // account.
  if (!why.empty())
    error = {"cannot write " + (output == "-" ? std::string("standard output") : QuotedText(output)) + ": " + why, false};
  else
    error = target.Failure();
  return false;
}
