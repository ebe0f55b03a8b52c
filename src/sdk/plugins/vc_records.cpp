/*
 * Turns the records that describe a virtual channel into little-endian bytes and back. A channel
 * init response is a module header followed by a channel mask and a flow record, so its writer and
 * reader build on those of the other two. The decoders return nothing when the data is too short,
 * and otherwise can pass the bytes after the record back through unused. Writers and readers list
 * the fields separately and must keep the same order.
 */
#include "sdk/plugins/vc_records.h"

#include <cstring>

#include "base/bytes.h"
#include <cstdio>
#include "sdk/sdk_log.h"

namespace {

// Clears the whole field, then copies at most one byte less than its size, so the text ends in a
// zero and no old bytes are left behind it. A 13-byte field would keep 12 characters of a longer
// name.
void putText(char* field, size_t fieldSize, const std::string& text) {
  std::memset(field, 0, fieldSize);
  std::memcpy(field, text.data(), std::min(text.size(), fieldSize - 1));
}

// A field read from outside may be full to its last byte without a zero, so the search for the end
// stops at the field's size.
std::string fieldText(const char* field, size_t fieldSize) { return std::string(field, strnlen(field, fieldSize)); }

// Nothing left over gives no value, not an empty one: from 8, data of 8 bytes yields nullopt and
// data of 10 yields the last 2.
std::optional<Bytes> rest(const Bytes& data, size_t from) {
  if (data.size() <= from) return std::nullopt;
  return Bytes(data.begin() + long(from), data.end());
}

}  // namespace

// ---- flow ----

RXPVirtualChannelFlow::RXPVirtualChannelFlow(uint8_t quota, int32_t type, uint32_t param1, uint32_t param2)
    : bandwidthQuota(quota) {
  setFlowType(type, param1, param2);
}

void RXPVirtualChannelFlow::setFlowType(int32_t type, uint32_t param1, uint32_t param2) {
  flowType = uint8_t(type);
  // A delay uses the whole 32-bit word and ignores param2. Other types pack two 16-bit values:
  // param1 10 and param2 4 become 0x0004000A. Higher bits are cut off so that one value cannot
  // spill into the other.
  if (flowType == kDelay) params_ = param1;
  else params_ = (param1 & 0xFFFF) | (param2 & 0xFFFF) << 16;
}

// Eight bytes: quota, type, two of padding and the parameter word. The padding is written as it
// was read, so a decoded record encodes back to the same bytes.
Bytes RXPVirtualChannelFlow::data() const {
  base::ByteWriter w;
  w.u8(bandwidthQuota);
  w.u8(flowType);
  w.bytes(pad, 2);
  w.le32(params_);  // the delay word, or the two 16-bit values low first
  return w.take();
}

std::optional<RXPVirtualChannelFlow> RXPVirtualChannelFlow::flowWithData(const Bytes& data, std::optional<Bytes>* unused) {
  // Cleared before the length check, so a failed decode does not leave an earlier remainder with
  // the caller.
  if (unused) unused->reset();
  if (data.size() < kSize) {
    SDK_LOG(2, "Client Audio flow data too short");
    return std::nullopt;
  }
  base::ByteReader r(data.data(), data.size());
  RXPVirtualChannelFlow f;
  f.bandwidthQuota = r.u8();
  // The type is taken as it comes, without a check; description() shows an unknown one as "None".
  f.flowType = r.u8();
  r.bytes(f.pad, 2);
  f.params_ = r.le32();
  if (unused) *unused = rest(data, kSize);
  return f;
}

std::string RXPVirtualChannelFlow::description() const {
  std::string s = "<bandwidthQuota=" + std::to_string(bandwidthQuota) + ", flowType=";
  switch (flowType) {
    case kAck:
      return s + "Ack, maxWindowSize=" + std::to_string(lo()) + ", windowSize=" + std::to_string(hi()) + ">";
    case kDelay:
      return s + "Delay, delayTime_=" + std::to_string(params_) + ">";
    case kCdm:
      return s + "CDM, maxWindowSize=" + std::to_string(lo()) + ", maxByteCount=" + std::to_string(hi()) + ">";
    default:
      return s + "None, maxWindowSize=" + std::to_string(lo()) + ", windowSize=" + std::to_string(hi()) + ">";
  }
}

// ---- module header ----

RXPModuleInitResponse::RXPModuleInitResponse(uint16_t byteCount_, uint8_t moduleCount_, uint8_t moduleClass_,
                                             uint8_t versionL_, uint8_t versionH_, const std::string& moduleName,
                                             const std::string& hostModuleName, uint16_t moduleDate_,
                                             uint16_t moduleTime_, uint32_t moduleSize_)
    : byteCount(byteCount_),
      moduleCount(moduleCount_),
      moduleClass(moduleClass_),
      versionL(versionL_),
      versionH(versionH_),
      moduleDate(moduleDate_),
      moduleTime(moduleTime_),
      moduleSize(moduleSize_) {
  // The setters fill the name arrays completely, padding included, and cut names that are too
  // long.
  setModuleName(moduleName);
  setHostModuleName(hostModuleName);
}

std::string RXPModuleInitResponse::moduleName() const { return fieldText(moduleName_, sizeof moduleName_); }
std::string RXPModuleInitResponse::hostModuleName() const { return fieldText(hostModuleName_, sizeof hostModuleName_); }
void RXPModuleInitResponse::setModuleName(const std::string& n) { putText(moduleName_, sizeof moduleName_, n); }
void RXPModuleInitResponse::setHostModuleName(const std::string& n) {
  putText(hostModuleName_, sizeof hostModuleName_, n);
}

