#include "platform/ui/desktop_window.h"

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/application.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/main_loop.h"
#include "platform/main_loop_idle.h"
#include "platform/pasteboard.h"
#include "platform/session_bus.h"
#include "platform/ui/animation.h"
#include "platform/ui/controllers.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"

namespace platform::ui {

bool DesktopWindow_x11Connection(SDL_Window* window, unsigned long* windowId, int* fd);
// The desktop's scale: its Xft.dpi over 96 (1 without one).
double DesktopWindow_x11DesktopScale();
// Errors about the window once another client destroyed it are no fault of
// ours; *destroyed is set when one comes.
void DesktopWindow_x11SurviveDestroy(unsigned long windowId, std::atomic<bool>* destroyed);
// Whether a raw event of the window system says the window is gone.
bool DesktopWindow_x11Destroyed(const SDL_SysWMmsg* msg, unsigned long windowId);
// A raw key event's kind (1 press, 2 release; 0 for another event) and
// keycode.
void DesktopWindow_x11KeyEvent(const SDL_SysWMmsg* msg, int* kind, unsigned* keycode);
// The USB HID usage of a keycode of the X server's keyboard (evdev's,
// less 8); 0 when not known.
int DesktopWindow_x11KeyUsage(unsigned keycode);
// Any connection of the program's to the display lost (the server gone, or
// one of our clients killed): *lost is set, onLoss runs (on the thread that
// found it), and the process goes on without the connection. Null lost: no
// window is open.
void DesktopWindow_x11WatchConnection(SDL_Window* window, std::atomic<bool>* lost, void (*onLoss)());
// Pictures and Rich Text on the desktop's clipboard (desktop_window_x11.cpp):
// a connection of its own, watched on *fd; offer takes the clipboard with
// data by target name; fetch asks its owner for the wanted targets it has.
struct X11Clip;
X11Clip* DesktopWindow_x11ClipOpen(int* fd);
void DesktopWindow_x11ClipClose(X11Clip* clip);
void DesktopWindow_x11ClipOffer(X11Clip* clip, std::map<std::string, std::vector<uint8_t>> byTarget);
bool DesktopWindow_x11ClipOwned(X11Clip* clip);
// changed runs (from process) when a program other than us and the window
// ignoredOwner takes the clipboard.
void DesktopWindow_x11ClipOnChange(X11Clip* clip, unsigned long ignoredOwner, std::function<void()> changed);
void DesktopWindow_x11ClipFetch(X11Clip* clip, std::vector<std::string> wanted,
                                std::function<void(std::map<std::string, std::vector<uint8_t>>)> done);
void DesktopWindow_x11ClipGiveUp(X11Clip* clip);
bool DesktopWindow_x11ClipFetching(X11Clip* clip);
// Answers and pieces taken so far.
uint64_t DesktopWindow_x11ClipProgress(X11Clip* clip);
void DesktopWindow_x11ClipProcess(X11Clip* clip);
// A window of our own on X screen `screen` showing RGBA pictures.
struct X11Picture;
X11Picture* DesktopWindow_x11PictureOpen(int screen, int x, int y, int width, int height);
void DesktopWindow_x11PictureShow(X11Picture* picture, const uint8_t* rgba, int width, int height);
void DesktopWindow_x11PictureClose(X11Picture* picture);

namespace {

DesktopWindow* gCurrent = nullptr;
std::atomic<bool> gOpen{false}, gNeedsPresent{false};
DesktopInputTarget* gTarget = nullptr;
bool gGrabKeyboard = false;

bool nonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// How far apart the two fingers of a two-finger scroll are.
constexpr double kFingerGap = 40;
// Points a wheel notch scrolls.
constexpr double kWheelStep = 40;

unsigned modifierBits(uint16_t mod) {
  unsigned m = 0;
  if (mod & KMOD_SHIFT) m |= kModifierShift;
  if (mod & KMOD_CTRL) m |= kModifierControl;
  if (mod & KMOD_ALT) m |= kModifierAlternate;
  if (mod & KMOD_GUI) m |= kModifierCommand;
  if (mod & KMOD_CAPS) m |= kModifierCapsLock;
  return m;
}

// The toolkit's names of keys that type no character.
const char* keyName(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return "Return";
    case SDLK_BACKSPACE: return "Backspace";
    case SDLK_TAB: return "Tab";
    case SDLK_ESCAPE: return "Escape";
    case SDLK_UP: return "UpArrow";
    case SDLK_DOWN: return "DownArrow";
    case SDLK_LEFT: return "LeftArrow";
    case SDLK_RIGHT: return "RightArrow";
    case SDLK_DELETE: return "Delete";
    case SDLK_HOME: return "Home";
    case SDLK_END: return "End";
    case SDLK_PAGEUP: return "PageUp";
    case SDLK_PAGEDOWN: return "PageDown";
    case SDLK_F1: return "F1";
    case SDLK_F2: return "F2";
    case SDLK_F3: return "F3";
    case SDLK_F4: return "F4";
    case SDLK_F5: return "F5";
    case SDLK_F6: return "F6";
    case SDLK_F7: return "F7";
    case SDLK_F8: return "F8";
    case SDLK_F9: return "F9";
    case SDLK_F10: return "F10";
    case SDLK_F11: return "F11";
    case SDLK_F12: return "F12";
    default: return nullptr;
  }
}

const char* kVertexShader =
    "attribute vec2 position;\n"
    "attribute vec2 texcoord;\n"
    "varying vec2 uv;\n"
    "void main() { uv = texcoord; gl_Position = vec4(position, 0.0, 1.0); }\n";
const char* kFragmentShader =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D picture;\n"
    "void main() { gl_FragColor = texture2D(picture, uv); }\n";

GLuint compile(GLenum type, const char* source) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

struct DesktopWindow::Impl {
  SDL_Window* sdl = nullptr;
  SDL_GLContext gl = nullptr;
  GLuint program = 0, texture = 0;
  GLint positionAttr = -1, texcoordAttr = -1;
  int textureW = 0, textureH = 0;
  uint64_t nativeId = 0;
  // The desktop's pixels to the toolkit's point.
  double scale = 1;

