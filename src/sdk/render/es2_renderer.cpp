/*
 * Draws decoded H.264 pictures with OpenGL ES 2 into an offscreen renderbuffer and turns the
 * result into an opaque, top-down image. Setup runs in steps: create makes the context and
 * framebuffer, initH264Shaders the quad's buffers and both programs, and resizeFromLayer the
 * storage and viewport. For a picture, render uploads the published planes through
 * loadNextYUVframe and draws them; a separate drawScene call reads the pixels back, stores the
 * image and tells the observer. Locks nest in one order: GL context, then H.264 frame lock, then
 * imageMu_.
 */
#include "sdk/render/es2_renderer.h"

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/localized_strings.h"
#include "platform/ui/desktop_window.h"
#include "sdk/render/gl_imaging.h"
#include "sdk/render/h264_glue.h"
#include "sdk/sdk_log.h"

#ifndef GL_RGBA8_OES
#define GL_RGBA8_OES 0x8058
#endif

namespace sdk::render {

namespace {

// x, y, z, u, v: texture row 0 lies at the top of the screen.
const GLfloat kVertices[20] = {1, -1, 0, 1, 1, 1, 1, 0, 1, 0, -1, 1, 0, 0, 0, -1, -1, 0, 0, 1};
// Two counter-clockwise triangles sharing the diagonal: bottom right, top right, top left, then
// top left, bottom left, bottom right.
const GLushort kIndices[6] = {0, 1, 2, 2, 3, 0};

// Both programs are linked with these locations, so the vertex layout set once in initH264Shaders
// serves either of them.
enum { kAttribPosition = 0, kAttribTexCoord = 2 };
enum { kUniformCc = 1, kUniformY = 2, kUniformU = 3, kUniformV = 4 };

std::filesystem::path shaderPath(const std::string& name) {
  return platform::LocalizedStrings::main().resourceDirectory() / "shaders" / name;
}

// Acts on the texture bound to the active unit. The planes have no mipmaps and may have sizes that
// are not powers of two; ES 2 samples such textures only with a non-mipmap filter and edge
// clamping.
void setPlaneParameters() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

std::unique_ptr<ES2Renderer> ES2Renderer::create() {
  std::string error;
  std::unique_ptr<GlContext> context = GlContext::create(&error);
  if (!context) {
    SDK_LOG(2, "ES2Renderer: no OpenGL ES 2 context: %s", error.c_str());
    return nullptr;
  }
  std::unique_ptr<ES2Renderer> r(new ES2Renderer);
  r->context_ = std::move(context);
  // Declared after r, so on an early return the guard ends before r destroys the context it refers
  // to.
  GlContext::Use use(*r->context_);
  if (!use) {
    SDK_LOG(2, "ES2Renderer: the context cannot be made current");
    return nullptr;
  }
  r->bFirstH264Frame = true;
  glGenFramebuffers(1, &r->defaultFramebuffer_);
  glGenRenderbuffers(1, &r->colorRenderbuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, r->defaultFramebuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, r->colorRenderbuffer_);
  // The renderbuffer has no storage yet, so the framebuffer stays incomplete until resizeFromLayer
  // succeeds.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r->colorRenderbuffer_);
  return r;
}

ES2Renderer::~ES2Renderer() { cleanup(); }

bool ES2Renderer::initH264Shaders() {
  GlContext::Use use(*context_);
  if (!use) return false;
  // The buffers are made once; a repeated call keeps them.
  if (!vertexBuffer_) {
    glGenBuffers(1, &vertexBuffer_);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    glGenBuffers(1, &indexBuffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
  }
  if (!loadShaders()) return false;
  glUseProgram(program2);
  glEnableVertexAttribArray(kAttribPosition);
  glEnableVertexAttribArray(kAttribTexCoord);
  // glVertexAttribPointer records the array buffer bound at that moment, so this bind must come
  // first. A vertex is 20 bytes, with the texture coordinates starting at byte 12.
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glVertexAttribPointer(kAttribPosition, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat), nullptr);
  glVertexAttribPointer(kAttribTexCoord, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat),
                        reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
  return true;
}

bool ES2Renderer::loadShaders() {
  // Each load overwrites the shared uniforms table, so the YUV program must come last: render uses
  // the locations it leaves there. The text program's sampler is looked up separately below.
  if (!loadShaders(&program2, "ZoxSdk_JPEGVertex.glsl", "ZoxSdk_JPEGFragment.glsl") ||
      !loadShaders(&program, "ZoxSdk_SimpleVertex.glsl", "ZoxSdk_SimpleFragment.glsl")) {
    SDK_LOG(2, "Error loading shaders");
    return false;
  }
  textSampler_ = glGetUniformLocation(program2, "sessionTexture");
  return true;
}

// Writes *out only on success; each failure path deletes what was created up to that point.
bool ES2Renderer::loadShaders(GLuint* out, const std::string& vertShaderName, const std::string& fragShaderName) {
  GlContext::Use use(*context_);
  if (!use) return false;
  GLuint p = glCreateProgram(), vert = 0, frag = 0;
  if (!compileShader(&vert, GL_VERTEX_SHADER, shaderPath(vertShaderName))) {
    SDK_LOG(2, "Failed to compile vertex shader");
    glDeleteProgram(p);
    return false;
  }
  if (!compileShader(&frag, GL_FRAGMENT_SHADER, shaderPath(fragShaderName))) {
    SDK_LOG(2, "Failed to compile fragment shader");
    glDeleteShader(vert);
    glDeleteProgram(p);
    return false;
  }
  glAttachShader(p, vert);
  glAttachShader(p, frag);
  // Attribute locations take effect only at the next link, so they are bound before linkProgram.
  glBindAttribLocation(p, kAttribPosition, "Position");
  glBindAttribLocation(p, kAttribTexCoord, "TexCoordIn");
  if (!linkProgram(p)) {
    SDK_LOG(2, "Failed to link program: %d", int(p));
    glDeleteShader(vert);
    glDeleteShader(frag);
    glDeleteProgram(p);
    return false;
  }
  // Locations exist only after linking. A name the program does not use gives -1, which
  // glUniform1i silently ignores.
  uniforms[kUniformY] = glGetUniformLocation(p, "samplerY");
  uniforms[kUniformU] = glGetUniformLocation(p, "samplerU");
  uniforms[kUniformV] = glGetUniformLocation(p, "samplerV");
  uniforms[kUniformCc] = glGetUniformLocation(p, "cc");
  // The linked program keeps its own executable, so the shader objects can go.
  glDetachShader(p, vert);
  glDetachShader(p, frag);
  glDeleteShader(vert);
  glDeleteShader(frag);
  *out = p;
  return true;
}

// Leaves nothing for the caller to delete on failure: an unreadable file returns before a shader
// exists, and a failed compile deletes the shader and zeroes the name.
bool ES2Renderer::compileShader(GLuint* shader, GLenum type, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    SDK_LOG(2, "Failed to load vertex shader");
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  const GLchar* s = source.c_str();
  *shader = glCreateShader(type);
  glShaderSource(*shader, 1, &s, nullptr);
  glCompileShader(*shader);
  GLint status = 0;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
  if (!status) {
    GLchar log[1024] = {};
    glGetShaderInfoLog(*shader, sizeof log, nullptr, log);
    SDK_LOG(6, "Shader compile log:\n%s", log);
    glDeleteShader(*shader);
    *shader = 0;
    return false;
  }
  return true;
}

bool ES2Renderer::linkProgram(GLuint p) {
  glLinkProgram(p);
  GLint status = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &status);
  return status != 0;
}

bool ES2Renderer::validateProgram(GLuint p) {
  // Validation judges the program against the current GL state, so the answer can change with the
  // bound textures and sampler values.
  glValidateProgram(p);
  GLchar log[1024] = {};
  GLsizei n = 0;
  glGetProgramInfoLog(p, sizeof log, &n, log);
  if (n > 0) SDK_LOG(6, "Program validate log:\n%s", log);
  GLint status = 0;
  glGetProgramiv(p, GL_VALIDATE_STATUS, &status);
  return status != 0;
}

bool ES2Renderer::resizeFromLayer(int32_t layerWidth, int32_t layerHeight, int32_t* widthOut, int32_t* heightOut) {
  GlContext::Use use(*context_);
  bool ok = false;
  if (use && layerWidth > 0 && layerHeight > 0) {
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, layerWidth, layerHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
    ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (!ok) {
    SDK_LOG(2, "Failed to make complete framebuffer object %x", use ? unsigned(glCheckFramebufferStatus(GL_FRAMEBUFFER)) : 0u);
    *widthOut = *heightOut = 0;
    return false;
  }
  // The size GL reports for the storage, not the requested one, sets the viewport and the bounds
  // of later reads.
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight);
  glViewport(0, 0, backingWidth, backingHeight);
  *widthOut = backingWidth;
  *heightOut = backingHeight;
  return true;
}

// Returns 0 when there is nothing to load, 1 when the plane textures were created anew, and 2 when
// the existing ones were refilled.
int ES2Renderer::loadNextYUVframe() {
  int result = 0;
  GetScreenH264_dispatch_queue().sync([&] {
    // The context before the frame lock, everywhere.
    GlContext::Use use(*context_);
    std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
    ScreenH264Frame& f = ScreenH264_frame();
    if (f.state == 0 || !f.buffer || !use) return;
    const uint32_t w = f.width, h = f.height;
    textureSize[0] = float(w), textureSize[1] = float(h);
    // Wraps the published buffer: the planes are uploaded straight from it.
    const uint8_t* bytes = f.buffer;
    const GLsizei cw = GLsizei(w / 2), ch = GLsizei(h / 2);
    // Full-size Y, then quarter-size U and V. At 640x480, U starts at byte 307200 and V at 384000,
    // each 320x240.
    const uint8_t* planes[3] = {bytes, bytes + size_t(w) * h, bytes + size_t(w) * h * 5 / 4};
    // Plane rows are packed without padding. Under the default alignment of 4, a chroma row of 322
    // bytes would be read as 324 and the picture would skew.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // An unchanged size refills the textures in place; the first picture or a new size needs new
    // storage.
    if (!bFirstH264Frame && w == lastWidth_ && h == lastHeight_) {
      for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE1 + i);
        glBindTexture(GL_TEXTURE_2D, textureYUVIds[i]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i ? cw : GLsizei(w), i ? ch : GLsizei(h), GL_LUMINANCE,
                        GL_UNSIGNED_BYTE, planes[i]);
      }
      result = 2;
    } else {
      if (textureYUVIds[0]) glDeleteTextures(3, textureYUVIds);
      glGenTextures(3, textureYUVIds);
      for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE1 + i);
        glBindTexture(GL_TEXTURE_2D, textureYUVIds[i]);
        setPlaneParameters();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, i ? cw : GLsizei(w), i ? ch : GLsizei(h), 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, planes[i]);
      }
      bFirstH264Frame = false;
      lastWidth_ = w, lastHeight_ = h;
      result = 1;
    }
    glActiveTexture(GL_TEXTURE0);
    // The picture covers the render buffer, as a session bitmap does: the
    // quad scales it to the view whatever its own size.
    glViewport(0, 0, backingWidth, backingHeight);
    // True only for a picture not loaded before. Calling again with the same picture finds state
    // 2, uploads it once more and sets this to false.
    f.newFrameDrawn = f.state == 1;
    f.state = 2;
  });
  return result;
}

