// The host's side of the transparent-UI channel.

#include "tui_host.h"

#include "base/gcc_false_positive.h"

namespace testhost::tui {
namespace {
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
}  // namespace

PORTIVO_GCC_STRING_FALSE_POSITIVE_BEGIN
Bytes Packet(uint8_t command, const Bytes& payload) {
  Bytes b;
  // The length counts the payload alone, without the four header bytes, and is cut to 16 bits, so
  // a payload has to stay below 65536 bytes.
  put16(b, uint16_t(payload.size()));
  b.push_back(command);
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
PORTIVO_GCC_STRING_FALSE_POSITIVE_END

Bytes BindRequest(bool withCapability, uint8_t flag) {
  // The third byte is the number of blocks: 0 ends the list after its four bytes, 1 announces the
  // one 8-byte block appended below.
  Bytes list{4, 0, uint8_t(withCapability ? 1 : 0), 0};
  if (withCapability) list.insert(list.end(), {1, 0, 8, 0, flag, 0, 0, 0});
  return Packet(0, list);
}

Bytes BindCommit(uint8_t flag) { return Packet(1, {4, 0, 1, 0, 1, 0, 8, 0, flag, 0, 0, 0}); }

Bytes StatusRecord(const std::string& aText, const std::string& message, uint8_t kindB, bool withC) {
  Bytes r;
  put16(r, uint16_t(20 + aText.size()));
  r.push_back(1);
  r.push_back(0);
  r.resize(20, 0);
  r.insert(r.end(), aText.begin(), aText.end());
  put16(r, uint16_t(12 + message.size()));
  r.push_back(kindB);
  // Three bytes of block B are written by now, so nine zeros complete the 12-byte head counted in
  // its length; a five-character message gives a length of 17.
  r.resize(r.size() + 9, 0);
  r.insert(r.end(), message.begin(), message.end());
  if (withC) {
    put16(r, 12);
    r.push_back(2);
    r.resize(r.size() + 9, 0);
  }
  return r;
}

Bytes Status(const Bytes& record) { return Packet(2, record); }

}  // namespace testhost::tui
