#pragma once

// The session engine's tone layers: a tone built from a stored form (StoredForm.h)
// and looped, resampled when its image's rate is not the session's. Layers that play
// the same stored form at the same rate share one loop.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SessionControls.h"

// A tone's loop at a session's rate, interleaved stereo, and its highest sample.
struct TToneLoop {
  std::vector<float> Samples;
  double Peak = 0;
};

// The loops of one engine's tone layers, each made once per stored form and rate and
// kept for as long as a layer plays it.
class TToneLoops {
 public:
  // The loop of `layer`'s stored form at `rate`, made now unless a layer has it
  // already; nullptr with `error` when it cannot be made (not enough memory included).
  std::shared_ptr<const TToneLoop> Get(const TSessionLayer& layer, uint32_t rate, std::string& error);

 private:
  std::map<std::string, std::weak_ptr<const TToneLoop>> FMade;
};

// A tone layer that takes its loop from `loops` when prepared.
std::unique_ptr<TLayerSound> MakeToneSound(const TSessionLayer& layer, const TCurveTrack* level, uint32_t rate,
                                           std::shared_ptr<TToneLoops> loops);
