/*
 * Reads and writes the CGP_BIND message and the variable-length integers it is built from.
 * Decoding walks the capability blocks in order, checks each length against the bytes left and
 * fills one CgpBindInfo, stopping at the first error with a status and a text. Encoding goes
 * through CgpBindWriter: begin, then openBlock, the field writers and closeBlock for each block,
 * then finish, which fills in the lengths and count that begin left open. A write that does not
 * fit makes the writer fail until the next begin, so callers need to test only the result of
 * finish.
 */
#include "transport/cgp/cgp_wire.h"

#include <cstring>

#include "base/bytes.h"

// A first byte below 0x80 is the value itself; otherwise a second byte is needed. On
// CGP_STATUS_MORE_DATA neither *pos nor *value has changed, so the caller can retry from the same
// position once more bytes have arrived.
CGPSTATUS CgpGetVarLen(const uint8_t* data, size_t end, size_t* pos, uint32_t* value) {
  if (*pos >= end) return CGP_STATUS_MORE_DATA;
  uint8_t first = data[*pos];
  if (!(first & 0x80)) {
    *value = first;
    *pos += 1;
    return CGP_STATUS_SUCCESS;
  }
  if (*pos + 1 >= end) return CGP_STATUS_MORE_DATA;
  *value = CgpCombineVarLen(first, data[*pos + 1]);
  *pos += 2;
  return CGP_STATUS_SUCCESS;
}

// Takes one byte at a time, so a mismatch shows before the whole signature is in. Five fixed bytes
// are followed by two decimal digits of any value; an index of 7 or more is refused.
bool CgpSignatureByteOk(size_t index, uint8_t byte) {
  if (index < 5) return byte == kCgpSignature[index];
  if (index < 7) return byte >= '0' && byte <= '9';
  return false;
}

namespace {

const char* const kBindShort = "CGP_BIND message too short.\n";

// Moves the reader only on success; a truncated integer leaves it where it was.
bool readVar(base::ByteReader& r, uint32_t* v) {
  size_t pos = 0;
  if (CgpGetVarLen(r.current(), r.remaining(), &pos, v) != CGP_STATUS_SUCCESS) return false;
  r.skip(pos);
  return true;
}

// Stores the pointer without copying, so text has to outlive the call; the callers here pass
// string literals. A null error is allowed.
CGPSTATUS fail(const char** error, const char* text, CGPSTATUS status = CGP_STATUS_PROTOCOL_ERROR) {
  if (error) *error = text;
  return status;
}

// Services are appended as they are decoded, so a failure part way leaves the earlier ones in out.
// A count of zero is valid.
CGPSTATUS decodeServiceBinding(const CgpBlockView& b, CgpBindInfo* out, const char** error) {
  const char* tooShort = "Service Binding capability block too short.\n";
  base::ByteReader r(b.body, b.bodyLength);
  uint32_t count = 0;
  if (!readVar(r, &count)) return fail(error, tooShort);
  for (uint32_t i = 0; i < count; ++i) {
    if (r.remaining() == 0) return fail(error, "Service Binding capability contained mismatched lengths.\n");
    uint32_t entryLength = 0;
    // Six is the smallest entry: two bytes of id, three skipped and a one-byte name length with an
    // empty name. An entry length of 10 with a one-byte name length leaves room for a four-byte
    // name.
    if (!readVar(r, &entryLength) || entryLength < 6 || entryLength > r.remaining()) return fail(error, tooShort);
    // The entry gets its own reader, and the outer one moves past it at once. A name therefore
    // cannot run into the next entry, and extra bytes after the name are ignored.
    base::ByteReader e(r.current(), entryLength);
    r.skip(entryLength);
    CgpBoundServiceEntry entry;
    entry.serviceId = e.le16();
    e.skip(3);
    uint32_t nameLength = 0;
    if (!e.ok() || !readVar(e, &nameLength)) return fail(error, tooShort);
    if (nameLength > 255) return fail(error, "Service Binding capability block contained and invalid field.\n");
    auto name = e.span(nameLength);
    if (!e.ok()) return fail(error, tooShort);
    entry.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    out->services.push_back(std::move(entry));
  }
  return CGP_STATUS_SUCCESS;
}

// Fields are written into out->reliability as they are read, but hasReliability is set only at the
// end, so the fields count only when that flag is set.
CGPSTATUS decodeReliability(const CgpBlockView& b, CgpBindInfo* out, const char** error) {
  const char* tooShort = "Reliability capability block too short or too long.\n";
  base::ByteReader r(b.body, b.bodyLength);
  CgpReliabilityBlock& rel = out->reliability;
  r.u8();  // version byte, not checked
  rel.reliabilityVersion = r.u8();
  for (int dir = 0; dir < 2; ++dir) {
    uint8_t algorithm = r.u8();
    if (!r.ok()) return fail(error, tooShort);
    if (algorithm != 1) return fail(error, "Reliability capability contained an unsupported ACKing algorithm.\n");
    uint32_t dataLength = 0;
    if (!readVar(r, &dataLength)) return fail(error, tooShort);
    if (dataLength != 2) return fail(error, "Reliability capability contained an incorrect ACKing algorithm data length.\n");
    // Not checked here: a short read is caught by the next r.ok() test, in the second pass or
    // after the loop.
    uint16_t v = r.le16();
    (dir == 0 ? rel.ackClientToServer : rel.ackServerToClient) = v;
  }
  rel.nextExpected = r.le32();
  rel.resume = r.u8() ? 1 : 0;
  rel.ticketVersion = r.u8();
  uint32_t ticketLength = 0;
  if (!r.ok() || !readVar(r, &ticketLength)) return fail(error, tooShort);
  // The version matters only when a ticket is present; with length zero any version passes.
  // Version 1 needs exactly 8 bytes and version 2 allows up to 256, which also bounds the copy
  // into rel.ticket below.
  if (ticketLength != 0) {
    if (rel.ticketVersion == 1 ? ticketLength != 8 : rel.ticketVersion == 2 ? ticketLength > 256 : false)
      return fail(error, "Reliability capability block contained an an invalid Reconnect Ticket version.\n");
    if (rel.ticketVersion != 1 && rel.ticketVersion != 2)
      return fail(error, "Reliability capability block contained an unrecognized Reconnect Ticket version.\n");
  }
  if (!r.bytes(rel.ticket, ticketLength)) return fail(error, tooShort);
  rel.ticketLength = uint16_t(ticketLength);
  uint32_t entries = 0;
  if (!readVar(r, &entries)) return fail(error, tooShort);
  // The trailing entries are stepped over by their lengths, unread, but they must end exactly at
  // the end of the block.
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t n = 0;
    if (!readVar(r, &n) || !r.skip(n)) return fail(error, tooShort);
  }
  if (r.remaining() != 0) return fail(error, tooShort);
  out->hasReliability = true;
  return CGP_STATUS_SUCCESS;
}

}  // namespace

