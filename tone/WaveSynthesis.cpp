// Placeholder until the synthesis lands: a silent image of the right size.
#include <cstring>
#include <new>

#include "SoundOutput.h"
#include "ZTone.h"

void BuildWaveHeader(bool stereo, bool sixteenBit, bool highRate, int32_t count, TWaveHeader& h) {
  uint16_t channels = stereo ? 2 : 1;
  uint16_t bits = sixteenBit ? 16 : 8;
  uint32_t rate = highRate ? 96000 : 44100;
  std::memcpy(h.RiffId, "RIFF", 4);
  h.RiffSize = static_cast<uint32_t>(count) + 36;
  std::memcpy(h.WaveId, "WAVE", 4);
  std::memcpy(h.FmtId, "fmt ", 4);
  h.FmtSize = 16;
  h.FormatTag = 1;
  h.Channels = channels;
  h.SamplesPerSec = rate;
  h.AvgBytesPerSec = channels * rate * (bits / 8);
  h.BlockAlign = static_cast<uint16_t>((bits / 8) * channels);
  h.BitsPerSample = bits;
  std::memcpy(h.DataId, "data", 4);
  h.DataSize = static_cast<uint32_t>(count);
}

bool TZTone::GenerateWave(bool shape) {
  int32_t s = FResolution == tg16Bit ? 2 : 1;
  int32_t n = s * FDuration * (FQuality == tgHiQ ? 960 : 441) / 10;
  if (FStereo) n *= 2;
  TWaveHeader header;
  BuildWaveHeader(FStereo, FResolution == tg16Bit, FQuality == tgHiQ, n, header);
  CurrentSoundOutput().Stop();
  ReleaseImage();
  FDataBuffer = new (std::nothrow) uint8_t[n + 44 + 32];
  if (!FDataBuffer) return false;
  FDataSize = n + 44 + 32;
  std::memset(FDataBuffer, FResolution == tg16Bit ? 0 : 0x80, FDataSize);
  std::memcpy(FDataBuffer, &header, 44);
  FEnvelopeChanged = true;
  FWaveChanged = false;
  FEnvelopeApplied = false;
  if (shape) ApplyEnvelope(FDataBuffer + 44, n, FStereo);
  return true;
}
