// The "ORVCAM " wire protocol: host packets into pooled commands, protocol
// resets, the client's packets and the deferred-send list.

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "channels/audio/cam.h"
#include "channels/audio/cam_hw.h"
#include "channels/audio/cam_trace.h"
#include "engine/core/status.h"
#include "runtime/time.h"

namespace {

// These two codes carry a payload that is copied into a data item, so such a packet costs the host
// a data credit as well as a command credit.
bool isVarLength(uint8_t code) { return code == CAM_WRITE || code == CAM_REQUEST_CAPINFO; }

// Gives back the credits of a packet that was refused before it got a command entry. A dropped
// CAM_WRITE returns one command and one data credit, a dropped CAM_CLOSE just the command credit.
// Once an entry has been taken, the failure paths use ReleaseCommand instead, so that the command
// credit is not counted here a second time.
void countDropped(uint8_t code) {
  CamChannel& c = Cam_channel();
  ++c.pendingCommandCredits;
  if (isVarLength(code)) ++c.pendingDataCredits;
}

// The bytes a packet must hold beyond its fixed header: data, or the
// FORMAT_ID list, inside the packet and within one data item. False for a
// packet the parser must not read.
bool wellFormed(const uint8_t* data, uint16_t length) {
  if (length < 2) return false;
  const uint16_t maxData = Cam_channel().maxDataSize;
  switch (data[0]) {
    case CAM_OPEN:
      // The parser reads two 16-bit format fields at 2 and 4 and a 32-bit field at 6, which ends
      // at byte 10.
      return length >= 10;
    case CAM_CLOSE:
    case CAM_RESET_ACK:
      return true;
    case CAM_WRITE: {
      if (length < 8) return false;
      // Both values are widened to 32 bits so that their sum cannot wrap: 0xFFFF + 0xFFFF stays
      // 131070 and fails the length test. An offset below 8 would point back into the fixed
      // header.
      uint32_t offset = base::loadLe16(data + 2), size = base::loadLe16(data + 4);
      return offset >= 8 && offset + size <= length && size <= maxData;
    }
    case CAM_REQUEST_CAPINFO: {
      if (length < 6) return false;
      // The count is in 4-byte FORMAT_IDs: 3 of them at offset 6 need a packet of at least 18
      // bytes. The maxData test also keeps the byte size within 16 bits, which the later narrowing
      // into item->length relies on.
      uint32_t offset = base::loadLe16(data + 2), size = 4u * base::loadLe16(data + 4);
      return offset >= 6 && offset + size <= length && size <= maxData;
    }
    default:
      return true;  // unknown codes are refused below with their own reason
  }
}

// Takes over the command: from here it belongs to the Ready queue. readyCount is kept by hand and
// must change together with the queue. MatchCloseWithOpen runs after the append, so the CLOSE is
// already on the queue when it is called.
void queueCommand(CamCommand* command) {
  CamDevice& d = Cam_channel().device;
  CAM_TRACE(kCamTraceFlow, "received a valid command");
  Queue_AppendCommand(&d.ready, command);
  ++d.readyCount;
  CAM_TRACE(kCamTraceFlow, "enqueued command on device %u's Ready queue", unsigned(d.index));
  if (command->type == CAM_CMD_CLOSE) MatchCloseWithOpen(&d);
  CAM_TRACE(kCamTraceFlow, "%u items on device %u's Ready queue", unsigned(d.readyCount), unsigned(d.index));
}

// Turns one packet into a pooled command: device byte, shape, free entry, fields, queue. The order
// matters, because the switch reads the packet without further length checks and relies on
// wellFormed having passed. A refused packet first gives back its credits or its entry and then
// ends in ProtocolError.
void receiveInitialized(const uint8_t* data, uint16_t length) {
  CamChannel& c = Cam_channel();
  uint8_t code = data[0];
  // Tested before the device byte, so a one-byte INIT is accepted. The pending credits are
  // replaced by the configured pool sizes, not added to.
  if (code == CAM_INIT) {
    c.pendingCommandCredits = c.settings.numCommandBuffers;
    c.pendingDataCredits = c.settings.numDataBuffers;
    ProcessFlowControl(0);
    c.protocolActive = true;
    return;
  }
  // On the wire the device type byte is 1, while the command stores device index 0. The length
  // test comes first because data[1] may not exist.
  if (length < 2 || data[1] != 1) {
    CAM_TRACE(kCamTraceError, "invalid device type");
    CAM_TRACE(kCamTraceError, "could not convert header info to device index");
    countDropped(code);
    ProtocolError(kCamResetBadDevice);
    return;
  }
  if (!wellFormed(data, length)) {
    CAM_TRACE(kCamTraceError, "malformed packet %u of %u bytes", unsigned(code), unsigned(length));
    countDropped(code);
    ProtocolError(kCamResetBadPacket);
    return;
  }
  CamCommand* command = nullptr;
  if (GetFreeCommand(&command) != 0) {
    CAM_TRACE(kCamTraceError, "flow control error: could not get a free command entry");
    countDropped(code);
    ProtocolError(kCamResetNoCommand);
    return;
  }
  // These fields are set before the switch because some of its cases release the command before a
  // data item has been attached.
  command->deviceIndex = 0;
  command->timestamp = Host_getTickCount();
  command->flags = 0;
  command->dataItem = nullptr;
  CAM_TRACE(kCamTraceFlow, "packet timestamp = %ld", long(command->timestamp));
  switch (code) {
    case CAM_OPEN: {
      FORMAT_ID id{base::loadLe16(data + 2), base::loadLe16(data + 4)};
      CAM_TRACE(kCamTraceInfo, "received OPEN command: Format %#x %#x", unsigned(id.iFormat),
                unsigned(id.wSubFormat));
      command->flags = kCamOpenPlayback;
      if (FormatToFormatInfo(id, base::loadLe32(data + 6), &command->format) != 0) {
        CAM_TRACE(kCamTraceError, "unknown format ID");
        ReleaseCommand(command);
        ProtocolError(kCamResetBadFormat);
        return;
      }
      command->type = CAM_CMD_OPEN;
      break;
    }
    case CAM_CLOSE:
      CAM_TRACE(kCamTraceInfo, "received CLOSE command");
      command->type = CAM_CMD_CLOSE;
      break;
    case CAM_WRITE:
    case CAM_REQUEST_CAPINFO: {
      uint16_t offset = base::loadLe16(data + 2);
      uint16_t count = base::loadLe16(data + 4);
      // For a WRITE the count is in bytes, for a CAPINFO request in FORMAT_IDs: a count of 3 means
      // 3 bytes in one case and 12 in the other.
      uint32_t size = code == CAM_WRITE ? count : 4u * count;
      if (code == CAM_WRITE)
        CAM_TRACE(kCamTraceFlow, "received WRITE command (%d data bytes)", int(count));
      else
        CAM_TRACE(kCamTraceInfo, "received REQUEST_CAPINFO command");
      CamDataItem* item = nullptr;
      if (GetFreeDataItem(&item) != 0) {
        CAM_TRACE(kCamTraceError, "flow control error: no free data items in pool");
        ReleaseCommand(command);
        // The command goes back without a data item attached, so the data credit this packet used
        // has to be counted by hand.
        ++c.pendingDataCredits;
        ProtocolError(kCamResetNoDataItem);
        return;
      }
      std::memcpy(item->buffer, data + offset, size);
      item->length = uint16_t(size);
      command->dataItem = item;
      if (code == CAM_WRITE) {
        command->type = CAM_CMD_WRITE;
        break;
      }
      CAM_TRACE(kCamTraceFlow,
                "copying data into buffer: bufaddr = %lu, dataaddr = %lu, offset = %u, size = %u",
                (unsigned long)(uintptr_t)item->buffer, (unsigned long)(uintptr_t)data, unsigned(offset),
                unsigned(size));
      // For this command type, flags carries the number of FORMAT_IDs in the data item, not flag
      // bits.
      command->flags = count;
      command->type = CAM_CMD_CAPINFO;
      // Answered within this arrival, ahead of whatever waits.
      ProcessCommand(&c.device, command);
      ReleaseCommand(command);
      // Returning here keeps the released command away from queueCommand below, which would put an
      // entry on the Ready queue that is already back in the pool.
      return;
    }
    case CAM_RESET_ACK:
      CAM_TRACE(kCamTraceInfo, "received RESET_ACK command");
      command->type = CAM_CMD_RESET_ACK;
      break;
    default:
      CAM_TRACE(kCamTraceError, "Unknown packet command %u", unsigned(code));
      // wellFormed lets unknown codes through, so an entry has already been taken and must be
      // released rather than counted as dropped.
      ReleaseCommand(command);
      ProtocolError(kCamResetBadPacket);
      return;
  }
  queueCommand(command);
}

}  // namespace