  // The display connection, watched by the main loop.
  int displayFd = -1;
  MainLoop::WatchId watch = 0;
  MainLoop::TimerId pollTimer = 0;
  // A raw key event of the window system as SDL passed it on: before its
  // own key event, or alone (one an input method gave back, or one that
  // carries what it committed, keycode 0). Kind 0: no key event.
  struct RawKey {
    int kind = 0;  // 1 pressed, 2 released
    unsigned keycode = 0;
  };
  // Events read off the connection and not yet dispatched: a pump inside a
  // handler's nested wait goes on with them, in order.
  struct Queued {
    SDL_Event event;
    RawKey raw;
  };
  std::deque<Queued> events;
  // The raw events the watch saw, one per SDL_SYSWMEVENT queued, for the
  // pump to take with them (SDL's own copy points at a message gone by then).
  std::deque<RawKey> rawSeen;
  bool rawKeys = false;  // the window system's raw events are seen
  RawKey raw;            // of the raw event at hand
  // The event before was a raw press of this usage (-1: of a key without
  // one; 0: none): the key event at hand is that press, not one an input
  // method held.
  int afterRawPress = 0;
  // Presses an input method took before SDL passed them on: each goes once
  // the method gives it back, and not at all when it keeps it (its answers
  // come in the order of the keys). released: its release came meanwhile.
  struct Held {
    SDL_KeyboardEvent press;
    bool released = false;
  };
  std::deque<Held> held;
  // SDL reads what ibus commits over D-Bus only when it pumps, and its bus
  // wakes nothing of ours: after keys the pump looks again a few times, for
  // a commit that came after the keys' last event.
  MainLoop::TimerId imeTimer = 0;
  int imeLooks = 0;
  // Another client destroyed the window: nothing more is drawn on it.
  std::atomic<bool> destroyed{false};
  // The display's connection is gone: nothing of SDL's is called again.
  std::atomic<bool> lost{false};
  bool focused = true, shown = true;

  bool needsPresent = true;
  uint64_t seenWork = 0;

  // The pointer: how many fingers its press is and where it began.
  enum class Drag { None, One, Pinch, Scroll } drag = Drag::None;
  Point pressAt;
  int clicks = 1;
  uint16_t mods = 0;  // the modifier keys as of the event at hand
  // Buttons pressed on the host's screen: until all are up the pointer is
  // the host's mouse, wherever it goes.
  unsigned mouseButtons = 0;
  // Keys sent to the target as pressed (usage bits): each is released there.
  std::vector<bool> keysDown = std::vector<bool>(512, false);
  bool grabbed = false;
  // The clipboard's text as both sides last agreed, and the pasteboard's
  // change count then.
  std::string clipText;
  int64_t clipSeen = -1;
  std::atomic<bool> clipPosted{false};
  SDL_Cursor* cursor = nullptr;  // the host's, while shown
  // Pictures and Rich Text, which SDL does not carry.
  X11Clip* clip = nullptr;
  MainLoop::WatchId clipWatch = 0;
  MainLoop::TimerId clipTimer = 0;
  // A second desktop display is the device's external screen: its index,
  // and the window on it while the application shows something there.
  int externalDisplay = -1;
  SDL_Window* external = nullptr;
  X11Picture* externalX11 = nullptr;  // where that display is an X screen of its own
};

namespace {

// The desktop's names of the pasteboard's kinds beyond text.
constexpr const char* kPngTarget = "image/png";
constexpr const char* kRtfTargets[] = {"text/rtf", "application/rtf"};
constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"};
constexpr const char* kPasteboardRtf = "public.rtf";
// How long the desktop's owner of the clipboard may take to answer.
constexpr uint64_t kClipFetchMs = 3000;
// And an owner that goes on answering, that many times as long at most.
constexpr int kClipFetchRounds = 10;

}  // namespace

namespace {
// The first character of UTF-8 text; 0 for none or a broken sequence.
char32_t firstCodePoint(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (!p[0]) return 0;
  if (p[0] < 0x80) return p[0];
  int n = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : -1;
  if (n < 0) return 0;
  char32_t c = p[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[i] & 0x3F);
  }
  return c;
}
// How many characters UTF-8 text has (its lead bytes).
size_t codePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

std::vector<uint8_t> pcScanCodes(int usage, bool release) {
  // Set-1 make codes by USB HID usage; 0x100 marks a key sent after 0xE0.
  static const uint16_t kCodes[] = {
      // 0x00-0x03: no key
      0, 0, 0, 0,
      // a-z
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
      // 1-9, 0
      0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
      // Return, Escape, Backspace, Tab, Space, - = [ ] \ (ISO #) ; ' ` , . / Caps Lock
      0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35, 0x3A,
      // F1-F12
      0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,
      // Print Screen, Scroll Lock, Pause (both apart below)
      0, 0x46, 0,
      // Insert, Home, Page Up, Delete, End, Page Down, Right, Left, Down, Up
      0x152, 0x147, 0x149, 0x153, 0x14F, 0x151, 0x14D, 0x14B, 0x150, 0x148,
      // Num Lock, keypad / * - + Enter 1-9 0 .
      0x45, 0x135, 0x37, 0x4A, 0x4E, 0x11C, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53,
      // the ISO key beside left Shift, Menu
      0x56, 0x15D};
  static_assert(std::size(kCodes) == 0x66);
  static const uint16_t kModifierCodes[] = {0x1D, 0x2A, 0x38, 0x15B, 0x11D, 0x36, 0x138, 0x15C};
  const uint8_t up = release ? 0x80 : 0;
  if (usage == 0x46) {
    // Print Screen: a fake left Shift around the key.
    if (release) return {0xE0, 0xB7, 0xE0, 0xAA};
    return {0xE0, 0x2A, 0xE0, 0x37};
  }
  if (usage == 0x48) {
    // Pause: a make sequence only.
    if (release) return {};
    return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
  }
  uint16_t code = 0;
  if (usage >= 0 && usage < int(std::size(kCodes))) code = kCodes[usage];
  else if (usage >= 0xE0 && usage <= 0xE7) code = kModifierCodes[usage - 0xE0];
  if (!code) return {};
  if (code & 0x100) return {0xE0, uint8_t((code & 0x7F) | up)};
  return {uint8_t(code | up)};
}

namespace {
int watchRawEvents(void* data, SDL_Event* e) {
  auto* im = static_cast<DesktopWindow::Impl*>(data);
  if (e->type != SDL_SYSWMEVENT) return 0;
  if (DesktopWindow_x11Destroyed(e->syswm.msg, static_cast<unsigned long>(im->nativeId)))
    im->destroyed = true;
  DesktopWindow::Impl::RawKey raw;
  DesktopWindow_x11KeyEvent(e->syswm.msg, &raw.kind, &raw.keycode);
  im->rawSeen.push_back(raw);
  return 0;
}
}  // namespace

bool desktopDisplayPresent() { return nonEmpty("DISPLAY") || nonEmpty("WAYLAND_DISPLAY"); }

Size parseWindowSize(const std::string& text) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return {0, 0};
  auto number = [](const std::string& s, int* out) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    *out = std::atoi(s.c_str());
    return *out >= 200 && *out <= 8192;
  };
  int w = 0, h = 0;
  if (!number(text.substr(0, x), &w) || !number(text.substr(x + 1), &h)) return {0, 0};
  return {double(w), double(h)};
}

DesktopWindow* DesktopWindow::current() { return gCurrent; }

