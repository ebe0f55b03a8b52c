// What the desktop window needs of X11, apart from the toolkit's headers
// (Xlib's macros clash with its names).

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <atomic>

namespace platform::ui {

bool DesktopWindow_x11Connection(SDL_Window* window, unsigned long* windowId, int* fd) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *windowId = static_cast<unsigned long>(info.info.x11.window);
  *fd = XConnectionNumber(info.info.x11.display);
  return true;
}

namespace {

unsigned long gWatched = 0;
std::atomic<bool>* gDestroyed = nullptr;
int (*gPrevious)(Display*, XErrorEvent*) = nullptr;

int survive(Display* display, XErrorEvent* error) {
  // A window another client destroyed (xdotool windowclose) makes every
  // later call on it fail; the window's end follows from its DestroyNotify.
  if (gWatched && (error->error_code == BadWindow || error->error_code == BadDrawable ||
                   (gDestroyed && gDestroyed->load() && error->error_code == BadMatch))) {
    if (error->resourceid == gWatched || error->error_code != BadMatch) {
      if (gDestroyed) *gDestroyed = true;
      return 0;
    }
  }
  return gPrevious ? gPrevious(display, error) : 0;
}

}  // namespace

void DesktopWindow_x11SurviveDestroy(unsigned long windowId, std::atomic<bool>* destroyed) {
  gWatched = windowId;
  gDestroyed = destroyed;
  auto previous = XSetErrorHandler(survive);
  if (previous != survive) gPrevious = previous;
}

bool DesktopWindow_x11Destroyed(const SDL_SysWMmsg* msg, unsigned long windowId) {
  if (!msg || msg->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& e = msg->msg.x11.event;
  return e.type == DestroyNotify && e.xdestroywindow.window == windowId;
}

}  // namespace platform::ui
