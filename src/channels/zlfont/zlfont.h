#pragma once
// The font channel driver: channel "ORVZLFK", loaded as "ZL_FONT". At open it
// fills the font engine's cache settings, registers the engine's table as
// "ORVFONT" and starts it; host packets go to the engine, the engine's
// requests leave through ZLAddPacket's queue on the next poll.

#include <cstdint>
#include <vector>

#include "channels/vd/vd_frame.h"

constexpr char kZlChannelName[] = "ORVZLFK";

int32_t ZlVdLoad(DllLink* link, void*);
extern VdDriverRecord gZlDriverRecord;

// Queues one client packet (header and payload); false when it was dropped
// because the queued bytes plus its length plus 8 would pass 989.
bool ZLAddPacket(uint8_t type, const uint8_t* payload, uint16_t length);
// The write hook: one channel transfer of host packets.
int32_t ZlRXPDataArrival(void*, void*, const uint8_t* data, uint16_t length);
// One host packet.
void ZLNewPacket(uint8_t type, uint16_t length, const uint8_t* payload);

// What tests see of the driver.
struct ZlChannelView {
  uint16_t channel = 0;
  uint32_t queued = 0;    // bytes in the send ring
  uint16_t pending = 0;   // bytes staged for the next poll
  bool open = false;
  bool currentBlock = false;
};
ZlChannelView Zl_channelView();
// Every queued packet, as the next poll would send them (the queue stays).
std::vector<uint8_t> Zl_peekQueued();
// Drains the queue as a poll would, without a winstation driver.
std::vector<uint8_t> Zl_takeQueued();
void Zl_resetChannel();