int ES2Renderer::render(int) {
  int loaded = loadNextYUVframe();
  if (loaded == 0) return 0;
  GlContext::Use use(*context_);
  if (!use) return 0;
  // The context was let go after loading, so the units are bound again in case other GL work
  // changed them.
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE1 + i);
    glBindTexture(GL_TEXTURE_2D, textureYUVIds[i]);
  }
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(program);
  // Samplers take texture unit numbers, not texture names: Y, U and V sit on units 1 to 3, leaving
  // unit 0 to the text program.
  glUniform1i(uniforms[kUniformY], 1);
  glUniform1i(uniforms[kUniformU], 2);
  glUniform1i(uniforms[kUniformV], 3);
  glUniform1i(uniforms[kUniformCc], 1);
  glClear(GL_COLOR_BUFFER_BIT);
  DrawQuad();
  return 1;
}

void ES2Renderer::switchToTextProgram() {
  GlContext::Use use(*context_);
  if (!use) return;
  // glUniform1i writes to the program in use, so this call must come before it.
  glUseProgram(program2);
  // The text program's own sampler, on unit 0 (the YUV program's locations
  // mean nothing in this one).
  glUniform1i(textSampler_, 0);
}

void ES2Renderer::drawScene() {
  GlContext::Use use(*context_);
  // Held over the readback so that loadNextYUVframe cannot run in between, and released before the
  // observer is called.
  std::unique_lock<std::mutex> lock(ScreenH264_frameLock());
  if (!use || backingWidth <= 0 || backingHeight <= 0) return;
  platform::Image image(backingWidth, backingHeight);
  std::vector<uint8_t> rows(size_t(backingWidth) * backingHeight * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, backingWidth, backingHeight, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // GL's row 0 is the bottom; the layer is opaque.
  const size_t stride = size_t(backingWidth) * 4;
  for (int32_t y = 0; y < backingHeight; ++y) {
    uint8_t* out = image.pixel(0, y);
    // Flips the rows: with a height of 480, output row 0 comes from GL row 479.
    std::memcpy(out, rows.data() + size_t(backingHeight - 1 - y) * stride, stride);
    for (int32_t x = 0; x < backingWidth; ++x) out[4 * x + 3] = 255;
  }
  std::function<void(const platform::Image&)> observer;
  {
    std::lock_guard<std::mutex> lk(imageMu_);
    image_ = std::move(image);
    presented_ = true;
    // Copied under imageMu_ but called after its release. layerImage takes the same non-recursive
    // mutex, so calling from inside this block would deadlock.
    observer = observer_;
  }
  lock.unlock();
  if (observer) observer(layerImage());
  // A window on the desktop shows the new picture.
  platform::ui::DesktopWindow::requestPresent();
}

// Reads the framebuffer itself, not the stored image, but gives nullopt until drawScene has
// presented once. The result has the requested size even where the rectangle runs past the
// picture; only the overlapping part is filled.
std::optional<platform::Image> ES2Renderer::readFramebufferRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  GlContext::Use use(*context_);
  std::lock_guard<std::mutex> lock(ScreenH264_frameLock());
  {
    std::lock_guard<std::mutex> lk(imageMu_);
    if (!presented_) return std::nullopt;
  }
  if (!use || backingWidth <= 0 || backingHeight <= 0) return std::nullopt;
  platform::Image out(width, height);
  // Clips to the backing store. With x = -10, width 100 and a 640-wide backing, x0 is 0 and x1 is
  // 90, and the pixels land from output column 10.
  int32_t x0 = std::max(x, 0), x1 = std::min(x + width, backingWidth);
  int32_t y0 = std::max(y, 0), y1 = std::min(y + height, backingHeight);
  if (x0 >= x1 || y0 >= y1) return out;
  const int32_t w = x1 - x0, h = y1 - y0;
  const size_t stride = size_t(w) * 4;
  // Only grows and is reused between calls; the frame lock keeps two readers from sharing it at
  // once.
  if (readBuffer_.size() < stride * size_t(h)) readBuffer_.resize(stride * size_t(h));
  glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL counts rows from the bottom.
  glReadPixels(x0, backingHeight - y1, w, h, GL_RGBA, GL_UNSIGNED_BYTE, readBuffer_.data());
  // Undoes GL's bottom-up order. For y = 100, height 50 and a backing height of 480, the read
  // starts at GL row 330, and its last row, 379, is screen row 100.
  for (int32_t row = 0; row < h; ++row) {
    uint8_t* to = out.pixel(x0 - x, y0 - y + row);
    std::memcpy(to, readBuffer_.data() + size_t(h - 1 - row) * stride, stride);
    for (int32_t i = 0; i < w; ++i) to[4 * i + 3] = 255;
  }
  return out;
}

