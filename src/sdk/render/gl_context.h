#pragma once
// The OpenGL ES 2 context of a renderer. One EGL display serves the process
// (Mesa's surfaceless platform when it has one, else the default display);
// a context is made current with no surface where EGL allows it, else on a
// 1×1 pbuffer of its own. What the renderer draws goes into a frame buffer
// object, never to a window.
//
// A context is current on one thread at a time: every use takes a Use,
// which makes it current on the calling thread and releases it again at the
// end of the outermost Use, so that the main thread, the H.264 queue and the
// screen queue can take turns.

#include <EGL/egl.h>

#include <memory>
#include <mutex>
#include <string>

namespace sdk::render {

// The process's EGL display, initialised once; EGL_NO_DISPLAY when there is
// none (the reason in *error).
EGLDisplay GlDisplay(std::string* error = nullptr);

class GlContext {
 public:
  // Null when no GLES 2 context can be made.
  static std::unique_ptr<GlContext> create(std::string* error = nullptr);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  bool isCurrent() const;

  class Use {
   public:
    explicit Use(GlContext& c);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    // False when the context could not be made current: draw nothing.
    explicit operator bool() const { return ok_; }

   private:
    GlContext& c_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool ok_ = false, made_ = false;
  };

 private:
  GlContext() = default;
  bool makeCurrent();
  void release();
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;  // the 1×1 pbuffer, when needed
  std::recursive_mutex mu_;
};

}  // namespace sdk::render