DesktopWindow::DesktopWindow(Window& window) : window_(window), impl_(std::make_unique<Impl>()) {}

std::unique_ptr<DesktopWindow> DesktopWindow::open(Window& window, const Options& options, std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<DesktopWindow> {
    if (error) *error = what + (SDL_GetError()[0] ? std::string(": ") + SDL_GetError() : std::string());
    return nullptr;
  };
  if (gCurrent) return fail("a desktop window is already open");
  if (!desktopDisplayPresent()) return fail("no desktop (DISPLAY and WAYLAND_DISPLAY are not set)");
  // GLES through EGL rather than GLX on X11.
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
  SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the application ends on signals itself
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The toolkit asks the session bus for its screen saver and input
  // methods, and where there is none would launch one on the display, whose
  // daemon outlives the window.
  refuseSessionBusLaunch();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("SDL cannot start its video");
  // The GL driver stays loaded for the process (a window's end would
  // unload it, and the driver's state would outlive its code).
  static const bool glLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
  (void)glLoaded;
  std::unique_ptr<DesktopWindow> w(new DesktopWindow(window));
  Impl& im = *w->impl_;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The desktop's scale is the device screen's: the window has that many
  // pixels to each of the screens' points, and its text is drawn at it.
  if (nonEmpty("DISPLAY")) im.scale = DesktopWindow_x11DesktopScale();
  const Size points = options.size;
  int width = int(std::lround(points.width * im.scale)), height = int(std::lround(points.height * im.scale));
  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  im.sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                            flags | SDL_WINDOW_OPENGL);
  if (im.sdl) im.gl = SDL_GL_CreateContext(im.sdl);
  if (im.gl) {
    SDL_GL_MakeCurrent(im.sdl, im.gl);
    SDL_GL_SetSwapInterval(0);  // presents follow changes; nothing to pace
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader), fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (vs && fs) {
      im.program = glCreateProgram();
      glAttachShader(im.program, vs);
      glAttachShader(im.program, fs);
      glLinkProgram(im.program);
      GLint ok = 0;
      glGetProgramiv(im.program, GL_LINK_STATUS, &ok);
      if (!ok) {
        glDeleteProgram(im.program);
        im.program = 0;
      }
    }
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (im.program) {
      im.positionAttr = glGetAttribLocation(im.program, "position");
      im.texcoordAttr = glGetAttribLocation(im.program, "texcoord");
      glGenTextures(1, &im.texture);
      glBindTexture(GL_TEXTURE_2D, im.texture);
      // One texel per pixel: nearest keeps the views' pixels as rendered.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      w->path_ = "gles2";
    } else {
      SDL_GL_DeleteContext(im.gl);
      im.gl = nullptr;
    }
    SDL_GL_MakeCurrent(im.sdl, nullptr);
  }
  if (!im.gl) {
    // No GLES context on this desktop: the window's own surface, drawn by
    // the CPU.
    if (im.sdl) SDL_DestroyWindow(im.sdl);
    im.sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              flags);
    if (!im.sdl) return fail("no window can be opened");
    w->path_ = "software";
  }
  if (unsigned long id = 0; DesktopWindow_x11Connection(im.sdl, &id, &im.displayFd)) im.nativeId = id;
  else im.displayFd = -1;
  // Before the other connections open: whichever finds the display gone
  // first closes the window.
  if (im.displayFd >= 0) DesktopWindow_x11WatchConnection(im.sdl, &im.lost, [] { MainLoop::main().wake(); });
  SDL_StartTextInput();

  gCurrent = w.get();
  gOpen = true;
  // The host's copies (and the program's own) reach the desktop.
  Pasteboard::setMemoryChangeObserver([&im] {
    if (!gOpen || im.clipPosted.exchange(true)) return;
    MainLoop::main().post([] {
      if (gCurrent) gCurrent->pasteboardToClipboard();
    });
  });
  if (im.displayFd >= 0) {
    int fd = -1;
    if ((im.clip = DesktopWindow_x11ClipOpen(&fd))) {
      im.clipWatch = MainLoop::main().addWatch(fd, POLLIN, [](short) {
        if (!gCurrent || !gCurrent->impl_->clip) return;
        DesktopWindow_x11ClipProcess(gCurrent->impl_->clip);
        // Where the server's end showed first.
        if (gCurrent->impl_->lost) gCurrent->pump();
      });
      // A copy in another program while the window keeps the focus: SDL
      // tells of none.
      DesktopWindow_x11ClipOnChange(im.clip, static_cast<unsigned long>(im.nativeId), [] {
        MainLoop::main().post([] {
          if (gCurrent) gCurrent->clipboardToPasteboard(false);
        });
      });
    }
  }
  w->clipboardToPasteboard(false);
  w->followDisplays();
  window.setHardwareKeyboardAttached(true);
  DeviceEnvironment::current().setScreen({std::min(points.width, points.height), std::max(points.width, points.height)},
                                         im.scale);
  window.setScreenSize(points);
  im.seenWork = MainLoop_workCount();
  DesktopWindow* self = w.get();
  MainLoop_setBeforeWait([self] { self->beforeWait(); });
  if (im.displayFd >= 0) {
    DesktopWindow_x11SurviveDestroy(static_cast<unsigned long>(im.nativeId), &im.destroyed);
    // The window system's raw events are only valid while SDL reads them.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(watchRawEvents, &im);
    im.rawKeys = true;
    im.watch = MainLoop::main().addWatch(im.displayFd, POLLIN, [](short) {
      if (gCurrent) gCurrent->pump();
    });
  } else {
    // A desktop whose connection we cannot watch: look for events at the
    // frame rate (a repeating timer, which counts as no work).
    im.pollTimer = MainLoop::main().addTimer(16, [] {
      if (gCurrent) gCurrent->pump();
    }, 16);
  }
  w->pump();
  w->present();
  return w;
}