// The block views, the destination and the security ticket point into body, so body must stay
// alive and unchanged while out is used. Service names and the reliability ticket are copied. On
// failure out may be partly filled.
CGPSTATUS CgpDecodeBind(const uint8_t* body, size_t length, CgpBindInfo* out, const char** error) {
  if (length < 3) return fail(error, kBindShort);
  base::ByteReader r(body, length);
  r.skip(2);
  uint32_t count = 0;
  if (!readVar(r, &count)) return fail(error, kBindShort);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* raw = r.current();
    uint32_t blockLength = 0;
    // The block length counts the six header bytes but not its own prefix. A length of 10 with a
    // one-byte prefix gives a bodyLength of 4 and a rawLength of 11.
    if (!readVar(r, &blockLength) || blockLength < 6 || blockLength > r.remaining()) return fail(error, kBindShort);
    CgpBlockView b{};
    b.raw = raw;
    b.serviceId = r.le16();
    b.capabilityId = r.le16();
    r.skip(2);
    b.body = r.current();
    b.bodyLength = blockLength - 6;
    r.skip(b.bodyLength);
    b.rawLength = uint32_t(r.current() - raw);
    out->blocks.push_back(b);

    // Blocks of other services are only recorded in out->blocks, and must come after the service
    // binding block. Blocks with service id 0 may come before it.
    if (b.serviceId != 0) {
      if (!out->hasBinding)
        return fail(error, "CGP_BIND contained a service capability block before the service binding capability block.\n");
      continue;
    }
    base::ByteReader br(b.body, b.bodyLength);
    switch (b.capabilityId) {
      case CGP_CAP_SERVICE_BINDING: {
        if (out->hasBinding) return fail(error, "CGP_BIND contained more than one service binding capability block.\n");
        out->hasBinding = true;
        if (CGPSTATUS s = decodeServiceBinding(b, out, error); CgpFailed(s)) return s;
        break;
      }
      case CGP_CAP_DESTINATION: {
        if (b.bodyLength == 0) return fail(error, "Destination Endpoint capability block too short.\n");
        const char* bad = "Destination Endpoint capability block contained an invalid parameter.\n";
        uint8_t type = br.u8();
        uint32_t n = 0;
        // The data must fill the rest of the block exactly. Types 1 and 2 also need at least one
        // byte, while 0 and 3 may be empty.
        if (type > 3 || !readVar(br, &n) || n != br.remaining()) return fail(error, bad);
        if ((type == 1 || type == 2) && n == 0) return fail(error, bad);
        if (++out->destinationCount > 1) return fail(error, bad);
        out->destination = {type, uint16_t(n), br.current()};
        break;
      }
      case CGP_CAP_RELIABILITY:
        if (out->hasReliability) return fail(error, "Reliability capability block too short or too long.\n");
        if (CGPSTATUS s = decodeReliability(b, out, error); CgpFailed(s)) return s;
        break;
      case CGP_CAP_SECURITY_TICKET: {
        if (out->hasTicket) return fail(error, "CGP_BIND contained more than one security ticket capability blocks.\n");
        const char* mismatch = "Security Ticket capability block contained mismatched lengths.\n";
        uint8_t type = br.u8();
        if (!br.ok()) return fail(error, mismatch);
        if (type != 0) return fail(error, "Security Ticket capability block contained an invalid ticket type.\n");
        uint32_t n = 0;
        if (!readVar(br, &n) || n != br.remaining()) return fail(error, mismatch);
        out->hasTicket = true;
        out->ticket = {0, uint16_t(n), br.current()};
        break;
      }
      case CGP_CAP_KEEP_ALIVE:
        // Longer blocks are accepted and the extra bytes ignored; a repeated block overwrites the
        // earlier values.
        if (b.bodyLength < 8) return fail(error, "Keep Alive capability block was an incorrect length.\n");
        out->hasKeepAlive = true;
        out->keepAlive.clientIntervalMs = br.le32();
        out->keepAlive.serverIntervalMs = br.le32();
        break;
      case CGP_CAP_RELIABILITY_PARAMS:
        if (b.bodyLength < 9) return fail(error, "Reliability Parameters Capability block too short.\n");
        out->hasParams = true;
        br.u8();
        for (auto& v : out->params) v = br.le16();
        break;
      default:
        break;  // undefined capabilities of the protocol are passed over
    }
  }
  return CGP_STATUS_SUCCESS;
}

