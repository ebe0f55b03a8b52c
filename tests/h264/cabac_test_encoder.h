#pragma once
// An arithmetic encoder for the CABAC tests, written from the standard's
// encoding process (9.3.4), a bit at a time.

#include <cstdint>
#include <vector>

#include "h264_test_support.h"

namespace h264test {

// The encoder of 9.3.4.2 to 9.3.4.6 with its own context variables
// (pStateIdx, valMPS).
class CabacEncoder {
 public:
  struct Context {
    int state = 0;
    int mps = 0;
  };

  void decision(Context& c, int bin) {
    const int q = (range_ >> 6) & 3;
    const uint32_t lps = lps_[c.state][q].get<uint32_t>();
    range_ -= lps;
    if (bin != c.mps) {
      low_ += range_;
      range_ = lps;
      if (c.state == 0) c.mps = 1 - c.mps;
      c.state = trans_[c.state][0].get<int>();
    } else {
      c.state = trans_[c.state][1].get<int>();
    }
    renorm();
  }
  void bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      put(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      put(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  void terminate(int bin) {
    range_ -= 2;
    if (bin) {
      low_ += range_;
      // Flush: the last bit written is the stop bit (or the bit before the
      // I_PCM alignment).
      range_ = 2;
      renorm();
      put((low_ >> 9) & 1);
      write(((low_ >> 7) & 3) | 1, 2);
    } else {
      renorm();
    }
  }
  // Zero bits to the byte boundary and a fresh encoder (after I_PCM samples).
  void alignAndRestart() {
    while (bits_ % 8) write(0, 1);
    low_ = 0;
    range_ = 510;
    first_ = true;
    outstanding_ = 0;
  }
  void rawByte(uint8_t b) { write(b, 8); }
  size_t bitCount() const { return bits_; }
  std::vector<uint8_t> bytes() const { return out_; }

 private:
  void renorm() {
    while (range_ < 256) {
      if (low_ < 256) {
        put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void put(int b) {
    if (first_)
      first_ = false;
    else
      write(static_cast<uint32_t>(b), 1);
    for (; outstanding_ > 0; --outstanding_) write(static_cast<uint32_t>(1 - b), 1);
  }
  void write(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) out_.push_back(0);
      if ((v >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }

  nlohmann::json lps_ = standardTable("cabac_range_tab_lps.json")["values"];
  nlohmann::json trans_ = standardTable("cabac_state_transition.json")["values"];
  uint32_t low_ = 0, range_ = 510;
  bool first_ = true;
  int outstanding_ = 0;
  size_t bits_ = 0;
  std::vector<uint8_t> out_;
};

inline uint8_t contextByte(const CabacEncoder::Context& c) { return static_cast<uint8_t>(c.state << 2 | c.mps << 1); }
inline CabacEncoder::Context contextOf(uint8_t byte) { return {byte >> 2, (byte >> 1) & 1}; }

}  // namespace h264test
