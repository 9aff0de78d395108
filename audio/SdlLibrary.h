#pragma once

// SDL2 is loaded the first time sound is needed rather than when the program starts:
// linking it (and the fifty libraries it brings) into every program that can play
// would make each start of the command-line tool several times slower, also for the
// commands that never play. Only the calls the sound output makes are looked up.

#include <SDL.h>

#include <string>

struct TSdlLibrary {
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_Quit) Quit;
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&SDL_Delay) Delay;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
  decltype(&SDL_GetNumAudioDrivers) GetNumAudioDrivers;
  decltype(&SDL_GetAudioDriver) GetAudioDriver;
  decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
  decltype(&SDL_AudioInit) AudioInit;
  decltype(&SDL_AudioQuit) AudioQuit;
};

// The loaded library, or nullptr with `error` saying why it cannot be had. Loaded
// once per process and kept until the process ends.
const TSdlLibrary* LoadSdlLibrary(std::string& error);
