// The pasteboard layer of the clipboard bridge: the general pasteboard read
// and written by flavour, and the shared Clipboard that merges one host
// flavour at a time into it.

#include <memory>

#include "channels/clip/clip.h"
#include "platform/pasteboard.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceClip = 0x200;

struct TypeRow {
  uint32_t flavour;
  const char* type;
};
// Looked up in order; the first row of a flavour is the one written.
constexpr TypeRow kTypes[] = {
    {kScrapText, "public.text"},
    {kScrapText, platform::pasteboard_type::kUtf8PlainText},
    {kScrapText, "com.apple.traditional-mac-plain-text"},
    {kScrapRtf, kScrapRtfType},
    {kScrapPicture, kScrapPictureType},
};
constexpr size_t kTypeRows = sizeof kTypes / sizeof kTypes[0];

platform::Pasteboard& board() { return *platform::Pasteboard::general(); }

std::unique_ptr<Clipboard>& sharedSlot() {
  static std::unique_ptr<Clipboard> slot;
  return slot;
}
Clipboard* gShared = nullptr;

}  // namespace

uint32_t Scrap_flavorOfType(const std::string& type) {
  for (const auto& r : kTypes)
    if (type == r.type) return r.flavour;
  return 0;
}

const char* Scrap_typeOfFlavor(uint32_t flavour) {
  for (const auto& r : kTypes)
    if (r.flavour == flavour) return r.type;
  return nullptr;
}

int64_t Scrap_GetChangeCount() { return board().changeCount(); }

int64_t Scrap_Clear() {
  board().setItems({platform::PasteboardItem{{kScrapClearedType, {}}}});
  return board().changeCount();
}

std::optional<std::vector<uint32_t>> Scrap_GetFlavors(int64_t changeCount) {
  if (changeCount != Scrap_GetChangeCount()) return std::nullopt;
  std::vector<std::string> types = board().types();
  if (types.empty()) return std::nullopt;
  std::vector<uint32_t> out;
  for (size_t i = 0; i < types.size() && i < kTypeRows; ++i)
    if (uint32_t f = Scrap_flavorOfType(types[i])) out.push_back(f);
  return out;
}

bool Scrap_HasFlavor(const std::vector<uint32_t>& flavours, uint32_t flavour) {
  for (uint32_t f : flavours)
    if (f == flavour) return true;
  return false;
}

int32_t Scrap_GetData(int64_t changeCount, uint32_t flavour, std::vector<uint8_t>* out) {
  out->clear();
  std::vector<std::string> types = board().types();
  std::string type;
  for (const auto& t : types)
    if (Scrap_flavorOfType(t) == flavour) {
      type = t;
      break;
    }
  if (types.empty() && Scrap_typeOfFlavor(flavour)) type = Scrap_typeOfFlavor(flavour);
  if (type.empty() || changeCount != Scrap_GetChangeCount()) return kClipStaleScrap;
  std::optional<std::vector<uint8_t>> data = board().dataForType(type);
  if (!data || data->empty()) return kClipStaleScrap;
  *out = std::move(*data);
  return 0;
}

int32_t Scrap_PutData(int64_t changeCount, uint32_t flavour, int32_t size, const uint8_t* bytes) {
  Clipboard* c = Clipboard::shared();
  if (!bytes || !c) return kClipStaleScrap;
  if (changeCount != Scrap_GetChangeCount()) return kClipStaleScrap;
  if (size <= 0) return c->setPendingServerPromiseOfFlavor(flavour);
  return c->catchNewServerScrap(changeCount, flavour, size, bytes);
}

int32_t Scrap_PutData(int64_t changeCount, uint32_t flavour, std::vector<uint8_t> bytes) {
  Clipboard* c = Clipboard::shared();
  if (!c || changeCount != Scrap_GetChangeCount()) return kClipStaleScrap;
  if (bytes.empty()) return c->setPendingServerPromiseOfFlavor(flavour);
  return c->catchNewServerScrap(changeCount, flavour, std::move(bytes));
}

// ---- Clipboard ----------------------------------------------------------------

Clipboard::Clipboard() { gShared = this; }

Clipboard::~Clipboard() {
  if (gShared == this) gShared = nullptr;
}

