#pragma once
// What the seamless channel hands to the session screen: windows,
// processes, icons and previews. The session SDK implements TwiScreen and
// installs it; without one installed every callout does nothing and the
// questions answer "no". Titles and names are passed as the host sent them
// (host code page, without the NUL); converting them is the screen's job.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TwiScreen {
 public:
  virtual ~TwiScreen() = default;

  // Seamless windows.
  virtual void getSessionContainerSize(int32_t* width, int32_t* height) = 0;
  virtual int windowAlreadyExists(uint32_t hostWindowId) = 0;
  virtual void twiStart(int extendedProcessProtocol) = 0;
  virtual void createPlatformWindow(uint32_t hostWindowId, uint32_t processId, const std::string& title,
                                    uint32_t codePage, uint32_t style, uint32_t extendedStyle, uint16_t extraFlags) = 0;
  virtual void deletePlatformWindow(uint32_t hostWindowId) = 0;
  virtual void changeWindowName(uint32_t hostWindowId, const std::string& title, uint32_t codePage) = 0;
  virtual void changeWindow(uint32_t hostWindowId, uint32_t changeMask, uint32_t style, uint32_t extendedStyle,
                            uint16_t extraFlags) = 0;
  // Absent strings are nullopt.
  virtual void createProcess(uint32_t processId, const std::optional<std::string>& description,
                             const std::optional<std::string>& path, const std::optional<std::string>& publishedName,
                             uint32_t codePage, uint16_t extraFlags) = 0;
  virtual void deleteProcess(uint32_t processId) = 0;
  // 32-bit pixels as the host sent them (bottom-up rows, blue-green-red-alpha).
  virtual void updatePreviewIconData(uint32_t hostWindowId, const uint8_t* pixels, uint32_t width,
                                     uint32_t height) = 0;

  // The preview processor.
  virtual int isPreviewBeingDefragmented(uint32_t hostWindowId) = 0;
  // 1 and the entry when the window has one. The buffer stays the screen's.
  virtual int getPreviewDataFromMap(uint32_t hostWindowId, uint32_t* totalSize, uint32_t* currentOffset,
                                    const uint8_t** buffer, int* complete) = 0;
  virtual void addPreviewDataToMap(uint32_t hostWindowId, uint32_t totalSize, uint32_t offset, int complete,
                                   const uint8_t* bytes, uint32_t count) = 0;
  virtual void processPreviewData(uint32_t hostWindowId, const uint8_t* bytes, uint32_t count) = 0;
  virtual void setPreviewBitmapBeforeDecompression(uint32_t hostWindowId, int difference) = 0;
  // The pixels are copied before the call returns.
  virtual void setPreviewBitmapAfterDecompression(uint32_t hostWindowId, const uint8_t* pixels, uint32_t byteCount,
                                                  int difference) = 0;
  virtual void cleanPreviewDataBufferFromDictionary(uint32_t hostWindowId) = 0;
};

// Non-owning; null removes it. Set before the session starts; the channel
// reads it on the engine's thread.
void Twi_setScreen(TwiScreen* screen);
TwiScreen* Twi_screen();

// The reassembly entries a preview processor keeps, one per host window.
// Appends never grow an entry past its total size.
class TwiPreviewMap {
 public:
  struct Entry {
    uint32_t totalSize = 0;
    std::vector<uint8_t> data;  // data.size() is the current offset
    bool complete = false;
  };
  void add(uint32_t id, uint32_t totalSize, int complete, const uint8_t* bytes, uint32_t count);
  // False when there is no entry or the bytes would overrun it.
  bool append(uint32_t id, const uint8_t* bytes, uint32_t count);
  const Entry* find(uint32_t id) const;
  Entry* find(uint32_t id);
  void remove(uint32_t id) { entries_.erase(id); }
  size_t size() const { return entries_.size(); }

 private:
  std::map<uint32_t, Entry> entries_;
};
