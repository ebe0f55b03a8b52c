// The output device's state machine, the device loop of every poll and the
// credit acknowledgements.

#include <algorithm>
#include <vector>

#include "channels/audio/cam.h"
#include "channels/audio/cam_hw.h"
#include "channels/audio/cam_trace.h"
#include "runtime/log/orv_log.h"
#include "runtime/time.h"

// Drives the output device through its Closed, OpenWrite, Writing and Error states. Each poll
// takes commands from the ready queue, runs them through ProcessCommand and uses the result code
// to release the command, hold it back, or move it to the data queue. Data stays there until its
// done flag is set; FreeFinishedBuffers then releases it and can return the device to OpenWrite.
// Last in the poll, credits that have gathered in the channel are acknowledged in batches. The
// device, the settings and the credit counters all live in the one channel that Cam_channel()
// gives.
#define CAM_LOG(...) OrvLog("ClientAudio", 3, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

namespace {

// Puts the device in Error, which only a RESET_ACK leaves. The caller picks the result:
// COMMAND_ERROR makes CamPoll send a reset, COMMAND_DROP does not.
int32_t invalid(CamDevice* d, CamCommand* command, int32_t result) {
  CAM_TRACE(kCamTraceError, "Invalid command for this state (state = 0x%X, command = 0x%X)",
            unsigned(d->state), unsigned(command->type));
  d->state = CAM_STATE_ERROR;
  return result;
}

// DATA_PROCESSED rather than COMMAND_PROCESSED keeps the command out of the pool: CamPoll parks it
// in the data queue, because the hardware still uses its data item after this returns.
int32_t write(CamDevice* d, CamCommand* command) {
  const HALaudHWTable* hw = Cam_channel().hw;
  int32_t rc = hw->DeviceWrite(d->hwHandle, command->dataItem);
  if (rc != 0) {
    CAM_TRACE(kCamTraceError, "error writing to device (code 0x%X)", unsigned(rc));
    d->state = CAM_STATE_ERROR;
    return DEVICE_ERROR;
  }
  d->state = CAM_STATE_WRITING;
  return DATA_PROCESSED;
}

int32_t open(CamDevice* d, CamCommand* command) {
  CamChannel& c = Cam_channel();
  // An OPEN younger than playbackDelayThresh waits, so the WRITEs behind it can gather before
  // playback starts. With a threshold of 200, an OPEN stamped 1000 is held at 1150 (150 < 200) and
  // goes through at 1200. A threshold of 0 never delays. An OPEN that MatchCloseWithOpen has
  // marked skips the wait, since its CLOSE is already in the queue.
  if (!(command->flags & kCamOpenCloseQueued)) {
    uint32_t now = Host_getTickCount();
    // Unsigned subtraction, so the age stays right when the tick counter wraps between the two
    // readings.
    uint32_t delta = now - command->timestamp;
    if (delta < c.settings.playbackDelayThresh) {
      CAM_TRACE(kCamTraceFlow, "delaying OPEN (recv = %ld, now = %ld, delta = %ld, thresh = %ld",
                long(command->timestamp), long(now), long(delta), long(c.settings.playbackDelayThresh));
      return COMMAND_DELAYED;
    }
  }
  uint16_t handle = 0;
  if (c.hw->DeviceOpen(d->index, command->flags & kCamOpenPlayback, &command->format, 0, &handle) != 0) {
    CAM_TRACE(kCamTraceError, "error opening hardware device");
    d->state = CAM_STATE_ERROR;
    return DEVICE_ERROR;
  }
  d->hwHandle = handle;
  d->state = CAM_STATE_OPEN_WRITE;
  return COMMAND_PROCESSED;
}

}  // namespace

