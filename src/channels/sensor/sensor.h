#pragma once
// The sensor channel driver "Sensor" (channel "ORVSENS"): the device's
// location and address for the host, once or at the host's intervals,
// after the user agreed.

#include <cstdint>

#include "runtime/module.h"

int32_t SensVdLoad(DllLink* link, void*);

constexpr uint32_t kSensQueueSize = 2048;

// What the driver asks of the session SDK's location glue; EngineBridge_install
// sets it. Every entry but locationState returns at once (the glue runs on
// the main thread); without a table the requests have no effect.
struct SensHostCallouts {
  void (*bindCommit)() = nullptr;          // start location services
  void (*locationRequest)() = nullptr;     // the permission flow
  void (*sendLocationOnce)() = nullptr;
  void (*sendAddressOnce)() = nullptr;
  // Kind 1 location, 2 address; 0 seconds turns the periodic sends off.
  void (*setInterval)(uint8_t kind, uint32_t seconds) = nullptr;
  void (*setAccuracyMode)(uint8_t mode) = nullptr;
  // The location state as the host reads it (2 while not permitted).
  uint16_t (*locationState)() = nullptr;
  // Stops the updates and releases the glue.
  void (*close)() = nullptr;
};
void Sens_setHostCallouts(const SensHostCallouts* callouts);

// Queues one packet whole for the host (any thread): 1028 when it does not
// fit, 1011 before a bind request.
int32_t SensQueueWrite(const uint8_t* packet, uint32_t size);
// {8, 5, result, 0}: 3 permitted, 0 not.
void SensSendPermission(uint16_t result);
