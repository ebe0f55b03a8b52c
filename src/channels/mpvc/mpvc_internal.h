#pragma once
// Shared by the driver and its messages: the queue, the callouts, posting.

#include <cstdint>
#include <functional>
#include <vector>

#include "channels/mpvc/mpvc.h"

namespace mpvc {

const MpvcHostCallouts& callouts();
// Runs block on the engine's queue later; answers and events are built there.
void post(std::function<void()> block);
// Queues one finished packet; on failure traces "Send Packet failed in <sender>".
void queuePacket(const std::vector<uint8_t>& packet, const char* sender);
// False when the host filtered this event out.
bool eventWanted(uint16_t command);

// The 36-byte display-settings record as the session screen reports it now.
void appendDisplaySettings(std::vector<uint8_t>& out);

// Handles one packet (header included); false ends the arrival's walk.
bool dispatch(const uint8_t* packet, uint16_t size);

}  // namespace mpvc