// Runs one command against the current state and returns what CamPoll must do with it. The command
// is neither released nor queued here, so each path has to return the code that matches who still
// needs the command. A command for another device index is a protocol error and puts this device
// in Error.
int32_t ProcessCommand(CamDevice* d, CamCommand* command) {
  if (command->deviceIndex != d->index) {
    CAM_TRACE(kCamTraceError, "command devtype does not match device devtype (cmd = 0x%X, dev = 0x%X)",
              unsigned(command->deviceIndex), unsigned(d->index));
    d->state = CAM_STATE_ERROR;
    return COMMAND_ERROR;
  }
  const HALaudHWTable* hw = Cam_channel().hw;
  switch (d->state) {
    case CAM_STATE_CLOSED:
      switch (command->type) {
        case CAM_CMD_OPEN:
          return open(d, command);
        case CAM_CMD_CLOSE:
          // Closing a closed device is harmless and leaves the hardware untouched.
          return COMMAND_PROCESSED;
        case CAM_CMD_CAPINFO:
          HandleCapInfoRequest(command);
          return DATA_PROCESSED;
        case CAM_CMD_WRITE:
        case CAM_CMD_RESET_ACK:
          return invalid(d, command, COMMAND_ERROR);
      }
      break;
    case CAM_STATE_OPEN_WRITE:
      switch (command->type) {
        case CAM_CMD_CLOSE:
          if (hw->DeviceClose(d->hwHandle) != 0) {
            CAM_TRACE(kCamTraceError, "error closing hardware device");
            d->state = CAM_STATE_ERROR;
            return DEVICE_ERROR;
          }
          d->state = CAM_STATE_CLOSED;
          return COMMAND_PROCESSED;
        case CAM_CMD_WRITE:
          return write(d, command);
        case CAM_CMD_CAPINFO:
          HandleCapInfoRequest(command);
          return DATA_PROCESSED;
        case CAM_CMD_OPEN:
        case CAM_CMD_RESET_ACK:
          return invalid(d, command, COMMAND_ERROR);
      }
      break;
    case CAM_STATE_WRITING:
      switch (command->type) {
        case CAM_CMD_CLOSE:
          // CamPoll puts the CLOSE back and stops. FreeFinishedBuffers runs after that loop, so
          // the CLOSE goes through on a later poll, once the data queue has emptied and the state
          // is OpenWrite again.
          return COMMAND_BLOCKED;  // until the written data has played
        case CAM_CMD_WRITE:
          return write(d, command);
        case CAM_CMD_CAPINFO:
          HandleCapInfoRequest(command);
          return DATA_PROCESSED;
        case CAM_CMD_OPEN:
        case CAM_CMD_RESET_ACK:
          return invalid(d, command, COMMAND_ERROR);
      }
      break;
    case CAM_STATE_ERROR:
      switch (command->type) {
        case CAM_CMD_RESET_ACK:
          // The host has seen the reset, so the device starts over from Closed and needs a new
          // OPEN before it takes data.
          d->state = CAM_STATE_CLOSED;
          return COMMAND_PROCESSED;
        case CAM_CMD_OPEN:
        case CAM_CMD_CLOSE:
        case CAM_CMD_WRITE:
        case CAM_CMD_CAPINFO:
          // The reset was already sent when the device entered Error. Commands that were under way
          // before the host saw it are dropped without sending another.
          return invalid(d, command, COMMAND_DROP);
      }
      CAM_TRACE(kCamTraceError, "unknown command (0x%X)", unsigned(command->type));
      return DEVICE_ERROR;
    default:
      CAM_TRACE(kCamTraceError, "Unsupported or unknown state (0x%X)", unsigned(d->state));
      return DEVICE_ERROR;
  }
  CAM_TRACE(kCamTraceError, "unknown command (0x%X)", unsigned(command->type));
  d->state = CAM_STATE_ERROR;
  return COMMAND_ERROR;
}

// Releases finished commands in queue order and stops at the first unfinished one, so a later
// buffer is never released ahead of an earlier one. The flag is only ever set here, so the caller
// must start it as false.
void FreeFinishedBuffers(CamDevice* d, bool* released) {
  CamCommand* command = nullptr;
  while (Queue_PopCommand(&d->data, &command) == 0) {
    CAM_TRACE(kCamTraceFlow, "examining buffer for completion");
    // The acquire load makes whatever was written before a release store to done visible here,
    // before the item goes back for reuse.
    if (!command->dataItem || command->dataItem->done.load(std::memory_order_acquire) != 1) {
      CAM_TRACE(kCamTraceFlow, "returning incomplete command to queue");
      Queue_PushCommand(&d->data, command);
      return;
    }
    CAM_TRACE(kCamTraceFlow, "buffer completed and released");
    ReleaseCommand(command);
    --d->dataCount;
    *released = true;
  }
  // Only a device that was writing goes back to open: Error waits for the
  // host's RESET_ACK.
  if (d->state == CAM_STATE_WRITING) {
    CAM_TRACE(kCamTraceFlow, "buffer list emptied, returning device to OpenWriting state");
    d->state = CAM_STATE_OPEN_WRITE;
  }
}

