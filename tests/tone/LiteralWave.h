#pragma once

// The wave image and the envelope straight from their definition, slow and obvious:
// one frame at a time, one long double sine per sample and component, the noise
// generator written out here again. The fast synthesis must give the same bytes.

#include <cstdint>
#include <vector>

#include "ZTone.h"

// The whole image (header, data, 32 trailing bytes) for the settings of `tone`,
// shaped with the envelope when `shape` is true.
std::vector<uint8_t> LiteralImage(const TZTone& tone, bool shape);

// Shapes `n` data bytes at `data` in place with the envelope settings of `tone`;
// the buffer must reach at least 3 frames past the data.
void LiteralEnvelope(const TZTone& tone, uint8_t* data, int32_t n, bool stereo);
