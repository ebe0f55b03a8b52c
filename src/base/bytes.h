#pragma once
// Explicit little- and big-endian reading and writing for everything that
// crosses a wire or a file. Records are never copied to or from bytes as
// structs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace base {

inline uint16_t loadLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t loadLe64(const uint8_t* p) { return uint64_t(loadLe32(p)) | (uint64_t(loadLe32(p + 4)) << 32); }
inline uint16_t loadBe16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t loadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t loadBe64(const uint8_t* p) { return (uint64_t(loadBe32(p)) << 32) | loadBe32(p + 4); }

inline void storeLe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void storeLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void storeBe16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void storeBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void storeBe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}

// Appends to a growing byte vector.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(&out) {}

  void u8(uint8_t v) { buf().push_back(v); }
  void le16(uint16_t v) { uint8_t b[2]; storeLe16(b, v); bytes(b, 2); }
  void le32(uint32_t v) { uint8_t b[4]; storeLe32(b, v); bytes(b, 4); }
  void le64(uint64_t v) { uint8_t b[8]; storeLe64(b, v); bytes(b, 8); }
  void be16(uint16_t v) { uint8_t b[2]; storeBe16(b, v); bytes(b, 2); }
  void be32(uint32_t v) { uint8_t b[4]; storeBe32(b, v); bytes(b, 4); }
  void be64(uint64_t v) { uint8_t b[8]; storeBe64(b, v); bytes(b, 8); }
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf().insert(buf().end(), b, b + n);
  }
  void bytes(std::span<const uint8_t> s) { bytes(s.data(), s.size()); }
  void text(std::string_view s) { bytes(s.data(), s.size()); }
  void zeros(size_t n) { buf().insert(buf().end(), n, 0); }

  // Overwrites an already written little-endian 16-bit field (for lengths
  // known only after the body).
  void patchLe16(size_t offset, uint16_t v) { storeLe16(buf().data() + offset, v); }
  void patchLe32(size_t offset, uint32_t v) { storeLe32(buf().data() + offset, v); }

  size_t size() const { return out_ ? out_->size() : own_.size(); }
  const std::vector<uint8_t>& data() const { return out_ ? *out_ : own_; }
  std::vector<uint8_t> take() { return out_ ? *out_ : std::move(own_); }

 private:
  std::vector<uint8_t>& buf() { return out_ ? *out_ : own_; }
  std::vector<uint8_t>* out_ = nullptr;
  std::vector<uint8_t> own_;
};

// Bounds-checked reader over bytes that came from a peer or a file. A read
// past the end sets the failed flag and yields zeros; callers check ok().
class ByteReader {
 public:
  ByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  explicit ByteReader(std::span<const uint8_t> s) : p_(s.data()), n_(s.size()) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return n_ - pos_; }
  size_t position() const { return pos_; }
  const uint8_t* current() const { return p_ + pos_; }

  uint8_t u8() { return need(1) ? p_[pos_++] : 0; }
  uint16_t le16() { return take<uint16_t>(2, loadLe16); }
  uint32_t le32() { return take<uint32_t>(4, loadLe32); }
  uint64_t le64() { return take<uint64_t>(8, loadLe64); }
  uint16_t be16() { return take<uint16_t>(2, loadBe16); }
  uint32_t be32() { return take<uint32_t>(4, loadBe32); }
  uint64_t be64() { return take<uint64_t>(8, loadBe64); }

  bool bytes(void* out, size_t n) {
    if (!need(n)) return false;
    std::memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  std::span<const uint8_t> span(size_t n) {
    if (!need(n)) return {};
    auto s = std::span<const uint8_t>(p_ + pos_, n);
    pos_ += n;
    return s;
  }
  bool skip(size_t n) {
    if (!need(n)) return false;
    pos_ += n;
    return true;
  }

 private:
  bool need(size_t n) {
    if (!ok_ || n > n_ - pos_) {
      ok_ = false;
      return false;
    }
    return true;
  }
  template <typename T, typename F>
  T take(size_t n, F load) {
    if (!need(n)) return 0;
    T v = load(p_ + pos_);
    pos_ += n;
    return v;
  }

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace base
