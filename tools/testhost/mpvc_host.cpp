/*
 * Builds the host's packets for the mobile-device channel and takes the client's apart. Each
 * builder lays out its payload in little-endian order and hands it to Packet, which puts the
 * header in front. In the other direction a stream is cut into packets by their size fields, and
 * the readers then check one whole packet and copy out its blocks or texts. Nothing is kept
 * between calls.
 */
#include "mpvc_host.h"

#include "base/bytes.h"

namespace testhost::mpvc {

namespace {

Bytes payload(std::initializer_list<uint32_t> u32s) {
  base::ByteWriter w;
  for (uint32_t v : u32s) w.le32(v);
  return w.take();
}

// Writes neither a length nor a closing NUL; the caller has already put the length among the fixed
// fields.
void appendText(base::ByteWriter& w, const std::string& s) { w.bytes(s.data(), s.size()); }

}  // namespace

// The size field counts its own 6-byte header: BindCommit's 4 payload bytes make a packet of size
// 10. As the field has 16 bits, a body can have at most 65529 bytes.
Bytes Packet(uint16_t command, const Bytes& body, uint16_t transaction) {
  base::ByteWriter w;
  w.le16(uint16_t(body.size() + 6));
  w.le16(command);
  w.le16(transaction);
  w.bytes(body.data(), body.size());
  return w.take();
}

// Each block is only its 4-byte head, so its length is 4. Three ids make a list of 4 + 3 * 4 = 16
// bytes and a packet of 22.
Bytes BindRequest(const std::vector<uint16_t>& ids) {
  base::ByteWriter w;
  w.le16(4);
  w.le16(uint16_t(ids.size()));
  for (uint16_t id : ids) {
    w.le16(4);
    w.le16(id);
  }
  return Packet(1, w.take());
}

// A capability list with offset 4 and no blocks.
Bytes BindCommit() { return Packet(3, {4, 0, 0, 0}); }

Bytes DeviceString(uint16_t infoId) { return Packet(64, {uint8_t(infoId), uint8_t(infoId >> 8)}); }
Bytes DeviceBool(uint16_t infoId) { return Packet(65, {uint8_t(infoId), uint8_t(infoId >> 8)}); }

// Negative coordinates travel as two's complement: -1 becomes FF FF FF FF.
Bytes ViewportOriginSet(int32_t x, int32_t y, uint16_t flags) {
  base::ByteWriter w;
  w.le32(uint32_t(x));
  w.le32(uint32_t(y));
  w.le16(flags);
  return Packet(86, w.take());
}

Bytes ViewportSet(uint16_t fieldFlags, uint16_t zoom, int32_t left, int32_t top, int32_t bottom, int32_t right) {
  base::ByteWriter w;
  w.le16(fieldFlags);
  w.le16(zoom);
  for (int32_t v : {left, top, bottom, right}) w.le32(uint32_t(v));
  return Packet(88, w.take());
}

Bytes KeyboardShow(uint16_t type, uint16_t flags, uint16_t caps, uint16_t returnKey, int32_t left, int32_t top,
                   int32_t right, int32_t bottom) {
  base::ByteWriter w;
  for (uint16_t v : {type, flags, caps, returnKey}) w.le16(v);
  for (int32_t v : {left, top, right, bottom}) w.le32(uint32_t(v));
  return Packet(129, w.take());
}

// The items arrive as ready-made bytes, and the field before currentIndex is their length in
// bytes, not the number of items: three items held in 16 bytes are sent as 16. The items go before
// the title.
Bytes PickerShow(uint32_t controlId, int32_t left, int32_t top, int32_t right, int32_t bottom, const Bytes& items,
                 uint16_t currentIndex, const std::string& title) {
  base::ByteWriter w;
  w.le32(controlId);
  for (int32_t v : {left, top, right, bottom}) w.le32(uint32_t(v));
  w.le16(0);
  w.le16(uint16_t(items.size()));
  w.le16(currentIndex);
  w.le16(uint16_t(title.size()));
  w.le16(0);
  w.bytes(items.data(), items.size());
  appendText(w, title);
  return Packet(176, w.take());
}

// The transaction goes into the header, and PlayMobileDevice expects the answer to carry the same
// one.
Bytes PhoneCall(uint16_t transaction, uint32_t uniqueId, const std::string& number) {
  base::ByteWriter w;
  w.le32(uniqueId);
  w.le16(uint16_t(number.size()));
  w.le16(0);
  appendText(w, number);
  return Packet(160, w.take(), transaction);
}

// Both lengths come before both texts, so the number starts at a fixed place and the text right
// after it. An empty number with "hi" gives 12 + 2 payload bytes.
Bytes TextMessage(uint16_t transaction, uint32_t uniqueId, const std::string& number, const std::string& text) {
  base::ByteWriter w;
  w.le32(uniqueId);
  w.le16(uint16_t(number.size()));
  w.le16(0);
  w.le16(uint16_t(text.size()));
  w.le16(0);
  appendText(w, number);
  appendText(w, text);
  return Packet(146, w.take(), transaction);
}

Bytes UserNotification(uint32_t id, uint16_t flags, const std::string& text) {
  base::ByteWriter w;
  w.le32(id);
  w.le16(flags);
  w.le16(uint16_t(text.size()));
  w.le16(0);
  appendText(w, text);
  return Packet(224, w.take());
}

// Here command is the one the filter is about and goes into the payload; the packet's own command
// is 208.
Bytes FilterSet(uint16_t command, uint16_t flag) {
  base::ByteWriter w;
  w.le16(command);
  w.le16(flag);
  return Packet(208, w.take());
}

Bytes VideoContext(uint32_t id, uint16_t type, const Bytes& context) {
  base::ByteWriter w;
  w.le32(id);
  w.le16(type);
  w.le16(uint16_t(context.size()));
  w.le16(0);
  w.bytes(context.data(), context.size());
  return Packet(240, w.take());
}

Bytes PictureTake(uint32_t pictureId, uint16_t format) {
  base::ByteWriter w;
  w.le32(pictureId);
  w.le16(format);
  return Packet(32, w.take());
}

Bytes CapturePicture(uint64_t captureId, uint16_t quality, uint16_t encoding, uint16_t camera, uint32_t width,
                     uint32_t height, uint16_t thumbType, uint16_t thumbWidth, uint16_t thumbHeight) {
  base::ByteWriter w;
  w.le64(captureId);
  for (uint16_t v : {quality, encoding, camera}) w.le16(v);
  w.le32(width);
  w.le32(height);
  for (uint16_t v : {thumbType, thumbWidth, thumbHeight}) w.le16(v);
  return Packet(256, w.take());
}

Bytes CaptureVideo(uint64_t captureId, uint16_t quality, uint16_t encoding, uint16_t camera, uint32_t width,
                   uint32_t height, uint32_t durationLimit) {
  base::ByteWriter w;
  w.le64(captureId);
  for (uint16_t v : {quality, encoding, camera}) w.le16(v);
  w.le32(width);
  w.le32(height);
  w.le32(durationLimit);
  return Packet(257, w.take());
}

Bytes CaptureRemove(uint64_t captureId) {
  base::ByteWriter w;
  w.le64(captureId);
  return Packet(259, w.take());
}

Bytes WithU32(uint16_t command, uint32_t value) { return Packet(command, payload({value})); }

// An empty stream counts as complete. On false, the packets cut off before the bad one are already
// in *packets.
bool SplitPackets(const Bytes& stream, std::vector<Bytes>* packets) {
  size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < 6) return false;
    uint16_t size = base::loadLe16(stream.data() + at);
    // A size below 6 could not hold the header, and a size of 0 would keep the loop at the same
    // place for ever.
    if (size < 6 || size > stream.size() - at) return false;
    packets->emplace_back(stream.begin() + long(at), stream.begin() + long(at + size));
    at += size;
  }
  return true;
}