// Entry point for host packets, dispatched on the protocol state. The full length is returned even
// for a packet that is dropped; a refusal shows in the credits and, once initialized, in a Reset
// packet.
uint16_t CamWireDataReceive(const uint8_t* data, uint16_t length) {
  CamChannel& c = Cam_channel();
  CAM_TRACE(kCamTraceFlow, "%u bytes received, addr=%x", unsigned(length), unsigned(uintptr_t(data)));
  if (!data || length == 0) {
    // Nothing to read, not even a code: one command credit, as for any drop.
    ++c.pendingCommandCredits;
    if (c.protocolState == CAM_PROTO_INITIALIZED) ProtocolError(kCamResetBadPacket);
    return length;
  }
  uint8_t code = data[0];
  switch (c.protocolState) {
    case CAM_PROTO_RESET_PENDING:
      // Packets other than the acknowledgement are dropped here, an INIT included, but their
      // credits are still counted. The second byte must be 0, matching the device number
      // ProtocolError passes to SendReset; an ACK with another value returns its credit and leaves
      // the reset pending.
      if (code == CAM_RESET_ACK) {
        if (length >= 2 && data[1] == 0) c.protocolState = CAM_PROTO_INITIALIZED;
        ++c.pendingCommandCredits;
      } else {
        countDropped(code);
      }
      break;
    case CAM_PROTO_UNINITIALIZED:
      if (code == CAM_INIT) {
        CAM_TRACE(kCamTraceInfo, "received INIT packet");
        c.protocolState = CAM_PROTO_INITIALIZED;
        ProcessFlowControl(0);
        c.protocolActive = true;
        CAM_TRACE(kCamTraceInfo, "Protocol initialized");
      } else {
        CAM_TRACE(kCamTraceError, "non-INIT packet received in uninitialized state");
        if (isVarLength(code)) CAM_TRACE(kCamTraceError, "packet was var-length");
        countDropped(code);
      }
      break;
    default:
      receiveInitialized(data, length);
      break;
  }
  return length;
}

