// Placeholder until note names land.
#include "ZTone.h"

int32_t NoteToFrequency(std::string_view, int32_t&) { return 0; }
int32_t TZTone::SetNote(std::string_view) { return 0; }
float TZTone::SetAMNote(int, std::string_view) { return 0; }
