#pragma once
// The records a plug-in virtual channel answers the host's init request
// with: the module header every module shares, the virtual-channel part and
// its flow-control record. Little-endian, exact widths; the channel's own
// driver data follows the 48 bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class RXPVirtualChannelFlow {
 public:
  enum : uint8_t { kNone = 0, kAck = 1, kDelay = 2, kCdm = 3 };
  static constexpr uint32_t kSize = 8;

  RXPVirtualChannelFlow() = default;
  RXPVirtualChannelFlow(uint8_t bandwidthQuota, int32_t type, uint32_t param1, uint32_t param2);
  // Null when fewer than 8 bytes; the bytes after the record go to unused.
  static std::optional<RXPVirtualChannelFlow> flowWithData(const Bytes& data, std::optional<Bytes>* unused = nullptr);

  uint32_t size() const { return kSize; }
  uint32_t totalSize() const { return kSize; }
  Bytes data() const;
  std::string description() const;

  // Type 2 takes param1 as its delay; any other type the low 16 bits of both.
  void setFlowType(int32_t type, uint32_t param1, uint32_t param2);

  uint8_t bandwidthQuota = 0;
  uint8_t flowType = 0;
  uint8_t pad[2] = {};
  // The four parameter bytes, read the way the accessors name them.
  uint16_t flowAckMaxWindowSize() const { return lo(); }
  uint16_t flowAckWindowSize() const { return hi(); }
  uint32_t flowDelayDelayTime() const { return params_; }
  uint16_t flowCDMMaxWindowSize() const { return lo(); }
  uint16_t flowCDMMaxByteCount() const { return hi(); }
  void setFlowAckMaxWindowSize(uint16_t v) { setLo(v); }
  void setFlowAckWindowSize(uint16_t v) { setHi(v); }
  void setFlowDelayDelayTime(uint32_t v) { params_ = v; }
  void setFlowCDMMaxWindowSize(uint16_t v) { setLo(v); }
  void setFlowCDMMaxByteCount(uint16_t v) { setHi(v); }

 private:
  uint16_t lo() const { return uint16_t(params_); }
  uint16_t hi() const { return uint16_t(params_ >> 16); }
  void setLo(uint16_t v) { params_ = (params_ & 0xFFFF0000u) | v; }
  void setHi(uint16_t v) { params_ = (params_ & 0xFFFFu) | uint32_t(v) << 16; }
  uint32_t params_ = 0;  // bytes 4-7 as one little-endian word
};

class RXPModuleInitResponse {
 public:
  static constexpr uint32_t kSize = 36;

  RXPModuleInitResponse() = default;
  RXPModuleInitResponse(uint16_t byteCount, uint8_t moduleCount, uint8_t moduleClass, uint8_t versionL,
                        uint8_t versionH, const std::string& moduleName, const std::string& hostModuleName,
                        uint16_t moduleDate, uint16_t moduleTime, uint32_t moduleSize);
  static std::optional<RXPModuleInitResponse> responseWithData(const Bytes& data,
                                                               std::optional<Bytes>* unused = nullptr);

  uint32_t size() const { return kSize; }
  uint32_t totalSize() const { return kSize; }
  Bytes data() const;
  std::string description() const;

  // The text fields read up to their first zero byte, never past the field.
  std::string moduleName() const;
  std::string hostModuleName() const;
  // Cut to fit the field with its ending zero (12 and 8 bytes of text).
  void setModuleName(const std::string& name);
  void setHostModuleName(const std::string& name);

  uint16_t byteCount = 0;
  uint8_t moduleCount = 0, moduleClass = 0, versionL = 0, versionH = 0;
  uint16_t moduleDate = 0, moduleTime = 0;
  uint32_t moduleSize = 0;

 protected:
  void write(Bytes& out) const;
  bool read(const Bytes& data);

 private:
  char moduleName_[13] = {};
  char hostModuleName_[9] = {};
};

class RXPVirtualChannelInitResponse : public RXPModuleInitResponse {
 public:
  static constexpr uint32_t kSize = 12;

  RXPVirtualChannelInitResponse() = default;
  RXPVirtualChannelInitResponse(uint32_t channelMask, uint8_t flowBandwidthQuota, int32_t flowType,
                                uint32_t flowParam1, uint32_t flowParam2, uint16_t byteCount, uint8_t moduleCount,
                                uint8_t moduleClass, uint8_t versionL, uint8_t versionH,
                                const std::string& moduleName, const std::string& hostModuleName,
                                uint16_t moduleDate, uint16_t moduleTime, uint32_t moduleSize);
  static std::optional<RXPVirtualChannelInitResponse> responseWithData(const Bytes& data,
                                                                       std::optional<Bytes>* unused = nullptr);

  uint32_t size() const { return kSize; }
  uint32_t totalSize() const { return RXPModuleInitResponse::kSize + kSize; }
  Bytes data() const;
  std::string description() const;

  uint32_t channelMask = 0;
  RXPVirtualChannelFlow flow;
};

// The DOS date of a calendar day ((year - 1980) * 512 + month * 32 + day,
// kept to 16 bits) and the fixed module time 12:00:00.
uint16_t RXPDosDate(int year, int month, int day);
constexpr uint16_t kRXPModuleTime = 0x6000;
