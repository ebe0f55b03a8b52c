// I420 to RGB. cc 1: BT.601, limited range (Y 16..235, chroma 16..240), the
// coding of the host's H.264 frames; any other value: BT.601, full range.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
varying vec2 TexCoordOut;
uniform sampler2D samplerY;
uniform sampler2D samplerU;
uniform sampler2D samplerV;
uniform int cc;

void main() {
  float y = texture2D(samplerY, TexCoordOut).r;
  float u = texture2D(samplerU, TexCoordOut).r - 128.0 / 255.0;
  float v = texture2D(samplerV, TexCoordOut).r - 128.0 / 255.0;
  vec3 rgb;
  if (cc == 1) {
    float l = 1.164383 * (y - 16.0 / 255.0);
    rgb = vec3(l + 1.596027 * v, l - 0.391762 * u - 0.812968 * v, l + 2.017232 * u);
  } else {
    rgb = vec3(y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u);
  }
  gl_FragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