// 0xFFFF stands for a packet too short to have a command.
uint16_t CommandOf(const Bytes& packet) { return packet.size() >= 4 ? base::loadLe16(packet.data() + 2) : 0xFFFF; }

// Offsets in the list count from its own start, after the 6-byte header. A tablet's answer has a
// 4-byte list head and blocks of 12 and 6 bytes: a list of 22 in a packet of 28. Bytes left after
// the last block make it malformed. On false, *blocks may already hold the blocks read so far.
bool ReadBindResponse(const Bytes& packet, std::vector<Capability>* blocks) {
  if (packet.size() < 10 || CommandOf(packet) != 2 || base::loadLe16(packet.data()) != packet.size()) return false;
  const uint8_t* list = packet.data() + 6;
  size_t length = packet.size() - 6;
  size_t at = base::loadLe16(list);
  uint16_t count = base::loadLe16(list + 2);
  for (uint16_t n = 0; n < count; ++n) {
    if (at + 4 > length) return false;
    uint16_t blockLength = base::loadLe16(list + at);
    if (blockLength < 4 || blockLength > length - at) return false;
    blocks->push_back({base::loadLe16(list + at + 2), Bytes(list + at + 4, list + at + blockLength)});
    at += blockLength;
  }
  return at == length;
}

// The offset counts from the start of the packet, header included. With a length of 8 and an
// offset of 16, "Unknown" lies in bytes 16 to 22 and its NUL in byte 23.
bool ReadText(const Bytes& packet, size_t at, std::string* text) {
  if (at + 4 > packet.size()) return false;
  uint16_t length = base::loadLe16(packet.data() + at), offset = base::loadLe16(packet.data() + at + 2);
  // A zero length means an empty text whatever the offset says, and has to be handled before the
  // NUL check, which looks at the byte before the text's end.
  if (length == 0) {
    text->clear();
    return true;
  }
  if (size_t(offset) + length > packet.size() || packet[offset + length - 1] != 0) return false;
  text->assign(reinterpret_cast<const char*>(packet.data() + offset), length - 1);
  return true;
}

}  // namespace testhost::mpvc
