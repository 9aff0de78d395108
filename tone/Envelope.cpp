// Placeholder until the envelope lands.
#include "ZTone.h"

void TZTone::ApplyEnvelope(uint8_t*, int32_t, bool) {
  FEnvelopeChanged = false;
  FWaveChanged = false;
  FEnvelopeApplied = true;
}
