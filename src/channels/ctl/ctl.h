#pragma once
// The control channel driver "RXPCTL" (channel "ORVCTL "): capability bind,
// launch requests into the running session with their results, keyboard
// commands, and the generic channels named by [Server] VirtualChannels.

#include <cstdint>
#include <string>

#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"

int32_t CtlVdLoad(DllLink* link, void*);
int32_t RXPCtlsSendLaunchRequest(const char* name, const char* commandLine, uint32_t value);
uint16_t Ctl_controlChannel();
// Any thread: the host opened the control channel (its bind request came)
// since the driver opened. A host without one never commits a bind.
bool Ctl_hostOpenedChannel();

// What the driver asks of the user interface; the session SDK installs
// them. Without them the calls are only traced.
struct CtlHostCallouts {
  void (*bindCommit)();
  void (*showKeyboard)();
  void (*hideKeyboard)();
  // The session's stored long command line; `clear` empties the store.
  std::string (*longCommandLine)(bool clear);
  // The generic channels were opened (true, at least one) or closed (false).
  void (*genericChannels)(bool open);
};
void Ctl_setHostCallouts(const CtlHostCallouts* callouts);

constexpr uint32_t kCtlStatusGenericData = 55;
constexpr int32_t kCtlNotReady = 2104;
constexpr uint16_t kCtlMaxCommandLine = 17000;
constexpr uint32_t kCtlQueueSize = 19500;
constexpr uint32_t kCtlGenericRingSize = 32768;

// Generic-channel request (query/set class 27), as laid out in memory
// by the caller: byte offsets of the fields.
constexpr uint32_t kCtlGenericRequestSize = 36;

// The generic-channel part, called by the control driver.
struct VdDriverRecord;
struct VdOpenBlock;
struct VdChannelHelpers;
int32_t CtlOpenGenericChannels(VdDriverRecord* record, VdOpenBlock* open);
int32_t CtlGenericArrival(uint16_t channel, const uint8_t* data, uint16_t length);
int32_t CtlGenericQuery(uint8_t* request, uint32_t length);
int32_t CtlGenericSet(uint8_t* request, uint32_t length);
int32_t CtlGenericReset(const uint8_t* request, uint32_t length);
int32_t CtlGenericPoll();
void CtlCloseGenericChannels();
bool CtlIsGenericChannel(uint16_t channel);
// Shared with the control part: the kept hook values and the largest packet.
VdChannelHelpers& Ctl_helpers();
VdDriverRecord* Ctl_record();
void CtlRaiseEvent(int32_t status);
void CtlGenericChannelsChanged(bool open);

// Message queue of a generic channel (exposed for tests of its encoding).
struct RingBuffer;
struct CtlMessageQueue {
  uint32_t count = 0;
  RingBuffer* data = nullptr;
  RingBuffer* index = nullptr;
  uint32_t heldLength = 0;
  bool heldAck = false, heldZero = false;
};
int32_t CtlQueueWrite(CtlMessageQueue* q, const uint8_t* data, uint32_t length, bool ack);
int32_t CtlQueueRead(CtlMessageQueue* q, uint8_t* out, uint32_t size, uint32_t* got, bool* ack);
void CtlQueueEmpty(CtlMessageQueue* q);
void CtlQueueDestroy(CtlMessageQueue* q);