// Tears the channel down and asks the host to start again. The hardware is purged before it is
// closed and before the queues are drained, since the release of written items depends on the
// purge. Callers must have released or counted the packet in hand first, because it is on neither
// queue.
void ProtocolError(uint8_t reason) {
  CAM_TRACE(kCamTraceFlow, "===%s===", __func__);
  CamChannel& c = Cam_channel();
  CamDevice& d = c.device;
  if (d.state != CAM_STATE_CLOSED) {
    c.hw->DevicePurge(d.hwHandle);
    c.hw->DeviceClose(d.hwHandle);
    d.state = CAM_STATE_CLOSED;
  }
  CamCommand* command = nullptr;
  // The purge marked every written item played: they return with their credits.
  while (Queue_PopCommand(&d.data, &command) == 0) ReleaseCommand(command);
  d.dataCount = 0;
  while (Queue_PopCommand(&d.ready, &command) == 0) ReleaseCommand(command);
  d.readyCount = 0;
  SendReset(0, reason);
  c.protocolState = CAM_PROTO_RESET_PENDING;
}

// Builds one virtual-channel packet in the shared wdData buffer: reserve, header, data, write, in
// that order. The reservation includes 4 bytes for the header, so a 5-byte packet reserves 9. Zero
// means sent; on another value the senders here put the packet on the deferred list.
int32_t VCWrite(const uint8_t* packet, uint16_t size) {
  CamChannel& c = Cam_channel();
  if (!c.outBufReserve || !c.appendVdHeader || !c.outBufAppend || !c.outBufWrite)
    return CLIENT_ERROR_NULL_MEM_POINTER;
  if (int32_t rc = c.outBufReserve(c.wdData, uint16_t(size + 4))) return rc;
  CAM_TRACE(kCamTraceFlow, "Virtual Write, %u bytes", unsigned(size));
  if (int32_t rc = c.appendVdHeader(c.wdData, c.channel, size)) {
    CAM_TRACE(kCamTraceError, "error appending VD header");
    return rc;
  }
  if (int32_t rc = c.outBufAppend(c.wdData, packet, size)) {
    CAM_TRACE(kCamTraceError, "error appending VD data");
    return rc;
  }
  return c.outBufWrite(c.wdData);
}

