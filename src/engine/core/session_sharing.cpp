#include "engine/core/session_sharing.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/bytes.h"
#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "engine/core/ncs.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "platform/serial_queue.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"

namespace {

std::atomic<uint8_t> sLaunchRequestRunning{0};
std::atomic<uint8_t> gLaunchResult{0};
std::atomic<int32_t> sSeamlessLoggedIn{0};

void onEngineQueue(const platform::SerialQueue::Task& task) { DispatchSyncOnEngineQueue(task); }

}  // namespace

std::vector<uint8_t> CreateLaunchRequest(const std::string& name, const std::string& command) {
  size_t n = name.size(), m = command.size();
  size_t length = 24 + n + 1 + (m ? m + 1 : 0);
  if (length > 0xFFFF) return {};
  base::ByteWriter w;
  w.le32(21);
  w.le32(uint32_t(length - 8));
  w.le32(0);
  w.le16(16);
  w.le16(m ? uint16_t(16 + n + 1) : 0);
  w.le16(0);
  w.le16(0);
  w.le32(0);
  w.text(name);
  w.u8(0);
  if (m) {
    w.text(command);
    w.u8(0);
  }
  return w.take();
}

int32_t ConsiderSessionSharing() {
  if (sLaunchRequestRunning.load() == 1) {
    AE_TRACE("RXP_ENG", "SessionSharing:ConsiderSessionSharing: Return kSessionShareNotReady (2).");
    return kSessionShareNotReady;
  }
  int twi = 0;
  onEngineQueue([&] { twi = IsTwiModeEnabled(); });
  if (!twi) return kSessionShareNotCapable;
  if (!IsSeamlessLoggedIn()) {
    AE_TRACE("RXP_ENG", "SessionSharing:ConsiderSessionSharing: Return kSessionShareNotReady (3).");
    return kSessionShareNotReady;
  }
  if (NCS_config().hostWords[0] != 0) return kSessionShareSuccess;
  AE_TRACE("RXP_ENG", "SessionSharing:ConsiderSessionSharing: Return kSessionShareNotReady (4).");
  return kSessionShareNotReady;
}

int16_t SharingRequestHandler(const char* name, const char* command) {
  int16_t status = 4;
  gLaunchResult = 0;
  // Host-bound copies of the texts; the requester record of the original is
  // never sent, so the copies are all that is kept.
  std::string nameCopy, commandCopy;
  try {
    nameCopy = name ? name : "";
    commandCopy = command ? command : "";
  } catch (const std::bad_alloc&) {
    AE_TRACE("RXP_ENG", "SessionSharing:SharingRequestHandler: ERROR: No memory.");
    return -108;
  }
  std::vector<uint8_t> data = CreateLaunchRequest(nameCopy, commandCopy);
  if (!data.empty()) {
    WdInformation container{kLaunchRequestClass, data.data(), uint16_t(data.size()), 0};
    onEngineQueue([&] {
      AE_TRACE("RXP_ENG", "SessionSharing:SharingRequestHandler: Call WdSetInformation.");
      uint16_t size = kWdInfoBlockLength;
      int32_t rc = Eng_hasFlag(ENG_FLAG_WD_LOADED)
                       ? ModuleCall(&Eng_state().wdLink, kWdSetInformation, &container, &size)
                       : CLIENT_ERROR_WD_NOT_LOADED;
      if (rc == 0) {
        sLaunchRequestRunning = 1;
        status = 0;
        AE_TRACE("RXP_ENG", "SessionSharing:SharingRequestHandler: WdSetInformation returned success.");
      }
    });
  }
  AE_TRACE("RXP_ENG", "SessionSharing:SharingRequestHandler: Return theStatus: %d.", int(status));
  return status;
}

int WaitForSeamlessSessionLaunch() {
  IncrementMainThreadEngineWaiters();
  double start = Time_getSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  while (sLaunchRequestRunning.load() == 1 && Time_getSeconds() <= start + 5.0) {
    AE_TRACE("RXP_ENG", "SessionSharing:WaitForSeamlessSessionLaunch: Sleep 100 milliseconds in loop.");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  DecrementMainThreadEngineWaiters();
  sLaunchRequestRunning = 0;
  return gLaunchResult.load() ? 1 : 0;
}

void SeamlessSessionJoined(int success) {
  if (sLaunchRequestRunning.load()) {
    gLaunchResult = success ? 1 : 0;
    sLaunchRequestRunning = 0;
  } else {
    AE_TRACE("RXP_ENG", "SessionSharing:SeamlessSessionJoined: sLaunchRequestRunning false.  Return.");
  }
}

int32_t IsSeamlessLoggedIn() { return sSeamlessLoggedIn.load(); }
void SetSeamlessLoggedIn() { sSeamlessLoggedIn = 1; }
void ResetSeamlessLoggedIn() { sSeamlessLoggedIn = 0; }
bool SessionSharing_requestRunning() { return sLaunchRequestRunning.load() == 1; }
