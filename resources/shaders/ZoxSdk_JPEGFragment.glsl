// The session bitmap on texture unit 0. The alpha written is the texel's
// complement: with the lossless overlay's blending (one minus source alpha,
// source alpha) a texel uploaded opaque shows itself and an empty one (all
// zero) lets the video through. Plain bitmaps are drawn without blending.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
varying vec2 TexCoordOut;
uniform sampler2D sessionTexture;

void main() {
  vec4 t = texture2D(sessionTexture, TexCoordOut);
  gl_FragColor = vec4(t.rgb, 1.0 - t.a);
}
