#pragma once
// The Bluetooth LE central on Linux: BlueZ's objects on the system bus
// (org.bluez: the adapter, its devices, their GATT services and
// characteristics), spoken to through sd-bus on the main loop. Every call
// is asynchronous, so a stalled or vanished daemon never blocks the loop:
// a device whose object goes, the daemon leaving the bus or the bus closing
// disconnects what was connected and turns the state off.

#include <memory>

#include "sdk/bluetooth_mouse/ble_central.h"

namespace ble {

// Null when there is no system bus or no daemon answers for org.bluez
// (the caller then logs that there is no central).
std::unique_ptr<BleCentral> MakeBlueZCentral(BleCentralDelegate* delegate);

// Installs MakeBlueZCentral as BleCentral_factory().
void InstallBlueZCentral();

}  // namespace ble
