/*
 * Opens the process's one EGL display on first use, builds GLES 2 contexts on it and lends a
 * context to one thread at a time. A new context is not yet current; GL calls belong inside a Use,
 * whose lock and current state go together. Failures come back as null or as a Use that tests
 * false, and creation can also give a reason in the optional error string.
 */
#include "sdk/render/gl_context.h"

#include <EGL/eglext.h>

#include <cstring>

namespace sdk::render {

namespace {

// Matches whole words, since one extension name may begin another: "EGL_KHR_image" is not found in
// "EGL_KHR_image_base". A null list, which EGL gives when it has no client extensions, counts as
// lacking the name.
bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

struct DisplayState {
  EGLDisplay display = EGL_NO_DISPLAY;
  std::string error;
};

// The static initialiser runs once even when threads race to it, so its outcome, failure included,
// holds for the life of the process.
const DisplayState& displayState() {
  static const DisplayState state = [] {
    DisplayState s;
    EGLDisplay d = EGL_NO_DISPLAY;
    // Headless first: no display server is needed for an FBO.
    if (hasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
      auto getPlatformDisplay =
          reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    EGLint major = 0, minor = 0;
    if (d != EGL_NO_DISPLAY && !eglInitialize(d, &major, &minor)) d = EGL_NO_DISPLAY;
    if (d == EGL_NO_DISPLAY) {
      d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
      if (d != EGL_NO_DISPLAY && !eglInitialize(d, &major, &minor)) d = EGL_NO_DISPLAY;
    }
    if (d == EGL_NO_DISPLAY) s.error = "no EGL display (error 0x" + std::to_string(eglGetError()) + ")";
    s.display = d;
    return s;
  }();
  return state;
}

}  // namespace

EGLDisplay GlDisplay(std::string* error) {
  const DisplayState& s = displayState();
  if (error && s.display == EGL_NO_DISPLAY) *error = s.error;
  return s.display;
}

std::unique_ptr<GlContext> GlContext::create(std::string* error) {
  EGLDisplay d = GlDisplay(error);
  if (d == EGL_NO_DISPLAY) return nullptr;
  auto fail = [&](const char* what) -> std::unique_ptr<GlContext> {
    if (error) *error = std::string(what) + " (EGL error 0x" + std::to_string(eglGetError()) + ")";
    return nullptr;
  };
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail("eglBindAPI");
  bool surfaceless = hasExtension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
  const EGLint withPbuffer[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  // EGL_SURFACE_TYPE defaults to window configurations, so the explicit 0 is needed to accept one
  // that supports no surface at all.
  const EGLint anySurface[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(d, withPbuffer, &config, 1, &count) || count < 1) {
    if (!surfaceless || !eglChooseConfig(d, anySurface, &config, 1, &count) || count < 1)
      return fail("no GLES 2 configuration");
  }
  std::unique_ptr<GlContext> c(new GlContext);
  c->display_ = d;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  c->context_ = eglCreateContext(d, config, EGL_NO_CONTEXT, attributes);
  // The error text is built before c is destroyed, so eglGetError still reports the failing call.
  if (c->context_ == EGL_NO_CONTEXT) return fail("eglCreateContext");
  if (!surfaceless) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    c->surface_ = eglCreatePbufferSurface(d, config, size);
    if (c->surface_ == EGL_NO_SURFACE) return fail("eglCreatePbufferSurface");
  }
  return c;
}

GlContext::~GlContext() {
  if (display_ == EGL_NO_DISPLAY) return;
  // EGL puts off destroying a context while it is current, so it is let go first.
  if (isCurrent()) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
}

bool GlContext::isCurrent() const { return context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_; }

bool GlContext::makeCurrent() { return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE; }

void GlContext::release() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

GlContext::Use::Use(GlContext& c) : c_(c), lock_(c.mu_) {
  // An inner Use on the same thread finds the context current and leaves made_ false, so only the
  // outermost one releases it.
  if (c_.isCurrent()) {
    ok_ = true;
    return;
  }
  ok_ = made_ = c_.makeCurrent();
}

GlContext::Use::~Use() {
  // Runs before lock_ is destroyed, so the context is already free when another thread gets the
  // mutex.
  if (made_) c_.release();
}

}  // namespace sdk::render
