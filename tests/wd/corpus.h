/*
 * Builds byte vectors of an exact length from a seeded std::mt19937, whose output the standard
 * fixes, so a size and seed give the same bytes in each run. The text and session builders append
 * whole words or records until they reach the length, then cut the tail.
 */
#pragma once
// Test corpora: random bytes, text, and a synthetic session of drawing-command
// like records (opcodes, small coordinates, repeated colours and runs).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace wdtest {

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(g());
  return v;
}

// Words are added whole and the result is cut to n, so the last word may be partial; n of 0 gives
// an empty vector.
inline std::vector<uint8_t> textBytes(size_t n, uint32_t seed) {
  static const char* words[] = {"session ", "window ", "the ", "channel ", "draw ", "packet ", "host ",
                                "client\n", "of ", "and ", "buffer ", "glyph "};
  std::mt19937 g(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    std::string w = words[g() % 12];
    v.insert(v.end(), w.begin(), w.end());
  }
  v.resize(n);
  return v;
}

// Mixes five kinds of record at random; the final resize can cut the last one short.
inline std::vector<uint8_t> sessionBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v;
  uint8_t colours[4] = {0x10, 0xF0, 0x33, 0x80};
  while (v.size() < n) {
    switch (g() % 5) {
      case 0: {  // fill rect
        v.push_back(0x94);
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(g() % 64));
        v.push_back(colours[g() % 4]);
        break;
      }
      case 1: {  // run of one colour
        v.push_back(0xA6);
        uint8_t c = colours[g() % 4];
        // The run is 8 to 127 bytes long, as g() % 120 gives 0 to 119.
        size_t len = 8 + g() % 120;
        v.insert(v.end(), len, c);
        break;
      }
      case 2: {  // glyph text
        v.push_back(0xA4);
        for (int i = 0; i < 12; ++i) v.push_back(uint8_t('a' + g() % 6));
        break;
      }
      case 3: {  // a repeated command
        static const uint8_t cmd[] = {0x97, 0x01, 0x20, 0x00, 0x40, 0x00, 0x10, 0x10};
        v.insert(v.end(), cmd, cmd + sizeof cmd);
        break;
      }
      default:  // noise
        for (int i = 0; i < 6; ++i) v.push_back(uint8_t(g()));
    }
  }
  v.resize(n);
  return v;
}

}  // namespace wdtest