// Expects the CLOSE to have just been added, as it starts from the tail of the ready queue. It
// walks back to the nearest OPEN and marks it so that open() skips the playback delay. An earlier
// CLOSE ends the search, because an OPEN before that one belongs to an older pair.
void MatchCloseWithOpen(CamDevice* d) {
  CamCommand* close = d->ready.tail;
  if (!close) return;
  for (CamCommand* c = close->previous; c; c = c->previous) {
    if (c->type == CAM_CMD_CLOSE) return;
    if (c->type == CAM_CMD_OPEN) {
      c->flags |= kCamOpenCloseQueued;
      CAM_TRACE(kCamTraceFlow,
                "marking OPEN command (timestamp = %ld) because of CLOSE received (timestamp = %ld)",
                long(c->timestamp), long(close->timestamp));
      return;
    }
  }
}

void ProcessFlowControl(uint32_t now) {
  CamChannel& c = Cam_channel();
  // Reaching either threshold sends both kinds of credit. Below both, credits wait until
  // ackDelayThresh has passed since the last acknowledgement, so a small remainder still goes out.
  // With thresholds of 4 and 4 and a delay of 50, one pending credit is sent once 50 ticks have
  // gone by.
  if (c.pendingCommandCredits < c.settings.commandAckThresh &&
      c.pendingDataCredits < c.settings.dataAckThresh) {
    if (c.pendingCommandCredits == 0 && c.pendingDataCredits == 0) return;
    if (now - c.lastAckTime < c.settings.ackDelayThresh) return;
  }
  if (c.pendingCommandCredits > 0) {
    CAM_TRACE(kCamTraceFlow, "Sending %d command ACKs", int(c.pendingCommandCredits));
    SendResourceAck(1, c.pendingCommandCredits);
    c.pendingCommandCredits = 0;
  }
  if (c.pendingDataCredits > 0) {
    CAM_TRACE(kCamTraceFlow, "Sending %d data ACKs", int(c.pendingDataCredits));
    SendResourceAck(2, c.pendingDataCredits);
    c.pendingDataCredits = 0;
  }
  c.lastAckTime = now;
}

// Decides by average bytes per second whether a format may be offered to the host. Under the
// severe limit of 2500, narrow Speex (1875) passes and wide Speex (2975) fails. Under the moderate
// limit of 8000, stereo Vorbis at quality 0 (8000) just passes and quality 1 (10000) fails.
bool CheckBandwidthLimit(const CamFormatInfo* f) {
  uint32_t limit = 0;
  switch (Cam_channel().settings.audioBandwidthLimit) {
    case 0:
      CAM_TRACE(kCamTraceFlow, "No bandwidth restriction");
      return true;
    case 1:
      CAM_TRACE(kCamTraceFlow, "Moderate bandwidth restriction");
      if (f->wFormatTag == AUDHW_FORMAT_ORV_SPEEX)
        return f->nSamplesPerSec == 8000 || f->nSamplesPerSec == 16000;
      limit = 8000;
      break;
    case 2:
      CAM_TRACE(kCamTraceFlow, "Severe bandwidth restriction");
      limit = 2500;
      break;
    default:
      CAM_TRACE(kCamTraceError, "Error in audio configuration - no bandwidth limit specified");
      return false;
  }
  if (f->nAvgBytesPerSec <= limit) {
    CAM_TRACE(kCamTraceFlow, "B/W under limit (limit = %d, query = %d)", int(limit), int(f->nAvgBytesPerSec));
    return true;
  }
  CAM_TRACE(kCamTraceFlow, "B/W too high (limit = %d, query = %d), failing query", int(limit),
            int(f->nAvgBytesPerSec));
  return false;
}

// Answers the host's list of format IDs with those that can be converted to a format record, that
// the hardware accepts and that fit the bandwidth limit. The reply keeps the host's order and is
// sent even when nothing was accepted.
void HandleCapInfoRequest(CamCommand* command) {
  CamChannel& c = Cam_channel();
  CamDataItem* item = command->dataItem;
  // For this command, flags holds the number of IDs. The count is cut to the whole 4-byte IDs in
  // the item, so a stated 10 with 12 bytes of data reads 3. Without an item the count is 0.
  uint32_t count = item ? std::min<uint32_t>(command->flags, item->length / 4u) : 0;
  std::vector<FORMAT_ID> accepted;
  accepted.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    CAM_TRACE(kCamTraceFlow, "calling swapper() for CAM");
    const uint8_t* p = item->buffer + 4 * i;
    // Each ID is two little-endian 16-bit values: the bytes 04 00 15 00 give iFormat 4 and
    // wSubFormat 0x0015.
    FORMAT_ID id{uint16_t(p[0] | p[1] << 8), uint16_t(p[2] | p[3] << 8)};
    CamFormatInfo format;
    if (FormatToFormatInfo(id, 0, &format) != 0) continue;
    uint16_t handle = 0;
    // The fourth argument is 1 here and 0 in open(). The handle is not kept, and the device state
    // does not change.
    if (c.hw->DeviceOpen(0, 1, &format, 1, &handle) == 0 && CheckBandwidthLimit(&format)) {
      CAM_TRACE(kCamTraceFlow, "understood format ID (0x%X, 0x%X)", unsigned(id.iFormat),
                unsigned(id.wSubFormat));
      accepted.push_back(id);
    } else {
      CAM_TRACE(kCamTraceFlow, "bad format ID (0x%X, 0x%X) (not an error)", unsigned(id.iFormat),
                unsigned(id.wSubFormat));
    }
  }
  SendCapabilityInfo(1, uint16_t(accepted.size()), accepted.data());
}