DesktopWindow::~DesktopWindow() {
  Impl& im = *impl_;
  Pasteboard::setMemoryChangeObserver(nullptr);
  if (gCurrent == this) DesktopWindow_x11WatchConnection(nullptr, nullptr, nullptr);
  if (im.lost || im.destroyed) {
    // Nothing of SDL's on a connection that is gone, or on a window another
    // client destroyed (SDL would wait for its unmapping, which never
    // comes): what it holds goes with the process.
    MainLoop_setBeforeWait(nullptr);
    if (im.imeTimer) MainLoop::main().cancelTimer(im.imeTimer);
    if (im.clipTimer) MainLoop::main().cancelTimer(im.clipTimer);
    if (im.clipWatch) MainLoop::main().removeWatch(im.clipWatch);
    // Our own connections close without a word to a server that is gone.
    DesktopWindow_x11ClipClose(im.clip);
    DesktopWindow_x11PictureClose(im.externalX11);
    if (im.pollTimer) MainLoop::main().cancelTimer(im.pollTimer);
    if (im.watch) MainLoop::main().removeWatch(im.watch);
    if (gCurrent == this) {
      gCurrent = nullptr;
      gOpen = false;
    }
    return;
  }
  if (im.cursor) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(im.cursor);
  }
  MainLoop_setBeforeWait(nullptr);
  if (im.external) SDL_DestroyWindow(im.external);
  DesktopWindow_x11PictureClose(im.externalX11);
  if (im.externalDisplay >= 0) DeviceEnvironment::current().disconnectExternalScreen();
  if (im.imeTimer) MainLoop::main().cancelTimer(im.imeTimer);
  if (im.clipTimer) MainLoop::main().cancelTimer(im.clipTimer);
  if (im.clipWatch) MainLoop::main().removeWatch(im.clipWatch);
  DesktopWindow_x11ClipClose(im.clip);
  if (im.pollTimer) MainLoop::main().cancelTimer(im.pollTimer);
  if (im.watch) MainLoop::main().removeWatch(im.watch);
  SDL_DelEventWatch(watchRawEvents, &im);
  SDL_FlushEvent(SDL_SYSWMEVENT);
  if (gCurrent == this) {
    gCurrent = nullptr;
    gOpen = false;
  }
  if (im.gl) {
    SDL_GL_MakeCurrent(im.sdl, im.gl);
    if (im.texture) glDeleteTextures(1, &im.texture);
    if (im.program) glDeleteProgram(im.program);
    SDL_GL_MakeCurrent(im.sdl, nullptr);
    SDL_GL_DeleteContext(im.gl);
  }
  if (im.sdl) SDL_DestroyWindow(im.sdl);
  // SDL's video stays up for the process: quitting it unloads the GL
  // drivers, whose state would then outlive their code.
}

uint64_t DesktopWindow::nativeId() const { return impl_->nativeId; }

void DesktopWindow::requestPresent() {
  if (!gOpen) return;
  gNeedsPresent = true;
  MainLoop::main().wake();
}

void DesktopWindow::beforeWait() {
  Impl& im = *impl_;
  if (im.lost) return pump();
  uint64_t work = MainLoop_workCount();
  bool changed = gNeedsPresent.exchange(false) || im.needsPresent || work != im.seenWork ||
                 Animator::runningCount() > 0;
  im.needsPresent = false;
  im.seenWork = work;
  if (changed) {
    present();
    if (im.lost) return pump();
  } else {
    if (frames_ != reported_) {
      reported_ = frames_;
      if (onShown_) onShown_(frames_, lastPresentMs_);
    }
    for (auto& f : std::exchange(atRest_, {})) f(frames_);
  }
  // Events that a swap or a handler's round trip to the display (the middle
  // button's look at the selection) read off the connection leave it quiet,
  // so the wait would not end for them: take them now.
  SDL_PumpEvents();
  if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) pump();
}

void DesktopWindow::present() {
  Impl& im = *impl_;
  if (im.destroyed || im.lost) return;
  auto start = std::chrono::steady_clock::now();
  window_.layoutPass();
  frame_ = renderSnapshot(window_, im.scale);
  if (frame_.empty()) return;
  if (im.gl) {
    SDL_GL_MakeCurrent(im.sdl, im.gl);
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(im.sdl, &dw, &dh);
    glViewport(0, 0, dw, dh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(im.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, im.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (im.textureW != frame_.width || im.textureH != frame_.height) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame_.width, frame_.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   frame_.rgba.data());
      im.textureW = frame_.width;
      im.textureH = frame_.height;
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame_.width, frame_.height, GL_RGBA, GL_UNSIGNED_BYTE,
                      frame_.rgba.data());
    }
    glUniform1i(glGetUniformLocation(im.program, "picture"), 0);
    // The picture's top row at the top of the window, one pixel to a pixel.
    float right = dw > 0 ? 2.0f * float(frame_.width) / float(dw) - 1.0f : 1.0f;
    float bottom = dh > 0 ? 1.0f - 2.0f * float(frame_.height) / float(dh) : -1.0f;
    const GLfloat quad[] = {-1, 1, 0, 0, right, 1, 1, 0, -1, bottom, 0, 1, right, bottom, 1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glVertexAttribPointer(GLuint(im.positionAttr), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), quad);
    glVertexAttribPointer(GLuint(im.texcoordAttr), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), quad + 2);
    glEnableVertexAttribArray(GLuint(im.positionAttr));
    glEnableVertexAttribArray(GLuint(im.texcoordAttr));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (connectionClosed()) return;
    SDL_GL_SwapWindow(im.sdl);
    // Other contexts (the session renderer's) take the thread in turns.
    SDL_GL_MakeCurrent(im.sdl, nullptr);
  } else if (SDL_Surface* surface = SDL_GetWindowSurface(im.sdl)) {
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(frame_.rgba.data(), frame_.width, frame_.height, 32,
                                                              frame_.width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (picture) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      SDL_BlitSurface(picture, nullptr, surface, nullptr);
      SDL_FreeSurface(picture);
      if (connectionClosed()) return;
      SDL_UpdateWindowSurface(im.sdl);
    }
  }
  presentExternal();
  ++frames_;
  lastPresentMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Events read during the swap are already off the connection: take them
  // now, the watcher will not see them.
  im.seenWork = MainLoop_workCount();
}

void DesktopWindow::followDisplays() {
  Impl& im = *impl_;
  int count = SDL_GetNumVideoDisplays(), own = im.sdl ? SDL_GetWindowDisplayIndex(im.sdl) : 0;
  int other = -1;
  for (int i = 0; i < count && other < 0; ++i)
    if (i != own) other = i;
  if (other == im.externalDisplay) return;
  if (im.external) {
    SDL_DestroyWindow(im.external);
    im.external = nullptr;
  }
  DesktopWindow_x11PictureClose(im.externalX11);
  im.externalX11 = nullptr;
  DeviceEnvironment& device = DeviceEnvironment::current();
  if (im.externalDisplay >= 0) device.disconnectExternalScreen();
  im.externalDisplay = other;
  im.needsPresent = true;
  if (other < 0) return;
  // The display's modes, its desktop's first.
  std::vector<Size> modes;
  auto add = [&](const SDL_DisplayMode& m) {
    Size s{double(m.w), double(m.h)};
    for (const Size& o : modes)
      if (o.width == s.width && o.height == s.height) return;
    modes.push_back(s);
  };
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(other, &mode) == 0) add(mode);
  for (int i = 0, n = SDL_GetNumDisplayModes(other); i < n; ++i)
    if (SDL_GetDisplayMode(other, i, &mode) == 0) add(mode);
  if (modes.empty()) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(other, &r) == 0) modes.push_back({double(r.w), double(r.h)});
  }
  device.connectExternalScreen(std::move(modes));
}

