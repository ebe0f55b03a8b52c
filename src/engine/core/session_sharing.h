#pragma once
// Starting a published application inside the running seamless session: the
// readiness answer, the launch request to the host, and the wait for the
// host's answer.

#include <cstdint>
#include <string>
#include <vector>

enum : int32_t { kSessionShareSuccess = 0, kSessionShareNotCapable = 1, kSessionShareNotReady = 2 };

int32_t ConsiderSessionSharing();
// 0 sent, 4 refused or not built, -108 out of memory.
int16_t SharingRequestHandler(const char* applicationName, const char* commandLine);
int WaitForSeamlessSessionLaunch();
void SeamlessSessionJoined(int success);
int32_t IsSeamlessLoggedIn();
void SetSeamlessLoggedIn();
void ResetSeamlessLoggedIn();
bool SessionSharing_requestRunning();

// The launch request's data (set-information class 42 of the winstation
// driver), little-endian.
std::vector<uint8_t> CreateLaunchRequest(const std::string& applicationName, const std::string& commandLine);
constexpr uint32_t kLaunchRequestClass = 42;
