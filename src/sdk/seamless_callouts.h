#pragma once
// The seamless channel's callouts: host processes and windows go to the
// session screen's books on the main loop, previews to its preview
// processor's queue, icons are decoded on the calling thread (the engine's).
// Host strings are converted from the host's code page here. The session
// screen installs them as the channel's TwiScreen when it starts the engine
// and removes them at its disconnect.

#include <cstdint>
#include <optional>
#include <string>

class TwiScreen;

// The host's bytes as UTF-8; nullopt when absent or not valid in the code page.
std::optional<std::string> Seamless_convertHostString(const std::optional<std::string>& bytes, uint32_t codePage);

void Seamless_installCallouts();
void Seamless_removeCallouts();
TwiScreen& Seamless_callouts();

void Mac_twiStart(bool extendedProcessProtocol);
void Mac_twiCreateProcess(uint32_t processID, const std::optional<std::string>& moduleFileDesc,
                          const std::optional<std::string>& moduleFilePath,
                          const std::optional<std::string>& publishedAppName, uint32_t hostCP, uint16_t extraFlags);
void Mac_twiDeleteProcess(uint32_t processID);
void Mac_twiCreatePlatformWindow(uint32_t hostID, uint32_t processID, const std::optional<std::string>& windowName,
                                 uint32_t hostCP, uint32_t winStyle, uint32_t exWinStyle, uint16_t extraFlags);
void Mac_twiDeletePlatformWindow(uint32_t hostID);
void Mac_twiChangeWindowName(uint32_t hostID, const std::optional<std::string>& windowName, uint32_t hostCP);
void Mac_twiChangeWindow(uint32_t hostID, uint32_t changeMask, uint32_t winStyle, uint32_t exWinStyle,
                         uint16_t extraFlags);
int windowAlreadyExists(uint32_t hostID);

void Mac_AddPreviewDataToMap(uint32_t hostID, uint32_t previewSize, int defragCompleted, uint32_t offset,
                             const uint8_t* data, uint32_t length);
void Mac_processPreviewData(uint32_t hostID, const uint8_t* data, uint32_t length);
int Mac_IsPreviewBeingDefragmented(uint32_t hostID);
int Mac_GetPreviewDataFromMap(uint32_t hostID, uint32_t* previewBufferSize, uint32_t* currentOffset,
                              const uint8_t** buffer, int* defragCompleted);
void Mac_cleanPreviewDataBufferFromDictionary(uint32_t hostID);
void Mac_setPreviewBitmap_BeforeDecompression(uint32_t hostID, int diffImage);
void Mac_setPreviewBitmap_AfterDecompression(uint32_t hostID, const uint8_t* pixels, uint32_t length, int diffImage);
void Mac_UpdatePreviewIconData(uint32_t hostID, const uint8_t* bits, uint32_t width, uint32_t height);
