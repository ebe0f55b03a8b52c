#pragma once
// The app switcher's window previews: pieces reassembled per window, the
// run-length code expanded, the 52-byte-header bitmap checked and turned
// into a top-down RGBA picture, difference previews applied to the window's
// reference picture, and window icons decoded. Every method but the icon
// decoding runs on the queue "PreviewProcessQueue"; the callouts post there
// in the order the seamless channel calls them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "channels/twi/twi_screen.h"
#include "platform/image.h"
#include "platform/serial_queue.h"
#include "sdk/seamless_records.h"

inline constexpr const char* ZOXNot_UpdateWindowPreview = "ZOXNot_UpdateWindowPreview";

// What is kept of one window that received a preview in pieces: its
// reference picture for difference previews (converted pixels). The
// reassembly itself lives in the processor's TwiPreviewMap.
struct MobilityPreviewData {
  uint32_t hostID = 0;
  std::vector<uint8_t> currentPreviewData;
  uint32_t currentPreviewHeight = 0;
  uint32_t currentPreviewWidth = 0;
};

class PreviewProcessor {
 public:
  // Bytes before the pixels of a decoded preview; width and height are the
  // 32-bit words at 4 and 8.
  static constexpr size_t kHeaderBytes = 52;

  PreviewProcessor() = default;
  ~PreviewProcessor();
  PreviewProcessor(const PreviewProcessor&) = delete;
  PreviewProcessor& operator=(const PreviewProcessor&) = delete;

  // Made on first use, from whichever thread comes first.
  platform::SerialQueue& getPreviewProcessQueue();

  // --- On the preview queue.
  void addMobilityPreviewData(uint32_t hostID, uint32_t previewSize, uint32_t offset, const std::vector<uint8_t>& data,
                              bool isDefragCompleted);
  void UpdatePreviewData(uint32_t hostID, const std::vector<uint8_t>& data);
  bool isPreviewBeingDefragmented(uint32_t hostID) const;
  // The buffer stays valid until the next operation on the entry.
  bool getPreviewData(uint32_t hostID, uint32_t* previewBufferSize, uint32_t* currentOffset, const uint8_t** buffer,
                      int* defragCompleted) const;
  void cleanPreviewDataBufferFromDictionary(uint32_t hostID);
  void cleanCurrentPreviewDataFromDictionary(uint32_t hostID);
  void removePreviewDataFromDictionary(uint32_t hostID);
  // The last piece is in: expand and apply it. Without an entry nothing.
  void setPreviewBitmap_BeforeDecompression(const AppWindowInfoPtr& window, bool diffImage);
  // window may be null (a preview of a window the screen does not show).
  void setPreviewBitmap_AfterDecompression(const AppWindowInfoPtr& window, const std::vector<uint8_t>& decompressed,
                                           bool diffImage);
  // The checked picture; base is the full preview or the reference, diff the
  // difference (or null). entry, when given, keeps the result as reference.
  std::optional<platform::Image> createPreviewBitmap(const std::vector<uint8_t>* base,
                                                     const std::vector<uint8_t>* diff, MobilityPreviewData* entry);
  const MobilityPreviewData* previewData(uint32_t hostID) const;
  const TwiPreviewMap& reassembly() const { return reassembly_; }

  // --- Any thread: no shared state.
  static bool DecompressRLEWindow(const std::vector<uint8_t>& coded, std::vector<uint8_t>* dest);
  // width × height × 4 bytes, bottom-up blue-green-red-alpha.
  static std::optional<platform::Image> decodeIconBitmap(const uint8_t* bytes, uint32_t width, uint32_t height);

 private:
  void stopRefresh(const AppWindowInfoPtr& window);

  std::once_flag queueOnce_;
  std::unique_ptr<platform::SerialQueue> previewProcessQueue_;
  std::map<uint32_t, MobilityPreviewData> previewDataDictionary_;
  TwiPreviewMap reassembly_;
};