// May run twice, since a null context_ ends the second call early; the destructor relies on this
// after an explicit cleanup. Other GL methods dereference context_ and must not be called
// afterwards.
void ES2Renderer::cleanup() {
  bFirstH264Frame = false;
  if (!context_) return;
  {
    // The inner scope ends this guard before context_.reset() destroys the context. GL names can
    // be deleted only while their context is current.
    GlContext::Use use(*context_);
    if (use) {
      if (textureYUVIds[0]) glDeleteTextures(3, textureYUVIds);
      if (vertexBuffer_) glDeleteBuffers(1, &vertexBuffer_);
      if (indexBuffer_) glDeleteBuffers(1, &indexBuffer_);
      if (defaultFramebuffer_) glDeleteFramebuffers(1, &defaultFramebuffer_);
      if (colorRenderbuffer_) glDeleteRenderbuffers(1, &colorRenderbuffer_);
      if (program) glDeleteProgram(program);
      if (program2) glDeleteProgram(program2);
    }
  }
  textureYUVIds[0] = textureYUVIds[1] = textureYUVIds[2] = 0;
  vertexBuffer_ = indexBuffer_ = defaultFramebuffer_ = colorRenderbuffer_ = 0;
  program = program2 = 0;
  context_.reset();
}

// Returns a copy made under the lock, so the caller can keep it while drawScene replaces the
// stored image.
platform::Image ES2Renderer::layerImage() const {
  std::lock_guard<std::mutex> lk(imageMu_);
  return image_;
}

// A drawScene already past its copy of the observer still calls the old one once.
void ES2Renderer::setPresentObserver(std::function<void(const platform::Image&)> observer) {
  std::lock_guard<std::mutex> lk(imageMu_);
  observer_ = std::move(observer);
}

}  // namespace sdk::render
