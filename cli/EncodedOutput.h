#pragma once

// Choosing an output file's format (by its extension, or --format) and its encoder's
// quality (--quality), and writing an encoded file: the commands that write sound
// (render, session render) share them.

#include <cstdint>
#include <functional>
#include <string>

#include "EncodedWriter.h"
#include "LongWave.h"
#include "Settings.h"

// Bytes at the start of an encoded file that are written last where the file is
// written in place (its stream information and tags), so an interrupted file is
// visibly incomplete.
inline constexpr size_t kEncodedHeaderHold = 4096;

// The format of `output`: `formatText` when given ("wav", "flac", "ogg", "opus" or
// "mp3"), else the name's extension (.wav, .flac, .ogg, .opus, .mp3 in any case), else
// WAVE (standard output, devices, any other name) -- except for the extensions of
// other sound formats (.aiff, .m4a, .aac...), refused since they would not hold what
// they say. `qualityText`, when not empty, is read for that format as the option
// `qualityOption` (--quality, or --encode-quality where --quality is a tone's).
// False with `error` (a usage error beginning with `command`).
bool ChooseOutputFormat(const std::string& command, const std::string& output, const std::string& formatText,
                        const std::string& qualityOption, const std::string& qualityText, TEncoding& encoding,
                        TCliError& error);

// Writes to `output` (a name, or - for standard output) the encoded form of the WAVE
// file that `writeWave` gives its sink: of `layout`, its samples after `headerBytes`
// bytes. False with `error` saying what failed; the old file is then as it was.
bool WriteEncodedOutput(const TEncoding& encoding, const TPcmLayout& layout, size_t headerBytes,
                        const std::function<bool(const TWaveSink&)>& writeWave, const std::string& output,
                        TCliError& error);
