#pragma once

// The session engine's tone layers: a tone built from a stored form (StoredForm.h)
// and looped, resampled when its image's rate is not the session's.

#include <memory>

#include "SessionControls.h"

std::unique_ptr<TLayerSound> MakeToneSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate);