void DesktopWindow::presentExternal() {
  Impl& im = *impl_;
  std::optional<ExternalScreen> screen;
  if (im.externalDisplay >= 0) screen = DeviceEnvironment::current().externalScreen();
  View* shown = screen ? screen->shown : nullptr;
  if (!shown) {
    if (im.external) SDL_DestroyWindow(im.external);
    im.external = nullptr;
    DesktopWindow_x11PictureClose(im.externalX11);
    im.externalX11 = nullptr;
    return;
  }
  Image picture = renderSnapshot(*shown);
  if (picture.empty()) return;
  SDL_Rect bounds{0, 0, 0, 0}, first{0, 0, 0, 0};
  SDL_GetDisplayBounds(im.externalDisplay, &bounds);
  SDL_GetDisplayBounds(0, &first);
  // Beginning where the first does: an X screen of its own (one display
  // each), which SDL cannot put a window on.
  if (im.displayFd >= 0 && im.externalDisplay > 0 && bounds.x == first.x && bounds.y == first.y) {
    if (!im.externalX11)
      im.externalX11 = DesktopWindow_x11PictureOpen(im.externalDisplay, 0, 0, bounds.w, bounds.h);
    DesktopWindow_x11PictureShow(im.externalX11, picture.rgba.data(), picture.width, picture.height);
    return;
  }
  if (!im.external) {
    // Borderless over the whole display, as a screen plugged into a tablet.
    SDL_Rect r{0, 0, picture.width, picture.height};
    SDL_GetDisplayBounds(im.externalDisplay, &r);
    // By its index: displays of separate screens all begin at 0, 0.
    int at = SDL_WINDOWPOS_CENTERED_DISPLAY(im.externalDisplay);
    im.external = SDL_CreateWindow("PortivoiPad external display", at, at, r.w, r.h,
                                   SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    if (!im.external) return;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(im.external);
  if (!surface) return;
  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(picture.rgba.data(), picture.width, picture.height, 32,
                                                         picture.width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!from) return;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  SDL_BlitSurface(from, nullptr, surface, nullptr);
  SDL_FreeSurface(from);
  SDL_UpdateWindowSurface(im.external);
}

void DesktopWindow::pump() {
  Impl& im = *impl_;
  if (im.lost) return connectionGone();
  // The pump itself changes nothing on screen (a swap's own events would
  // otherwise draw again and again); what it dispatches says so.
  if (uint64_t w = MainLoop_workCount(); w == im.seenWork + 1) im.seenWork = w;
  SDL_PumpEvents();
  // The pump is where Xlib finds the connection gone.
  if (im.lost) return connectionGone();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    Impl::RawKey raw;
    if (e.type == SDL_SYSWMEVENT && !im.rawSeen.empty()) {
      raw = im.rawSeen.front();
      im.rawSeen.pop_front();
    }
    im.events.push_back({e, raw});
  }
  if (im.destroyed && !closeRequested_) {
    // Another client destroyed the window: as a close.
    closeRequested_ = true;
    if (onClose_) MainLoop::main().post(onClose_);
  }
  // A handler may wait in a nested loop, whose pump takes the events left.
  while (!im.events.empty()) {
    e = im.events.front().event;
    im.raw = im.events.front().raw;
    im.events.pop_front();
    dispatch(e);
  }
}

void DesktopWindow::lookForCommits(int round) {
  Impl& im = *impl_;
  // 50 ms, then 250 ms and 1 s after the last key.
  static constexpr uint64_t kAfterMs[] = {50, 200, 750};
  if (im.imeTimer) MainLoop::main().cancelTimer(im.imeTimer);
  im.imeTimer = 0;
  im.imeLooks = round;
  if (round >= int(std::size(kAfterMs)) || im.lost || im.destroyed) return;
  im.imeTimer = MainLoop::main().addTimer(kAfterMs[round], [this] {
    Impl& im = *impl_;
    im.imeTimer = 0;
    // A look that finds nothing changes nothing on screen.
    MainLoop_notWork();
    if (im.lost || im.destroyed) return;
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) pump();
    if (!im.imeTimer) lookForCommits(im.imeLooks + 1);
  });
}

void DesktopWindow::connectionGone() {
  Impl& im = *impl_;
  // Its descriptors would stay readable (at their end) and spin the loop.
  if (im.watch) MainLoop::main().removeWatch(im.watch);
  if (im.pollTimer) MainLoop::main().cancelTimer(im.pollTimer);
  if (im.clipWatch) MainLoop::main().removeWatch(im.clipWatch);
  if (im.clipTimer) MainLoop::main().cancelTimer(im.clipTimer);
  if (im.imeTimer) MainLoop::main().cancelTimer(im.imeTimer);
  im.imeTimer = 0;
  im.watch = 0;
  im.pollTimer = 0;
  im.clipWatch = 0;
  im.clipTimer = 0;
  im.destroyed = true;
  im.events.clear();
  im.held.clear();
  if (!closeRequested_) {
    closeRequested_ = true;
    if (onClose_) MainLoop::main().post(onClose_);
  }
}

bool DesktopWindow::connectionLost() const { return impl_->lost.load(); }

bool DesktopWindow::connectionClosed() {
  Impl& im = *impl_;
  // A swap on a connection the server has closed spins in Mesa's image
  // upload (the connection's request length reads as 0): the server's
  // close is looked for just before, as Xlib may not have read it yet.
  if (im.displayFd >= 0 && !im.lost) {
    pollfd p{im.displayFd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) im.lost = true;
  }
  return im.lost;
}

void DesktopWindow::clipboardToPasteboard(bool primary) {
  Impl& im = *impl_;
  if (im.destroyed) return;
  if (primary || !im.clip) {
    // SDL's reading gives up after a second and then takes the selection
    // itself, empty: only where there is no connection of ours.
    char* text = primary ? SDL_GetPrimarySelectionText() : (SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr);
    std::string now = text ? text : "";
    SDL_free(text);
    if (!now.empty() && im.clipText != now) {
      im.clipText = now;
      auto board = Pasteboard::general();
      board->setString(im.clipText);
      im.clipSeen = board->changeCount();
    }
    return;
  }
  // Our own offer is what the pasteboard holds already.
  if (DesktopWindow_x11ClipOwned(im.clip)) return;
  // Text, a picture and Rich Text, as the owner has them.
  std::vector<std::string> wanted{kPngTarget};
  for (const char* t : kRtfTargets) wanted.push_back(t);
  for (const char* t : kTextTargets) wanted.push_back(t);
  DesktopWindow_x11ClipFetch(im.clip, wanted, [this](std::map<std::string, std::vector<uint8_t>> got) {
    Impl& im = *impl_;
    if (im.clipTimer && !DesktopWindow_x11ClipFetching(im.clip)) {
      MainLoop::main().cancelTimer(im.clipTimer);
      im.clipTimer = 0;
    }
    std::string text;
    for (const char* t : kTextTargets)
      if (auto it = got.find(t); it != got.end() && !it->second.empty() && text.empty())
        text.assign(it->second.begin(), it->second.end());
    PasteboardItem item;
    if (auto png = got.find(kPngTarget); png != got.end() && Image::decodePng(png->second))
      item[pasteboard_type::kPng] = std::move(png->second);
    for (const char* t : kRtfTargets)
      if (auto rtf = got.find(t); rtf != got.end() && !item.count(kPasteboardRtf)) item[kPasteboardRtf] = std::move(rtf->second);
    auto board = Pasteboard::general();
    if (item.empty()) {
      // A copy of nothing we take leaves the pasteboard as it is.
      if (text.empty() || text == im.clipText) return;
      im.clipText = text;
      board->setString(text);
    } else {
      // A copy without text has none of an earlier copy's.
      im.clipText = text;
      if (!text.empty()) item[pasteboard_type::kUtf8PlainText] = std::vector<uint8_t>(text.begin(), text.end());
      board->setItems({std::move(item)});
    }
    im.clipSeen = board->changeCount();
  });
  armClipGiveUp();
}

