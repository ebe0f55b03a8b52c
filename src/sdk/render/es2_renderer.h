#pragma once
// The renderer of the session view: a GLES 2 context, the frame buffer with
// its colour render buffer (the view's layer), the quad, the YUV program
// and the text program. Presenting reads the render buffer back into an
// image, which the view draws.

#include <GLES2/gl2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "platform/image.h"
#include "sdk/render/gl_context.h"

namespace sdk::render {

class ES2Renderer {
 public:
  // Null when the context cannot be made or made current (init).
  static std::unique_ptr<ES2Renderer> create();
  ~ES2Renderer();
  ES2Renderer(const ES2Renderer&) = delete;
  ES2Renderer& operator=(const ES2Renderer&) = delete;

  bool initH264Shaders();
  bool loadShaders();
  bool loadShaders(GLuint* program, const std::string& vertShaderName, const std::string& fragShaderName);
  bool compileShader(GLuint* shader, GLenum type, const std::filesystem::path& file);
  bool linkProgram(GLuint program);
  bool validateProgram(GLuint program);
  // The layer is the render buffer: width × height pixels (bounds × scale).
  bool resizeFromLayer(int32_t layerWidth, int32_t layerHeight, int32_t* widthOut, int32_t* heightOut);
  // 0 no frame, 1 plane textures created, 2 updated.
  int loadNextYUVframe();
  // 0 when there is no video frame, else 1 (drawn).
  int render(int which);
  void switchToTextProgram();
  // Presents the render buffer: reads it back into the layer image.
  void drawScene();
  void cleanup();
  GlContext& getEAGLContext() { return *context_; }

  // The last presented picture (top row first).
  platform::Image layerImage() const;
  // A rectangle of the render buffer (y from the top), read in this
  // renderer's context; parts outside read as transparent black. Nothing
  // before the first present. The read buffer is kept and only grows.
  std::optional<platform::Image> readFramebufferRect(int32_t x, int32_t y, int32_t width, int32_t height);
  // Called on the presenting thread after each present (the layer's
  // contents changed).
  void setPresentObserver(std::function<void(const platform::Image&)> observer);

  int32_t backingWidth = 0, backingHeight = 0;
  GLuint program = 0, program2 = 0;
  GLint uniforms[6] = {-1, -1, -1, -1, -1, -1};
  GLuint textureYUVIds[3] = {};
  float textureSize[2] = {};
  bool bFirstH264Frame = true;

 private:
  ES2Renderer() = default;
  std::unique_ptr<GlContext> context_;
  GLuint defaultFramebuffer_ = 0, colorRenderbuffer_ = 0;
  GLuint vertexBuffer_ = 0, indexBuffer_ = 0;
  GLint textSampler_ = -1;
  uint32_t lastWidth_ = 0, lastHeight_ = 0;
  mutable std::mutex imageMu_;
  platform::Image image_;
  bool presented_ = false;
  std::vector<uint8_t> readBuffer_;
  std::function<void(const platform::Image&)> observer_;
};

}  // namespace sdk::render