// Comparing with the space left, rather than adding n to n_, avoids overflow for a large n. Once
// ok_ is false every later request fails too, even one that would fit.
bool CgpBindWriter::room(size_t n) {
  if (!ok_ || n > cap_ - n_) ok_ = false;
  return ok_;
}

void CgpBindWriter::begin(uint8_t command) {
  n_ = 0;
  count_ = 0;
  // The fixed header takes 15 bytes: 7 of signature, 2 of length, the command, the extension byte,
  // 2 zeros and 2 for the block count.
  ok_ = cap_ >= 15;
  if (!ok_) return;
  std::memcpy(p_, kCgpSignature, 7);
  n_ = 7 + 2;  // length filled in later
  p_[n_++] = command;
  p_[n_++] = 0x00;  // extension byte
  p_[n_++] = 0;
  p_[n_++] = 0;
  countAt_ = n_;
  n_ += 2;
}

void CgpBindWriter::openBlock(uint16_t serviceId, uint16_t capabilityId, bool twoByteLength) {
  // Eight covers the longer form, a two-byte length plus six header bytes, so a short-form block
  // also needs that much space.
  if (!room(8)) return;
  blockAt_ = n_;
  blockTwoByte_ = twoByteLength;
  n_ += twoByteLength ? 2 : 1;
  // Only one block can be open at a time, since blockAt_ holds a single start position.
  le16(serviceId);
  le16(capabilityId);
  u8(0);
  u8(0);
}

void CgpBindWriter::closeBlock() {
  if (!ok_) return;
  size_t lengthSize = blockTwoByte_ ? 2 : 1;
  size_t bodyLength = n_ - blockAt_ - lengthSize;
  // The length includes the six header bytes, so 121 bytes of content give 127 and keep the short
  // form, while 122 give 128 and need a second length byte. The ranges overlap, hence memmove.
  if (!blockTwoByte_ && bodyLength >= 128) {
    // the short form was chosen but the block grew: move it up one byte
    if (!room(1)) return;
    std::memmove(p_ + blockAt_ + 2, p_ + blockAt_ + 1, bodyLength);
    n_ += 1;
    CgpPutVarLen(p_ + blockAt_, uint32_t(bodyLength));
  } else if (blockTwoByte_) {
    CgpPutVarLen2(p_ + blockAt_, uint32_t(bodyLength));
  } else {
    p_[blockAt_] = uint8_t(bodyLength);
  }
  ++count_;
}

void CgpBindWriter::u8(uint8_t v) {
  if (room(1)) p_[n_++] = v;
}
void CgpBindWriter::le16(uint16_t v) {
  if (room(2)) { base::storeLe16(p_ + n_, v); n_ += 2; }
}
void CgpBindWriter::le32(uint32_t v) {
  if (room(4)) { base::storeLe32(p_ + n_, v); n_ += 4; }
}
void CgpBindWriter::varLen(uint32_t v) {
  // Asks for two bytes even if the value takes one, so a small value does not fit in the last free
  // byte.
  if (room(2)) n_ += CgpPutVarLen(p_ + n_, v);
}
void CgpBindWriter::bytes(const uint8_t* data, size_t n) {
  if (n && room(n)) { std::memcpy(p_ + n_, data, n); n_ += n; }
}
void CgpBindWriter::rawBlock(const uint8_t* data, size_t n) {
  bytes(data, n);
}

size_t CgpBindWriter::finish() {
  // The message length leaves out the 9 bytes of signature and length field; with no blocks it is
  // 15 - 9 = 6. The total is larger than any block inside it, so this one limit covers the block
  // lengths too. Zero means failure.
  if (!ok_ || n_ - 9 > kCgpMaxVarLen) return 0;
  CgpPutVarLen2(p_ + countAt_, count_);
  CgpPutVarLen2(p_ + 7, uint32_t(n_ - 9));
  return n_;
}