// Does nothing until the protocol is active. The poll record supplies the time for the
// acknowledgement delay, and null counts as time 0. The result is 1 if anything was done and 0 if
// the poll was idle.
int32_t CamPoll(const uint32_t* pollRecord) {
  CamChannel& c = Cam_channel();
  if (!c.protocolActive) return 0;
  uint32_t now = pollRecord ? *pollRecord : 0;
  bool work = c.hw->ModulePoll(pollRecord) != 21;
  CamProcessDeferred();
  CamDevice& d = c.device;
  bool processed = false;
  CamCommand* command = nullptr;
  while (Queue_PopCommand(&d.ready, &command) == 0) {
    --d.readyCount;
    int32_t result = ProcessCommand(&d, command);
    processed = true;
    bool stop = false;
    switch (result) {
      case COMMAND_PROCESSED:
        CAM_TRACE(kCamTraceFlow, "command processed");
        ReleaseCommand(command);
        break;
      case DATA_PROCESSED:
        CAM_TRACE(kCamTraceFlow, "data processed");
        Queue_AppendCommand(&d.data, command);
        ++d.dataCount;
        break;
      case COMMAND_BLOCKED:
      case COMMAND_DELAYED:
        CAM_TRACE(kCamTraceFlow, "command blocked");
        // The command goes back and the loop ends, because later commands depend on this one: a
        // WRITE must not overtake its waiting OPEN. Clearing processed keeps a command that merely
        // waits from counting as work.
        Queue_PushCommand(&d.ready, command);
        ++d.readyCount;
        processed = false;
        stop = true;
        break;
      case COMMAND_ERROR:
        CAM_LOG("CamPoll: COMMAND_ERROR case: (device 0x%X, command 0x%X)", unsigned(d.index),
                unsigned(command->type));
        CAM_TRACE(kCamTraceError, "command not valid in the current context (device 0x%X, command 0x%X)",
                  unsigned(d.index), unsigned(command->type));
        ReleaseCommand(command);
        SendReset(1, kCamResetDeviceState);
        break;
      case COMMAND_DROP:
        CAM_LOG("CamPoll: COMMAND_DROP case: (device 0x%X, command 0x%X)", unsigned(d.index),
                unsigned(command->type));
        CAM_TRACE(kCamTraceError, "processed non-Reset-Ack packet in Error state (device 0x%X, command 0x%X)",
                  unsigned(d.index), unsigned(command->type));
        ReleaseCommand(command);
        break;
      default:
        CAM_LOG("CamPoll: DEVICE_ERROR case: (device 0x%X, command 0x%X, state 0x%X).", unsigned(d.index),
                unsigned(command->type), unsigned(d.state));
        CAM_TRACE(kCamTraceError, "hardware error executing command (device 0x%X, command 0x%X, state 0x%X)",
                  unsigned(d.index), unsigned(command->type), unsigned(d.state));
        ReleaseCommand(command);
        SendReset(1, kCamResetHardware);
        break;
    }
    if (stop) break;
  }
  bool released = false;
  // Runs after the commands, so data written in this poll can be released at once if it is already
  // done. It runs in Error too, where finished buffers are released but the state stays.
  if (d.state != CAM_STATE_CLOSED) FreeFinishedBuffers(&d, &released);
  if (released || processed) {
    CAM_TRACE(kCamTraceFlow, "%ld items still in ready queue", long(d.readyCount));
    CAM_TRACE(kCamTraceFlow, "%ld items still in data queue", long(d.dataCount));
  }
  ProcessFlowControl(now);
  return (processed || released || work) ? 1 : 0;
}
