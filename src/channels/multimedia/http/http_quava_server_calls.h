#pragma once
// The multimedia server as the SDK's application events see it, without
// the server's headers: its state (0-3), restart, stop, and its port and
// threads for the SDK's tests.

#include <cstdint>

int32_t HTTPQuavaServer_state();
void HTTPQuavaServer_restart();
void HTTPQuavaServer_stop();
uint16_t HTTPQuavaServer_port();
uint64_t HTTPQuavaServer_threadsStarted();
int HTTPQuavaServer_threadsRunning();