void DesktopWindow::armClipGiveUp(int round) {
  Impl& im = *impl_;
  if (im.clipTimer) MainLoop::main().cancelTimer(im.clipTimer);
  const uint64_t progress = DesktopWindow_x11ClipProgress(im.clip);
  im.clipTimer = MainLoop::main().addTimer(kClipFetchMs, [this, progress, round] {
    Impl& im = *impl_;
    im.clipTimer = 0;
    // Giving up on an owner, or giving it more time, changes nothing on
    // screen (what it brought goes to the pasteboard): no frame for it.
    MainLoop_notWork();
    // A busy loop may come here before the answer that already waits on
    // the connection: that first, and an owner that answered meanwhile
    // gets its time again, up to a whole of kClipFetchRounds times it.
    DesktopWindow_x11ClipProcess(im.clip);
    if (!DesktopWindow_x11ClipFetching(im.clip)) return;
    bool answering = DesktopWindow_x11ClipProgress(im.clip) != progress;
    if (answering && round + 1 < kClipFetchRounds) return armClipGiveUp(round + 1);
    DesktopWindow_x11ClipGiveUp(im.clip);
    // The ask that waited its turn has its own time.
    if (DesktopWindow_x11ClipFetching(im.clip)) armClipGiveUp();
  });
}

void DesktopWindow::pasteboardToClipboard() {
  Impl& im = *impl_;
  im.clipPosted = false;
  auto board = Pasteboard::general();
  int64_t count = board->changeCount();
  if (count == im.clipSeen || im.destroyed) return;
  im.clipSeen = count;
  std::optional<std::string> text = board->string();
  std::optional<std::vector<uint8_t>> png = board->dataForType(pasteboard_type::kPng),
                                      rtf = board->dataForType(kPasteboardRtf);
  if (im.clip) {
    // The whole item on our own connection (SDL's carries text only).
    std::map<std::string, std::vector<uint8_t>> offer;
    if (png) offer[kPngTarget] = *png;
    if (rtf)
      for (const char* t : kRtfTargets) offer[t] = *rtf;
    if (text && !text->empty())
      for (const char* t : kTextTargets) offer[t] = std::vector<uint8_t>(text->begin(), text->end());
    if (offer.empty()) return;
    im.clipText = text.value_or("");
    DesktopWindow_x11ClipOffer(im.clip, std::move(offer));
    return;
  }
  // Without one, text is what the desktop's clipboard takes from here.
  if (!text || text->empty() || *text == im.clipText) return;
  im.clipText = *text;
  SDL_SetClipboardText(im.clipText.c_str());
}

void DesktopWindow::setPointerImage(const Image* image, double hotX, double hotY) {
  DesktopWindow* w = gCurrent;
  if (!w || w->impl_->lost) return;
  Impl& im = *w->impl_;
  if (im.cursor) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(im.cursor);
    im.cursor = nullptr;
  }
  if (!image || image->empty() || !gTarget) return;
  SDL_Surface* picture =
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(image->rgba.data()), image->width, image->height, 32,
                                         image->width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!picture) return;
  int x = std::clamp(int(std::lround(hotX)), 0, image->width - 1), y = std::clamp(int(std::lround(hotY)), 0, image->height - 1);
  im.cursor = SDL_CreateColorCursor(picture, x, y);
  SDL_FreeSurface(picture);
  if (im.cursor) SDL_SetCursor(im.cursor);
}

void DesktopWindow::setInputTarget(DesktopInputTarget* target) {
  if (gTarget == target) return;
  // The host's pointer goes with its screen.
  if (!target) setPointerImage(nullptr, 0, 0);
  DesktopWindow* w = gCurrent;
  // The keys pressed for the old target are released there.
  if (w && gTarget) {
    auto& down = w->impl_->keysDown;
    for (size_t u = 0; u < down.size(); ++u)
      if (down[u]) {
        down[u] = false;
        gTarget->key(int(u), true);
      }
    w->impl_->mouseButtons = 0;
  }
  // What an input method still holds was the old target's.
  if (w) w->impl_->held.clear();
  gTarget = target;
  if (w) w->setActive(w->impl_->focused, w->impl_->shown);
}

DesktopInputTarget* DesktopWindow::inputTarget() { return gTarget; }

void DesktopWindow::setGrabKeyboard(bool grab) {
  gGrabKeyboard = grab;
  if (DesktopWindow* w = gCurrent) w->setActive(w->impl_->focused, w->impl_->shown);
}

void DesktopWindow::setActive(bool focused, bool shown) {
  Impl& im = *impl_;
  auto& app = Application::shared();
  // Hidden or minimised, the application goes to the background (resigning
  // first); shown again, it comes to the foreground and is active. Focus
  // alone changes nothing there: an inactive application covers its screen,
  // and a desktop window loses focus all the time while still in view.
  if (!shown && im.shown && app.applicationState() != ApplicationState::Background) app.enterBackground();
  if (shown && !im.shown) {
    if (app.applicationState() == ApplicationState::Background) app.enterForeground();
    if (app.applicationState() != ApplicationState::Active) app.becomeActive();
  }
  im.focused = focused;
  im.shown = shown;
  bool grab = gGrabKeyboard && focused && shown && gTarget && !im.destroyed;
  if (grab != im.grabbed && im.sdl && !im.lost) {
    SDL_SetWindowKeyboardGrab(im.sdl, grab ? SDL_TRUE : SDL_FALSE);
    im.grabbed = grab;
  }
}

