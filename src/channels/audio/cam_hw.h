#pragma once
// The audio output module beneath the channel: one output device that
// plays PCM, 2-bit ORV ADPCM and converter-coded audio (Vorbis, Speex)
// through platform::AudioOutput. Data items wait on the relay queue; the
// render callback drains it on the output's thread and sets their done
// flags, which the channel's device loop watches.

#include <cstdint>
#include <string>

#include "channels/audio/cam.h"
#include "runtime/driver/driver_calls.h"

struct HALaudHWLink;

// What the channel hands the module at open.
struct HALaudHWOpenRecord {
  const struct HALaudHWTable* table;
  uint32_t reserved;
  uint16_t numDataBuffers;
  uint16_t maxDataSize;
};

struct HALaudHWTable {
  int32_t (*ModuleLoad)(HALaudHWLink* link);
  int32_t (*ModuleUnload)(void* data, HALaudHWLink* link);
  int32_t (*ModuleOpen)(HALaudHWOpenRecord* open);
  int32_t (*ModuleClose)();
  int32_t (*ModuleInfo)(void* data, ModuleInfoRequest* info);
  int32_t (*ModulePoll)(const uint32_t* now);
  // type 0 PCM audio, 1 MIDI; readWrite 1 output; flags bit 0: only ask.
  int32_t (*DeviceOpen)(uint32_t type, uint32_t readWrite, const CamFormatInfo* format, uint32_t flags,
                        uint16_t* handle);
  int32_t (*DeviceClose)(uint16_t handle);
  int32_t (*DeviceGetInformation)(uint16_t handle, uint32_t infoClass);
  int32_t (*DeviceSetInformation)(uint16_t handle, uint32_t infoClass);
  int32_t (*DeviceRead)(uint16_t handle, CamDataItem* item);
  int32_t (*DeviceWrite)(uint16_t handle, CamDataItem* item);
  int32_t (*DeviceIOCTL)(uint16_t handle, uint32_t code, void* data);
  int32_t (*DeviceLastError)(uint16_t handle, uint32_t code, char* text);  // text: 256 bytes
  int32_t (*DevicePurge)(uint16_t handle);
};

struct HALaudHWLink {
  uint16_t ProcCount = 0;
  const HALaudHWTable* pProcedures = nullptr;
  void* pData = nullptr;
};

enum : uint32_t {
  AUDHW_STATUS_SUCCESS = 0,
  AUDHW_ERROR_INVALID_PARAMETER = 0x80000000,
  AUDHW_ERROR_NO_MEMORY = 0x80000001,
  AUDHW_ERROR_MEMORY_LOCK = 0x80000002,
  AUDHW_ERROR_BUFFER_PREPARE = 0x80000003,
  AUDHW_ERROR_NOT_IMPLEMENTED = 0x80000004,
  AUDHW_ERROR_INVALID_HANDLE = 0x80000005,
  AUDHW_ERROR_INSUFFICIENT_RESOURCES = 0x8000000A,
  AUDHW_ERROR_OPEN_FAILED = 0x8000000D,
  AUDHW_ERROR_WRITE_FAILED = 0x80000010,
};

int32_t HALaudHWModuleLoad(HALaudHWLink* link);
int32_t HALaudHWModuleUnload(void* data, HALaudHWLink* link);
int32_t HALaudHWModuleOpen(HALaudHWOpenRecord* open);
int32_t HALaudHWModuleClose();
int32_t HALaudHWModuleInfo(void* data, ModuleInfoRequest* info);
int32_t HALaudHWModulePoll(const uint32_t* now);
int32_t HALaudHWDeviceOpen(uint32_t type, uint32_t readWrite, const CamFormatInfo* format, uint32_t flags,
                           uint16_t* handle);
int32_t HALaudHWDeviceClose(uint16_t handle);
int32_t HALaudHWDeviceGetInformation(uint16_t handle, uint32_t infoClass);
int32_t HALaudHWDeviceSetInformation(uint16_t handle, uint32_t infoClass);
int32_t HALaudHWDeviceRead(uint16_t handle, CamDataItem* item);
int32_t HALaudHWDeviceWrite(uint16_t handle, CamDataItem* item);
int32_t HALaudHWDeviceIOCTL(uint16_t handle, uint32_t code, void* data);
int32_t HALaudHWDeviceLastError(uint16_t handle, uint32_t code, char* text);
int32_t HALaudHWDevicePurge(uint16_t handle);

// Whether setting "PcmDevice" names a PCM the module may open.
bool CamPcmNameAllowed(const std::string& name);

// The render callback: fills `bytes` with the next audio (silence when none).
void HALaudHWRender(uint8_t* bytes, uint32_t frames);