void Clipboard::createGlobalClipBoard() {
  auto next = std::make_unique<Clipboard>();
  // The old instance stays alive until the new one is in place.
  std::swap(sharedSlot(), next);
  gShared = sharedSlot().get();
}

Clipboard* Clipboard::shared() { return gShared; }

size_t Clipboard::countOfPromisedFlavors() const {
  std::lock_guard<std::mutex> lk(mu_);
  return promised_.size();
}

size_t Clipboard::datasizeOfPasteboardFlavor(uint32_t flavour) const {
  const char* type = Scrap_typeOfFlavor(flavour);
  if (!type) return 0;
  auto data = board().dataForType(type);
  return data ? data->size() : 0;
}

namespace {
std::string flavourKey(uint32_t flavour) {
  char b[4] = {char(flavour), char(flavour >> 8), char(flavour >> 16), char(flavour >> 24)};
  return std::string(b, 4);
}
}  // namespace

int32_t Clipboard::setPendingServerPromiseOfFlavor(uint32_t flavour) {
  if (flavour == 0) return kClipStaleScrap;
  std::lock_guard<std::mutex> lk(mu_);
  promised_.insert(flavourKey(flavour));
  return 0;
}

void Clipboard::clearPendingServerPromiseOfFlavor(uint32_t flavour) {
  if (flavour == 0) return;
  std::lock_guard<std::mutex> lk(mu_);
  promised_.erase(flavourKey(flavour));
}

bool Clipboard::isScrapCurrent(int64_t changeCount) const { return changeCount == Scrap_GetChangeCount(); }

const char* Clipboard::flavorTypeToString(uint32_t flavour) {
  switch (flavour) {
    case 0: return "UTTypeUnknown";
    case kScrapText: return "UTTypePlainText";
    case kScrapRtf: return "UTTypeRTF";
    case kScrapPicture: return "UTTypePICT";
    default: return "UTTypeUnknown - Default";
  }
}

int32_t Clipboard::catchNewServerScrap(int64_t changeCount, uint32_t flavour, int32_t size, const uint8_t* bytes) {
  std::vector<uint8_t> data;
  if (bytes && size > 0) data.assign(bytes, bytes + size);
  return catchNewServerScrap(changeCount, flavour, std::move(data));
}

int32_t Clipboard::catchNewServerScrap(int64_t, uint32_t flavour, std::vector<uint8_t> bytes) {
  platform::Pasteboard& pb = board();
  int32_t size = int32_t(bytes.size());
  pb.setPersistent(true);
  platform::PasteboardItem item;
  // What the pasteboard holds now, with the arriving flavour replaced.
  if (auto text = pb.dataForType(platform::pasteboard_type::kUtf8PlainText)) item[platform::pasteboard_type::kUtf8PlainText] = std::move(*text);
  if (auto rtf = pb.dataForType(kScrapRtfType)) item[kScrapRtfType] = std::move(*rtf);
  if (auto picture = pb.dataForType(kScrapPictureType)) item[kScrapPictureType] = std::move(*picture);
  const char* key = flavour == kScrapText      ? platform::pasteboard_type::kUtf8PlainText
                    : flavour == kScrapRtf     ? kScrapRtfType
                    : flavour == kScrapPicture ? kScrapPictureType
                                               : nullptr;
  if (key && size > 0) item[key] = std::move(bytes);
  for (auto it = item.begin(); it != item.end();) it = it->second.empty() ? item.erase(it) : std::next(it);
  RXP_TRACE(kTraceClip, 1, "catchNewServerScrap: %s, %d bytes", flavorTypeToString(flavour), int(size));
  if (item.empty()) return kClipStaleScrap;
  pb.setItems({std::move(item)});
  clearPendingServerPromiseOfFlavor(flavour);
  return 0;
}

void Clipboard::fetchHostClipboardIfNewestWithWait(bool wait) { HostClipboardFetch(Scrap_GetChangeCount(), wait); }

std::set<std::string> Clipboard::serverPromisedFlavorSet() const {
  std::lock_guard<std::mutex> lk(mu_);
  return promised_;
}

void Clipboard::setServerPromisedFlavorSet(std::set<std::string> set) {
  std::lock_guard<std::mutex> lk(mu_);
  promised_ = std::move(set);
}