void DesktopWindow::dispatch(const SDL_Event& e) {
  Impl& im = *impl_;
  uint64_t now = clock().monotonicMs();
  auto touches = [&](std::vector<std::pair<int, Point>> points, TouchPhase phase) {
    std::vector<Touch> ts;
    for (auto& [id, p] : points) {
      Touch t;
      t.id = id;
      t.location = p;
      t.phase = phase;
      t.tapCount = im.clicks;
      t.timestampMs = now;
      ts.push_back(t);
    }
    window_.sendTouches(ts);
    im.needsPresent = true;
  };
  // Where the fingers are for the pointer at p.
  auto fingers = [&](Point p) -> std::vector<std::pair<int, Point>> {
    switch (im.drag) {
      case Impl::Drag::Pinch: {
        // Mirrored about a centre a finger gap left of the press, so the
        // fingers start apart and part as the pointer leaves the centre.
        Point c{im.pressAt.x - kFingerGap / 2, im.pressAt.y};
        return {{1, p}, {2, {2 * c.x - p.x, 2 * c.y - p.y}}};
      }
      case Impl::Drag::Scroll: return {{1, p}, {2, {p.x + kFingerGap, p.y}}};
      default: return {{1, p}};
    }
  };
  // The window's point of the desktop's pixel (x, y): its corner.
  auto pointOf = [&](double x, double y) { return Point{x / im.scale, y / im.scale}; };
  // The host's mouse area under the window pixel (x, y), if the pointer is
  // the host's mouse there (no toolkit view above it, no finger down); the
  // point is the pixel's centre.
  auto mouseAt = [&](double x, double y, Point* inArea) -> bool {
    View* area = gTarget ? gTarget->mouseArea() : nullptr;
    if (!area || im.drag != Impl::Drag::None) return false;
    if (!im.mouseButtons) {
      View* hit = window_.hitTest(pointOf(x, y));
      bool inside = false;
      for (View* v = hit; v; v = v->superview())
        if (v == area) inside = true;
      if (!inside) return false;
    }
    *inArea = window_.convertPoint(pointOf(x + 0.5, y + 0.5), area);
    return true;
  };
  auto sdlButton = [](uint8_t b) { return b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : -1; };
  // The text SDL queued right behind the event at hand (raw events of the
  // window system between), taken off the queue; empty for none.
  auto takeTextBehind = [&]() -> std::string {
    auto next = std::find_if(im.events.begin(), im.events.end(),
                             [](const Impl::Queued& q) { return q.event.type != SDL_SYSWMEVENT; });
    if (next == im.events.end() || next->event.type != SDL_TEXTINPUT) return {};
    std::string text = next->event.text.text;
    im.events.erase(next);
    return text;
  };
  // A key to the target. text: what the layout and the input method made of
  // the press (0 for the text right behind it).
  auto keyToTarget = [&](const SDL_KeyboardEvent& k, const std::string* text = nullptr) -> bool {
    if (!gTarget || !gTarget->takesKeys()) return false;
    int usage = int(k.keysym.scancode);
    if (usage <= 0 || usage >= int(im.keysDown.size())) return false;
    bool release = k.type == SDL_KEYUP;
    if (release && !im.keysDown[size_t(usage)]) return true;  // its press went elsewhere
    im.keysDown[size_t(usage)] = !release;
    // What the layout makes of it: the text of the press, else the key's
    // symbol when that is a character.
    const SDL_Keycode sym = k.keysym.sym;
    const bool printable = sym >= 0x20 && sym != 0x7F && !(sym & SDLK_SCANCODE_MASK);
    char32_t character = printable ? char32_t(sym) : DesktopInputTarget::kNoCharacter;
    std::string more;
    if (!release) {
      std::string typed = text ? *text : takeTextBehind();
      const char32_t first = firstCodePoint(typed.c_str());
      // One character is the key's; more (a composition the key ended)
      // go as typed, the key bringing none of its own.
      if (first && codePoints(typed) == 1)
        character = first;
      else if (!typed.empty()) {
        character = DesktopInputTarget::kNoCharacter;
        more = typed;
      }
    }
    gTarget->keyWithCharacter(usage, release, character, printable ? char32_t(sym) : 0);
    if (!more.empty()) gTarget->committed(more);
    // Left Ctrl with Left Alt lets a grabbed keyboard go (until focus
    // comes back), as the README says.
    if (!release && im.grabbed && (usage == SDL_SCANCODE_LCTRL || usage == SDL_SCANCODE_LALT) &&
        im.keysDown[SDL_SCANCODE_LCTRL] && im.keysDown[SDL_SCANCODE_LALT]) {
      SDL_SetWindowKeyboardGrab(im.sdl, SDL_FALSE);
      im.grabbed = false;
    }
    return true;
  };
  // The external display's window shows a picture and takes no input.
  if (im.external && SDL_GetWindowID(im.external) != 0) {
    uint32_t id = SDL_GetWindowID(im.external), of = 0;
    switch (e.type) {
      case SDL_WINDOWEVENT: of = e.window.windowID; break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: of = e.button.windowID; break;
      case SDL_MOUSEMOTION: of = e.motion.windowID; break;
      case SDL_MOUSEWHEEL: of = e.wheel.windowID; break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: of = e.key.windowID; break;
      case SDL_TEXTINPUT: of = e.text.windowID; break;
      default: break;
    }
    if (of == id) {
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) im.needsPresent = true;
      return;
    }
  }
  // An input method between the window system and SDL (XIM) takes every
  // press it filters before SDL passes it on; it gives back those it does
  // not want (the raw press again, SDL's text behind it) and keeps the
  // rest, committing text of its own in a raw press of keycode 0. A press
  // that came without its raw press is the method's until it answers.
  const bool imeWatch = im.rawKeys && gTarget && gTarget->takesKeys();
  if (gTarget && gTarget->takesKeys() && (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)) lookForCommits(0);
  const int afterRawPress = im.afterRawPress;
  im.afterRawPress = 0;
  if (imeWatch && e.type == SDL_SYSWMEVENT && im.raw.kind) {
    const int usage = DesktopWindow_x11KeyUsage(im.raw.keycode);
    auto it = usage ? std::find_if(im.held.begin(), im.held.end(),
                                   [&](const Impl::Held& h) { return int(h.press.keysym.scancode) == usage; })
                    : im.held.end();
    if (it != im.held.end()) {
      // Its answers come in the order of the keys: the presses before
      // this one it kept.
      Impl::Held h = *it;
      im.held.erase(im.held.begin(), it + 1);
      if (im.raw.kind == 1) {
        // Given back: the press goes with the text behind it, and a
        // release that came meanwhile after it. SDL passes the press on
        // again when it took another key's event for the method since (its
        // check for the press it passed already looks at the last one):
        // that copy goes not.
        auto next = std::find_if(im.events.begin(), im.events.end(),
                                 [](const Impl::Queued& q) { return q.event.type != SDL_SYSWMEVENT; });
        if (next != im.events.end() && next->event.type == SDL_KEYDOWN &&
            next->event.key.keysym.scancode == h.press.keysym.scancode)
          im.events.erase(next);
        const std::string text = takeTextBehind();
        keyToTarget(h.press, &text);
        if (h.released) {
          SDL_KeyboardEvent up = h.press;
          up.type = SDL_KEYUP;
          up.state = SDL_RELEASED;
          keyToTarget(up);
        }
      }
      // A release given back while its press was still out: the method
      // kept the press.
    } else if (im.raw.kind == 1 && im.raw.keycode != 0) {
      im.afterRawPress = usage ? usage : -1;
    }
    return;
  }
  if (imeWatch && e.type == SDL_KEYDOWN) {
    const int usage = int(e.key.keysym.scancode);
    if (afterRawPress != usage && afterRawPress != -1) {
      im.held.push_back({e.key, false});
      im.mods = e.key.keysym.mod;
      return;
    }
  }
  if (imeWatch && e.type == SDL_KEYUP) {
    for (auto& h : im.held)
      if (h.press.keysym.scancode == e.key.keysym.scancode && !h.released) {
        h.released = true;
        im.mods = e.key.keysym.mod;
        return;
      }
  }
  switch (e.type) {
    case SDL_DISPLAYEVENT:
      if (e.display.event == SDL_DISPLAYEVENT_CONNECTED || e.display.event == SDL_DISPLAYEVENT_DISCONNECTED)
        followDisplays();
      break;
    case SDL_QUIT:
      if (!closeRequested_) {
        closeRequested_ = true;
        if (onClose_) MainLoop::main().post(onClose_);
      }
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          window_.setScreenSize({e.window.data1 / im.scale, e.window.data2 / im.scale});
          im.needsPresent = true;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
          im.needsPresent = true;
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
          setActive(im.focused, true);
          im.needsPresent = true;
          break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
          setActive(false, false);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          setActive(true, true);
          // What was copied elsewhere meanwhile.
          clipboardToPasteboard(false);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          setActive(false, im.shown);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          if (!closeRequested_) {
            closeRequested_ = true;
            if (onClose_) MainLoop::main().post(onClose_);
          }
          break;
        default:
          break;
      }
      break;
    case SDL_CLIPBOARDUPDATE:
      clipboardToPasteboard(false);
      break;
    case SDL_MOUSEBUTTONDOWN: {
      Point p = pointOf(e.button.x, e.button.y), in;
      int button = sdlButton(e.button.button);
      if (button >= 0 && mouseAt(e.button.x, e.button.y, &in)) {
        // A middle click pastes the desktop's selection, as on a desktop.
        if (button == 2) clipboardToPasteboard(true);
        im.mouseButtons |= 1u << button;
        gTarget->mouse(DesktopInputTarget::Mouse::Down, in, button, 0);
        break;
      }
      if (e.button.button == SDL_BUTTON_LEFT && im.drag == Impl::Drag::None) {
        // The state as of this event: SDL's own is already past the whole
        // batch that was read.
        uint16_t mod = im.mods;
        im.drag = (mod & KMOD_CTRL) ? Impl::Drag::Pinch : (mod & KMOD_SHIFT) ? Impl::Drag::Scroll : Impl::Drag::One;
        im.pressAt = p;
        im.clicks = im.drag == Impl::Drag::One ? std::max(1, int(e.button.clicks)) : 1;
        touches(fingers(im.pressAt), TouchPhase::Began);
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      Point p = pointOf(e.motion.x, e.motion.y), in;
      if (mouseAt(e.motion.x, e.motion.y, &in)) gTarget->mouse(DesktopInputTarget::Mouse::Move, in, 0, 0);
      else if (im.drag != Impl::Drag::None) touches(fingers(p), TouchPhase::Moved);
      break;
    }
    case SDL_MOUSEBUTTONUP: {
      Point p = pointOf(e.button.x, e.button.y), in;
      int button = sdlButton(e.button.button);
      if (button >= 0 && (im.mouseButtons & (1u << button))) {
        if (mouseAt(e.button.x, e.button.y, &in)) gTarget->mouse(DesktopInputTarget::Mouse::Up, in, button, 0);
        im.mouseButtons &= ~(1u << button);
        break;
      }
      if (e.button.button == SDL_BUTTON_LEFT && im.drag != Impl::Drag::None) {
        touches(fingers(p), TouchPhase::Ended);
        im.drag = Impl::Drag::None;
        im.clicks = 1;
      }
      break;
    }
    case SDL_MOUSEWHEEL: {
      Point p = pointOf(e.wheel.mouseX, e.wheel.mouseY), in;
      if (mouseAt(e.wheel.mouseX, e.wheel.mouseY, &in)) {
        if (e.wheel.y) gTarget->mouse(DesktopInputTarget::Mouse::Wheel, in, 0, e.wheel.y);
        if (e.wheel.x) gTarget->mouse(DesktopInputTarget::Mouse::HorizontalWheel, in, 0, e.wheel.x);
        break;
      }
      if (im.drag == Impl::Drag::None && (e.wheel.x || e.wheel.y)) {
        Point a = p;
        Point b{a.x + e.wheel.x * kWheelStep, a.y + e.wheel.y * kWheelStep};
        im.drag = Impl::Drag::Scroll;
        touches(fingers(a), TouchPhase::Began);
        touches(fingers({(a.x + b.x) / 2, (a.y + b.y) / 2}), TouchPhase::Moved);
        touches(fingers(b), TouchPhase::Moved);
        touches(fingers(b), TouchPhase::Ended);
        im.drag = Impl::Drag::None;
      }
      break;
    }
    case SDL_TEXTINPUT: {
      if (gTarget && gTarget->takesKeys()) {
        // Text no press brought: what the input method committed.
        gTarget->committed(e.text.text);
        break;
      }
      // Characters as typed (Shift and the layout already applied).
      const std::string text = e.text.text;
      for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        window_.pressKey(text.substr(i, n), 0);
        i += n;
      }
      im.needsPresent = true;
      break;
    }
    case SDL_KEYUP:
      im.mods = e.key.keysym.mod;
      keyToTarget(e.key);
      break;
    case SDL_KEYDOWN: {
      im.mods = e.key.keysym.mod;
      if (keyToTarget(e.key)) break;
      unsigned mods = modifierBits(e.key.keysym.mod);
      SDL_Keycode k = e.key.keysym.sym;
      if (const char* name = keyName(k)) {
        window_.pressKey(name, mods);
        im.needsPresent = true;
      } else if ((mods & (kModifierControl | kModifierCommand)) && k > 32 && k < 127) {
        // With Ctrl or the system key no text comes: the key by its
        // character.
        window_.pressKey(std::string(1, char(k)), mods);
        im.needsPresent = true;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace platform::ui
