// The video quad: clip-space corners and their texture coordinates.
attribute vec3 Position;
attribute vec2 TexCoordIn;
varying vec2 TexCoordOut;

void main() {
  gl_Position = vec4(Position, 1.0);
  TexCoordOut = TexCoordIn;
}
