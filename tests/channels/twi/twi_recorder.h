#pragma once
// A session screen for tests: records every callout of the seamless channel
// as one line, keeps the pixels it was handed, and runs a real preview
// processor (reassembly entries, RLE expansion of assembled data).

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channels/twi/twi.h"
#include "channels/twi/twi_screen.h"

namespace twitest {

inline std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

class Recorder : public TwiScreen {
 public:
  struct Picture {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    int difference = 0;
  };

  int32_t containerW = 1024, containerH = 768;
  std::map<uint32_t, bool> knownWindows;  // answers windowAlreadyExists
  bool extended = false;

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> l(m_);
    return calls_;
  }
  std::optional<Picture> icon(uint32_t id) const {
    std::lock_guard<std::mutex> l(m_);
    auto it = icons_.find(id);
    return it == icons_.end() ? std::nullopt : std::optional<Picture>(it->second);
  }
  std::optional<Picture> preview(uint32_t id) const {
    std::lock_guard<std::mutex> l(m_);
    auto it = previews_.find(id);
    return it == previews_.end() ? std::nullopt : std::optional<Picture>(it->second);
  }
  const TwiPreviewMap& entries() const { return map_; }
  void reset() {
    std::lock_guard<std::mutex> l(m_);
    calls_.clear();
    icons_.clear();
    previews_.clear();
    map_ = TwiPreviewMap{};
    knownWindows.clear();
    extended = false;
  }

  void getSessionContainerSize(int32_t* w, int32_t* h) override {
    *w = containerW;
    *h = containerH;
  }
  int windowAlreadyExists(uint32_t id) override {
    if (extended) return 0;
    return knownWindows.count(id) ? 1 : 0;
  }
  void twiStart(int ext) override { add("start " + std::to_string(ext)); }
  void createPlatformWindow(uint32_t id, uint32_t pid, const std::string& title, uint32_t cp, uint32_t style,
                            uint32_t exStyle, uint16_t extra) override {
    if (!extended) knownWindows[id] = true;
    add("create " + hex(id) + " pid " + std::to_string(pid) + " '" + title + "' cp " + std::to_string(cp) +
        " style " + hex(style) + " ex " + hex(exStyle) + " extra " + hex(extra));
  }
  void deletePlatformWindow(uint32_t id) override {
    knownWindows.erase(id);
    map_.remove(id);
    add("delete " + hex(id));
  }
  void changeWindowName(uint32_t id, const std::string& title, uint32_t cp) override {
    add("name " + hex(id) + " '" + title + "' cp " + std::to_string(cp));
  }
  void changeWindow(uint32_t id, uint32_t mask, uint32_t style, uint32_t exStyle, uint16_t extra) override {
    add("change " + hex(id) + " mask " + hex(mask) + " style " + hex(style) + " ex " + hex(exStyle) + " extra " +
        hex(extra));
  }
  void createProcess(uint32_t pid, const std::optional<std::string>& d, const std::optional<std::string>& p,
                     const std::optional<std::string>& n, uint32_t cp, uint16_t extra) override {
    extended = true;
    auto s = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("none"); };
    add("process " + std::to_string(pid) + " " + s(d) + " " + s(p) + " " + s(n) + " cp " + std::to_string(cp) +
        " extra " + hex(extra));
  }
  void deleteProcess(uint32_t pid) override { add("endprocess " + std::to_string(pid)); }
  void updatePreviewIconData(uint32_t id, const uint8_t* px, uint32_t w, uint32_t h) override {
    Picture p;
    p.pixels.assign(px, px + size_t(w) * h * 4);
    p.width = w;
    p.height = h;
    {
      std::lock_guard<std::mutex> l(m_);
      icons_[id] = p;
    }
    add("icon " + hex(id) + " " + std::to_string(w) + "x" + std::to_string(h));
  }

  int isPreviewBeingDefragmented(uint32_t id) override {
    const auto* e = map_.find(id);
    return e && !e->complete ? 1 : 0;
  }
  int getPreviewDataFromMap(uint32_t id, uint32_t* total, uint32_t* offset, const uint8_t** buffer,
                            int* complete) override {
    const auto* e = map_.find(id);
    if (!e) return 0;
    *total = e->totalSize;
    *offset = uint32_t(e->data.size());
    *buffer = e->data.data();
    *complete = e->complete;
    return 1;
  }
  void addPreviewDataToMap(uint32_t id, uint32_t total, uint32_t, int complete, const uint8_t* b,
                           uint32_t n) override {
    map_.add(id, total, complete, b, n);
    add("preview-first " + hex(id) + " " + std::to_string(total) + " " + std::to_string(n));
  }
  void processPreviewData(uint32_t id, const uint8_t* b, uint32_t n) override {
    bool ok = map_.append(id, b, n);
    add("preview-piece " + hex(id) + " " + std::to_string(n) + (ok ? "" : " refused"));
  }
  void setPreviewBitmapBeforeDecompression(uint32_t id, int diff) override {
    const auto* e = map_.find(id);
    Picture p;
    p.difference = diff;
    if (e) {
      uint8_t* px = nullptr;
      uint32_t n = 0;
      TWI_ExpandPreviewRLE(e->data.data(), uint32_t(e->data.size()), &px, &n);
      if (px) p.pixels.assign(px, px + n);
      std::free(px);
    }
    {
      std::lock_guard<std::mutex> l(m_);
      previews_[id] = p;
    }
    add("preview-assembled " + hex(id) + " " + std::to_string(p.pixels.size()) + " diff " + std::to_string(diff));
  }
  void setPreviewBitmapAfterDecompression(uint32_t id, const uint8_t* px, uint32_t n, int diff) override {
    Picture p;
    if (px) p.pixels.assign(px, px + n);
    p.difference = diff;
    {
      std::lock_guard<std::mutex> l(m_);
      previews_[id] = p;
    }
    add("preview " + hex(id) + " " + std::to_string(n) + " diff " + std::to_string(diff));
  }
  void cleanPreviewDataBufferFromDictionary(uint32_t id) override {
    map_.remove(id);
    add("preview-drop " + hex(id));
  }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> l(m_);
    calls_.push_back(line);
  }
  mutable std::mutex m_;
  std::vector<std::string> calls_;
  std::map<uint32_t, Picture> icons_, previews_;
  TwiPreviewMap map_;
};

}  // namespace twitest
