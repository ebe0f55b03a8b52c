// What the desktop window needs of X11, apart from the toolkit's headers
// (Xlib's macros clash with its names).

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace platform::ui {

bool DesktopWindow_x11Connection(SDL_Window* window, unsigned long* windowId, int* fd) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *windowId = static_cast<unsigned long>(info.info.x11.window);
  *fd = XConnectionNumber(info.info.x11.display);
  return true;
}

}  // namespace platform::ui
