/*
 * Loads SDL2 with dlopen and fills a table of function pointers through dlsym, once per process.
 * The first caller does the work inside call_once while others arriving meanwhile wait, and each
 * then reads the same stored outcome. A failure is kept as well: later calls return the first
 * message without trying again.
 */
#include "SdlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// TFunction is deduced from the table's field, so the untyped symbol address takes that SDL
// function's declared signature.
template <typename TFunction>
bool Resolve(void* handle, const char* name, TFunction& function, std::string& error) {
  function = reinterpret_cast<TFunction>(::dlsym(handle, name));
  if (!function) error = std::string("SDL2 lacks ") + name;
  return function != nullptr;
}

}  // namespace

const TSdlLibrary* LoadSdlLibrary(std::string& error) {
  static std::once_flag once;
  static TSdlLibrary library;
  static const TSdlLibrary* loaded = nullptr;
  static std::string loadError;
  std::call_once(once, [] {
    // The run-time name of SDL 2's shared library, the same on every distribution.
    void* handle = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* reason = ::dlerror();
      loadError = std::string("SDL2 cannot be loaded: ") + (reason ? reason : "unknown reason");
      return;
    }
    TSdlLibrary l{};
    // The chain stops at the first missing name, so without SDL_Delay the text is "SDL2 lacks
    // SDL_Delay" and later names are not looked up.
    bool ok = Resolve(handle, "SDL_SetHint", l.SetHint, loadError) &&
              Resolve(handle, "SDL_InitSubSystem", l.InitSubSystem, loadError) &&
              Resolve(handle, "SDL_QuitSubSystem", l.QuitSubSystem, loadError) &&
              Resolve(handle, "SDL_Quit", l.Quit, loadError) &&
              Resolve(handle, "SDL_GetError", l.GetError, loadError) &&
              Resolve(handle, "SDL_OpenAudioDevice", l.OpenAudioDevice, loadError) &&
              Resolve(handle, "SDL_PauseAudioDevice", l.PauseAudioDevice, loadError) &&
              Resolve(handle, "SDL_CloseAudioDevice", l.CloseAudioDevice, loadError) &&
              Resolve(handle, "SDL_Delay", l.Delay, loadError) &&
              Resolve(handle, "SDL_GetAudioDeviceStatus", l.GetAudioDeviceStatus, loadError) &&
              Resolve(handle, "SDL_GetNumAudioDrivers", l.GetNumAudioDrivers, loadError) &&
              Resolve(handle, "SDL_GetAudioDriver", l.GetAudioDriver, loadError) &&
              Resolve(handle, "SDL_GetCurrentAudioDriver", l.GetCurrentAudioDriver, loadError) &&
              Resolve(handle, "SDL_AudioInit", l.AudioInit, loadError) &&
              Resolve(handle, "SDL_AudioQuit", l.AudioQuit, loadError);
    if (!ok) {
      ::dlclose(handle);
      return;
    }
    // Reached only with every pointer set; the handle stays open because the pointers lead into
    // the library.
    library = l;
    loaded = &library;
  });
  // On success the caller's error text is left untouched.
  if (!loaded) error = loadError;
  return loaded;
}