// Copies the packet, since senders pass buffers from their own stack. Returns 1 when queued and 0
// when memory ran out and the packet was dropped.
int32_t CamQueueDeferred(const uint8_t* packet, uint16_t size) {
  CAM_TRACE(kCamTraceFlow, "deferring a write");
  try {
    Cam_channel().deferred.emplace_back(packet, packet + size);
  } catch (const std::bad_alloc&) {
    CAM_TRACE(kCamTraceError, "No memory (1), dropping host reply");
    return 0;
  }
  return 1;
}

void CamProcessDeferred() {
  auto& q = Cam_channel().deferred;
  while (!q.empty()) {
    // A packet is popped only after its write succeeded, so a failed one stays at the front and is
    // tried first on the next call.
    if (VCWrite(q.front().data(), uint16_t(q.front().size())) != 0) return;
    q.pop_front();
    CAM_TRACE(kCamTraceFlow, "Sent deferred packet");
  }
}

namespace {
// While anything is deferred, a new packet must line up behind it; writing it directly would let a
// later Reset or ACK overtake an earlier one.
void sendInOrder(const uint8_t* packet, uint16_t size) {
  if (!Cam_channel().deferred.empty() || VCWrite(packet, size) != 0) CamQueueDeferred(packet, size);
}
}  // namespace

void SendResourceAck(uint16_t resource, uint16_t count) {
  CAM_TRACE(kCamTraceFlow, "ACK-ing %d units of resource %d", int(count), int(resource));
  // Five bytes: the code, then resource and count in little-endian order. Resource 1 with count 3
  // gives 01 00 03 00 after the code.
  uint8_t p[5] = {CAM_RESOURCE_ACK};
  base::storeLe16(p + 1, resource);
  base::storeLe16(p + 3, count);
  sendInOrder(p, sizeof p);
}

void SendReset(uint8_t device, uint8_t reason) {
  CAM_TRACE(kCamTraceInfo, "sending Reset packet");
  uint8_t p[3] = {CAM_RESET, device, reason};
  sendInOrder(p, sizeof p);
}

void SendCapabilityInfo(uint8_t device, uint16_t count, const FORMAT_ID* list) {
  // A 6-byte header, then 4 bytes per format: two formats make 14 bytes. The field at 2 holds the
  // offset of the list, which is 6. With a count of 0 the list pointer is not read.
  std::vector<uint8_t> p(6 + 4u * count);
  p[0] = CAM_CAPINFO;
  p[1] = device;
  base::storeLe16(p.data() + 2, 6);
  base::storeLe16(p.data() + 4, count);
  for (uint16_t i = 0; i < count; ++i) {
    base::storeLe16(p.data() + 6 + 4 * i, list[i].iFormat);
    base::storeLe16(p.data() + 8 + 4 * i, list[i].wSubFormat);
  }
  CAM_TRACE(kCamTraceInfo, "sending %d FORMAT_IDs (cbBuf = %d)", int(count), int(p.size() & ~size_t(1)));
  // A capability answer may overtake what waits on the deferred list.
  if (VCWrite(p.data(), uint16_t(p.size())) != 0) CamQueueDeferred(p.data(), uint16_t(p.size()));
}
