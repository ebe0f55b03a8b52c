// The preview processor fed by a script of host input: pieces of coded
// previews, decoded bitmaps full and difference, icons and host strings in
// the session code pages. Nothing may crash; a reassembly never passes its
// total, and every picture made has the size its header gives.
//
// Script: records {op u8; id u8; length u16 LE; bytes}.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sdk/screen/preview_processor.h"
#include "sdk/seamless_callouts.h"
#include "sdk/seamless_records.h"

namespace {

constexpr uint32_t kCodePages[] = {1252, 932, 936, 949, 950};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  // Host requests go nowhere: no engine here.
  static bool once = [] {
    Seamless_hostRequests() = SeamlessHostRequests{};
    return true;
  }();
  (void)once;
  PreviewProcessor p;
  std::vector<AppWindowInfoPtr> windows;
  for (uint32_t id = 0; id < 4; ++id) {
    windows.push_back(std::make_shared<AppWindowInfo>());
    windows.back()->hostID = id;
  }
  size_t at = 0;
  while (at + 4 <= size) {
    uint8_t op = data[at];
    uint32_t id = data[at + 1] & 3;
    size_t n = size_t(data[at + 2]) | size_t(data[at + 3]) << 8;
    at += 4;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> bytes(data + at, data + at + n);
    at += n;
    const AppWindowInfoPtr& w = windows[id];
    switch (op % 8) {
      case 0: {  // a first piece: its total in the first two bytes
        uint32_t total = bytes.size() >= 2 ? uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 : 0;
        p.addMobilityPreviewData(id, total, 0, bytes, false);
        break;
      }
      case 1:
        p.UpdatePreviewData(id, bytes);
        break;
      case 2:
        p.setPreviewBitmap_BeforeDecompression(w, bytes.size() & 1);
        p.cleanPreviewDataBufferFromDictionary(id);
        break;
      case 3:
      case 4:
        p.setPreviewBitmap_AfterDecompression(op & 1 ? nullptr : w, bytes, op == 4);
        break;
      case 5: {  // an icon: width and height in the first two bytes
        if (bytes.size() < 2) break;
        uint32_t iw = bytes[0] % 33, ih = bytes[1] % 33;
        if (size_t(iw) * ih * 4 > bytes.size() - 2) break;
        auto icon = PreviewProcessor::decodeIconBitmap(bytes.data() + 2, iw, ih);
        check(!icon || icon->rgba.size() == size_t(iw) * ih * 4);
        break;
      }
      case 6: {
        std::string s(bytes.begin(), bytes.end());
        auto t = Seamless_convertHostString(s, kCodePages[id % 5]);
        check(!t || !t->empty() || s.empty());
        break;
      }
      default:
        if (bytes.empty()) p.removePreviewDataFromDictionary(id);
        else p.cleanCurrentPreviewDataFromDictionary(id);
        break;
    }
    if (const TwiPreviewMap::Entry* e = p.reassembly().find(id)) check(e->data.size() <= e->totalSize);
    if (auto image = w->previewImage()) check(image->rgba.size() == size_t(image->width) * image->height * 4);
    if (const MobilityPreviewData* m = p.previewData(id))
      check(m->currentPreviewData.empty() ||
            m->currentPreviewData.size() == size_t(m->currentPreviewWidth) * m->currentPreviewHeight * 4);
  }
  return 0;
}
