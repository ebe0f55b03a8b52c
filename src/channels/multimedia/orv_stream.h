#pragma once
// The stream records the stream writer keeps per minor context: creation
// data, the written samples not yet acknowledged, pending commands, and the
// acknowledgement policy that lets the host keep sending.

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "channels/multimedia/quava_session_manager.h"

struct SampleTimeInfo {
  uint64_t sampleId = 0;
  int64_t startTime = 0;  // 100 ns
};

struct CmdInfo {
  int32_t cmdType = 0;
  int32_t referenceId = -1;
  std::any cmdData;
  bool markerReceived = false;
};

class CmdQ {
 public:
  explicit CmdQ(size_t capacity) { cmdQ.reserve(capacity); }
  int32_t enQCmd(int32_t type) { return enQCmd(type, -1, {}); }
  int32_t enQCmd(int32_t type, int32_t sampleRef, std::any data);
  int32_t deQCmd();
  CmdInfo* idCmdByRef(int32_t referenceId);
  CmdInfo* idCmdByType(int32_t type);
  bool removeCmdByType(int32_t type);
  void deQCmdsTill(int32_t type);
  void printCmdQ() const;
  std::vector<CmdInfo> cmdQ;
};

class OrvStream {
 public:
  OrvStream(const MmaStrmContext* context, const _DADAZ_MEDIA_PROPERTY_TYPE* prop, const uint8_t* rawFormat,
            const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
  virtual ~OrvStream() = default;

  virtual uint64_t bytesPerSec() const = 0;
  static uint64_t bytesPerSecWithProperty(const _DADAZ_MEDIA_PROPERTY_TYPE& prop, const std::vector<uint8_t>& rawFormat);

  void insertSampleTime(int64_t startTime, uint64_t sampleId);
  // Acknowledges what played up to `curPlayTime`: the send status, or 0.
  int32_t ack(int64_t curPlayTime);
  int32_t ackAll();
  // Sends one acknowledgement (the overlay, when one shows, hears it too).
  int32_t acknowledge(uint32_t sampleId);
  CmdQ* getCmdQForCmd(int32_t command);
  void printSampleTimes() const;
  static std::string GUIDToNSString(const _DADAZ_GUID& guid);

  // Set on the caller's thread, read and cleared on the writer queue.
  std::atomic<bool> bFlush{false};
  std::atomic<bool> isPrerollCompleted{false};
  std::vector<uint8_t> rawFormat;
  int32_t streamType = 0;  // 0 video, 1 audio
  std::vector<SampleTimeInfo> sampleTimeStamps;
  std::atomic<int32_t> m_nSampleID{0};
  std::atomic<int32_t> sampleIdAtSeek{0};
  CmdQ pausePlayStopCmdQ{5}, seekCmdQ{1}, eosCmdQ{1};
  std::map<int32_t, std::any> refIDs;
  int32_t state = 0;
  _DADAZ_MEDIA_PROPERTY_ALLOCATOR bufferRequirements;
  _DADAZ_MEDIA_PROPERTY_TYPE mediaProp;
  MmaStrmContext context;
  // Where acknowledgements go; MMVD_Cmd_SendSampleAck unless replaced.
  int32_t (*sendAck)(const MmaStrmContext* context, uint32_t sampleId, uint32_t, uint32_t);

 private:
  mutable std::mutex timesLock_;  // sampleTimeStamps is read from the writer's queues
};

class OrvVideoStream : public OrvStream {
 public:
  OrvVideoStream(const MmaStrmContext* c, const _DADAZ_MEDIA_PROPERTY_TYPE* p, const uint8_t* r,
                 const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* a);
  static bool isFormatIosSupported(const _DADAZ_GUID& subtype);
  static uint64_t bytesPerSecWithProperty(const _DADAZ_MEDIA_PROPERTY_TYPE& prop, const std::vector<uint8_t>& rawFormat);
  uint64_t bytesPerSec() const override { return bytesPerSecWithProperty(mediaProp, rawFormat); }
};

struct _AUDIO_CONFIG {
  int32_t sampling_frequency_index = 0;
  int32_t channel_configuration = 0;
};

class OrvAudioStream : public OrvStream {
 public:
  OrvAudioStream(const MmaStrmContext* c, const _DADAZ_MEDIA_PROPERTY_TYPE* p, const uint8_t* r,
                 const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* a);
  static bool isFormatIosSupported(const _DADAZ_GUID& subtype);
  static uint64_t bytesPerSecWithProperty(const _DADAZ_MEDIA_PROPERTY_TYPE& prop, const std::vector<uint8_t>& rawFormat);
  uint64_t bytesPerSec() const override { return bytesPerSecWithProperty(mediaProp, rawFormat); }
  int32_t getSamplingFreqIndex() const;
  int32_t getChannelConfig() const;
  bool isAudioConfigValid = false;
  _AUDIO_CONFIG audioConfig;
};