// Appends the fixed header: 14 bytes of numbers around the two name fields. Changing a field here
// means changing read() in the same way, or later fields shift.
void RXPModuleInitResponse::write(Bytes& out) const {
  base::ByteWriter w(out);
  w.le16(byteCount);
  w.u8(moduleCount);
  w.u8(moduleClass);
  w.u8(versionL);
  w.u8(versionH);
  w.bytes(moduleName_, sizeof moduleName_);
  w.bytes(hostModuleName_, sizeof hostModuleName_);
  w.le16(moduleDate);
  w.le16(moduleTime);
  w.le32(moduleSize);
}

bool RXPModuleInitResponse::read(const Bytes& data) {
  // Checked before the first field is read, so on false the object is unchanged.
  if (data.size() < kSize) {
    SDK_LOG(2, "RXPModuleInitResponse packet too short");
    return false;
  }
  base::ByteReader r(data.data(), data.size());
  byteCount = r.le16();
  moduleCount = r.u8();
  moduleClass = r.u8();
  versionL = r.u8();
  versionH = r.u8();
  r.bytes(moduleName_, sizeof moduleName_);
  r.bytes(hostModuleName_, sizeof hostModuleName_);
  moduleDate = r.le16();
  moduleTime = r.le16();
  moduleSize = r.le32();
  return true;
}

Bytes RXPModuleInitResponse::data() const {
  Bytes out;
  write(out);
  return out;
}

std::optional<RXPModuleInitResponse> RXPModuleInitResponse::responseWithData(const Bytes& data,
                                                                             std::optional<Bytes>* unused) {
  if (unused) unused->reset();
  RXPModuleInitResponse m;
  if (!m.read(data)) return std::nullopt;
  if (unused) *unused = rest(data, kSize);
  return m;
}

std::string RXPModuleInitResponse::description() const {
  return "<byteCount=" + std::to_string(byteCount) + ", moduleCount=" + std::to_string(moduleCount) +
         ", moduleClass=" + std::to_string(moduleClass) + ", versionL=" + std::to_string(versionL) +
         ", versionH=" + std::to_string(versionH) + ", moduleName=" + moduleName() +
         ", hostModuleName=" + hostModuleName() + ", moduleDate=" + std::to_string(moduleDate) +
         ", moduleTime=" + std::to_string(moduleTime) + ", moduleSize=" + std::to_string(moduleSize) + ">";
}

// ---- virtual-channel init response ----

RXPVirtualChannelInitResponse::RXPVirtualChannelInitResponse(
    uint32_t mask, uint8_t quota, int32_t flowType, uint32_t param1, uint32_t param2, uint16_t byteCount_,
    uint8_t moduleCount_, uint8_t moduleClass_, uint8_t versionL_, uint8_t versionH_, const std::string& moduleName,
    const std::string& hostModuleName, uint16_t moduleDate_, uint16_t moduleTime_, uint32_t moduleSize_)
    : RXPModuleInitResponse(byteCount_, moduleCount_, moduleClass_, versionL_, versionH_, moduleName, hostModuleName,
                            moduleDate_, moduleTime_, moduleSize_),
      channelMask(mask),
      flow(quota, flowType, param1, param2) {}

// The header comes first, then four bytes of mask and eight of flow. The byte count is written as
// it stands; whoever builds the record sets it beforehand.
Bytes RXPVirtualChannelInitResponse::data() const {
  Bytes out;
  write(out);
  base::ByteWriter w(out);
  w.le32(channelMask);
  w.bytes(flow.data());
  return out;
}

std::optional<RXPVirtualChannelInitResponse> RXPVirtualChannelInitResponse::responseWithData(
    const Bytes& data, std::optional<Bytes>* unused) {
  if (unused) unused->reset();
  RXPVirtualChannelInitResponse v;
  if (!v.read(data)) return std::nullopt;
  // Cannot wrap below zero, since read() has already refused data shorter than the header.
  size_t after = data.size() - RXPModuleInitResponse::kSize;
  // Ensures the four mask bytes and at least one byte of flow. A flow that is still too short, as
  // with 7 bytes here and so 3 of flow, is refused by flowWithData below.
  if (after < 5) {
    SDK_LOG(2, "Virtual Channel init response message too short");
    return std::nullopt;
  }
  v.channelMask = base::loadLe32(data.data() + RXPModuleInitResponse::kSize);
  Bytes flowBytes(data.begin() + RXPModuleInitResponse::kSize + 4, data.end());
  std::optional<RXPVirtualChannelFlow> f = RXPVirtualChannelFlow::flowWithData(flowBytes);
  if (!f) return std::nullopt;
  v.flow = *f;
  // Inside this class kSize is the part after the header, so the two sizes are added to find the
  // end of the record. Driver data appended by infoPacketForChannel would come back here.
  if (unused) *unused = rest(data, RXPModuleInitResponse::kSize + kSize);
  return v;
}

std::string RXPVirtualChannelInitResponse::description() const {
  // The longest text is "0xffffffff", which takes 11 bytes with its ending zero.
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%x", channelMask);
  return std::string("<channelMask=") + mask + ",flow=" + flow.description() + ", " +
         RXPModuleInitResponse::description() + ">";
}

// Packs the day into the low 5 bits, the month into the next 4 and the years since 1980 into the
// top 7. 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639. The seven bits reach from 1980 to
// 2107, and the arguments are not checked.
uint16_t RXPDosDate(int year, int month, int day) { return uint16_t((year - 1980) * 512 + month * 32 + day); }
