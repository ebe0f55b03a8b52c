// Keyboard layout tables: their checked reading, the transfer from the host,
// the memory and ".zlk" caches, scan-code conversion and the conversion
// engine. A table stays in the offset form it arrived in; every reference
// is checked against the block once, then read through offsets.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "font/zl_internal.h"

namespace {

constexpr uint16_t kWchNone = 0xF000, kWchDead = 0xF001;
constexpr uint8_t kCapLok = 0x01, kSgCaps = 0x02, kCapLokAltGr = 0x04;
constexpr uint32_t kShiftInvalid = 15;
constexpr uint32_t kHeaderSize = 44;

// ------------------------------------------------------------ the checked table

struct SubTable {
  uint32_t rows;   // offset of the first row
  uint32_t count;  // rows before the terminator
  uint8_t n;       // columns
  uint32_t cb;     // row size: 2 + 2n whatever the wire said
};

struct KbdView {
  const uint8_t* b = nullptr;
  size_t size = 0;
  uint32_t vkToBit = 0;  // modifier pairs
  uint16_t maxModBits = 0;
  uint32_t shiftStates = 0;
  std::vector<SubTable> subs;
  uint32_t dead = 0, deadCount = 0;
  uint32_t scan = 0;
  uint8_t maxVsc = 0;
  uint32_t e0 = 0, e0Count = 0, e1 = 0, e1Count = 0;
  uint32_t localeFlags = 0;

  uint8_t u8(uint32_t at) const { return b[at]; }
  uint16_t u16(uint32_t at) const { return base::loadLe16(b + at); }
  uint32_t u32(uint32_t at) const { return base::loadLe32(b + at); }
  bool altGr() const { return localeFlags & 1; }
};

bool inside(size_t size, uint64_t at, uint64_t n) { return at <= size && n <= size - at; }

// Counts the entries of a list of `stride`-byte records that ends at a record
// whose first `keyBytes` bytes are zero; false when it runs off the block.
bool walkList(const uint8_t* b, size_t size, uint32_t at, uint32_t stride, uint32_t keyBytes, uint32_t* count) {
  for (uint32_t i = 0;; ++i) {
    uint64_t p = uint64_t(at) + uint64_t(i) * stride;
    if (!inside(size, p, stride)) return false;
    bool zero = true;
    for (uint32_t k = 0; k < keyBytes; ++k) zero = zero && b[p + k] == 0;
    if (zero) {
      *count = i;
      return true;
    }
  }
}

bool parseTable(const uint8_t* b, size_t size, KbdView* v, std::string* why) {
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  if (!b || size < kHeaderSize || size > 0xFFFF) return fail("table smaller than its header");
  KbdView t;
  t.b = b;
  t.size = size;
  uint32_t mods = base::loadLe32(b), wchars = base::loadLe32(b + 4);
  t.dead = base::loadLe32(b + 8);
  t.scan = base::loadLe32(b + 24);
  t.maxVsc = b[28];
  t.e0 = base::loadLe32(b + 32);
  t.e1 = base::loadLe32(b + 36);
  t.localeFlags = base::loadLe32(b + 40);
  if (!mods || !inside(size, mods, 6)) return fail("no modifier record inside the table");
  t.vkToBit = base::loadLe32(b + mods);
  t.maxModBits = base::loadLe16(b + mods + 4);
  t.shiftStates = mods + 6;
  if (!inside(size, t.shiftStates, uint64_t(t.maxModBits) + 1)) return fail("shift states run past the table");
  uint32_t pairs = 0;
  if (!t.vkToBit || !walkList(b, size, t.vkToBit, 2, 1, &pairs)) return fail("modifier pairs run past the table");
  if (wchars) {
    uint32_t count = 0;
    if (!walkList(b, size, wchars, 8, 4, &count)) return fail("character sub-tables run past the table");
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t d = wchars + 8 * i;
      SubTable s{base::loadLe32(b + d), 0, b[d + 4], 0};
      if (s.n < 1 || s.n > 6) return fail("a sub-table with nModifications outside 1 to 6");
      s.cb = 2 + 2u * s.n;
      if (!walkList(b, size, s.rows, s.cb, 1, &s.count)) return fail("character rows run past the table");
      t.subs.push_back(s);
    }
  }
  if (t.dead && !walkList(b, size, t.dead, 8, 4, &t.deadCount)) return fail("dead keys run past the table");
  if (t.scan && !inside(size, t.scan, 2ull * t.maxVsc)) return fail("scan codes run past the table");
  if (!t.scan) t.maxVsc = 0;
  if (t.e0 && !walkList(b, size, t.e0, 4, 1, &t.e0Count)) return fail("E0 scan codes run past the table");
  if (t.e1 && !walkList(b, size, t.e1, 4, 1, &t.e1Count)) return fail("E1 scan codes run past the table");
  *v = std::move(t);
  return true;
}

// ------------------------------------------------------------ key-state map

using KeyMap = std::array<uint8_t, 32>;
using Locks = std::array<uint8_t, 3>;  // Num Lock, Caps Lock, Scroll Lock
KeyMap gKeys{};

bool keyDown(const KeyMap& m, uint8_t vk) { return m[vk >> 3] & (1u << (vk & 7)); }
void setKey(KeyMap& m, uint8_t vk, bool on) {
  if (on) m[vk >> 3] |= uint8_t(1u << (vk & 7));
  else m[vk >> 3] &= uint8_t(~(1u << (vk & 7)));
}

void keyMapDown(uint8_t vk, KeyMap& m, bool altGr, Locks* locks) {
  if (keyDown(m, vk)) return;  // a repeated make code
  if (locks) {
    if (vk == 0x14) (*locks)[1] ^= 0xFF;
    if (vk == 0x90) (*locks)[0] ^= 0xFF;
    if (vk == 0x91) (*locks)[2] ^= 0xFF;
  }
  if (vk == 0xA0 || vk == 0xA1) setKey(m, 0x10, true);
  if (vk == 0xA2 || vk == 0xA3) setKey(m, 0x11, true);
  if (vk == 0xA4 || vk == 0xA5) setKey(m, 0x12, true);
  if (vk == 0xA5 && altGr) setKey(m, 0x11, true);
  setKey(m, vk, true);
}

void keyMapUp(uint8_t vk, KeyMap& m, bool altGr) {
  setKey(m, vk, false);
  // The combined bit stays while the other key of the pair is down.
  if ((vk == 0xA0 || vk == 0xA1) && !keyDown(m, 0xA0) && !keyDown(m, 0xA1)) setKey(m, 0x10, false);
  if ((vk == 0xA2 || vk == 0xA3) && !keyDown(m, 0xA2) && !keyDown(m, 0xA3)) setKey(m, 0x11, false);
  if ((vk == 0xA4 || vk == 0xA5) && !keyDown(m, 0xA4) && !keyDown(m, 0xA5)) setKey(m, 0x12, false);
  if (vk == 0xA5 && altGr && !keyDown(m, 0xA2) && !keyDown(m, 0xA3)) setKey(m, 0x11, false);
}

// ------------------------------------------------------------ character lookup

uint8_t modBits(const KbdView& t, const KeyMap& m) {
  uint8_t bits = 0;
  for (uint32_t at = t.vkToBit; t.u8(at) != 0; at += 2)
    if (keyDown(m, t.u8(at))) bits |= t.u8(at + 1);
  return bits;
}

uint32_t modShift(const KbdView& t, uint8_t bits) {
  return bits <= t.maxModBits ? t.u8(t.shiftStates + bits) : kShiftInvalid;
}

struct Lookup {
  bool row = false;
  uint32_t column = kShiftInvalid;
  bool hasValue = false;
  uint16_t value = 0;
  bool hasNext = false;  // the row after the chosen one exists
  uint16_t next = 0;     // its cell in the column: a dead key's character
  uint8_t bits = 0;
};

Lookup lookupKey(const KbdView& t, uint8_t vk, const KeyMap& m, bool caps) {
  Lookup r;
  r.bits = modBits(t, m);
  for (const SubTable& s : t.subs)
    for (uint32_t i = 0; i < s.count; ++i) {
      uint32_t row = s.rows + i * s.cb;
      if (t.u8(row) != vk) continue;
      r.row = true;
      uint8_t attrs = t.u8(row + 1);
      uint8_t bits = r.bits;
      if (caps && (((attrs & kCapLok) && bits <= 1) || ((attrs & kCapLokAltGr) && (bits & 6) == 6))) bits ^= 1;
      uint32_t chosen = i;
      if (caps && bits <= 1 && (attrs & kSgCaps) && i + 1 < s.count) chosen = i + 1;
      r.bits = bits;
      r.column = modShift(t, bits);
      if (r.column != kShiftInvalid && r.column < s.n) {
        r.hasValue = true;
        r.value = t.u16(s.rows + chosen * s.cb + 2 + 2 * r.column);
        if (chosen + 1 < s.count) {
          r.hasNext = true;
          r.next = t.u16(s.rows + (chosen + 1) * s.cb + 2 + 2 * r.column);
        }
      }
      return r;
    }
  return r;
}

std::optional<uint16_t> controlLetter(const Lookup& l, uint8_t vk) {
  if (l.column != kShiftInvalid && (!l.hasValue || l.value == kWchNone) && (l.bits & ~1u) == 0x02 && vk >= 'A' &&
      vk <= 'Z')
    return uint16_t(vk & 0x1F);
  return std::nullopt;
}

std::optional<uint16_t> findDead(const KbdView& t, uint16_t dead, uint16_t base) {
  uint32_t want = uint32_t(dead) << 16 | base;
  for (uint32_t i = 0; i < t.deadCount; ++i)
    if (t.u32(t.dead + 8 * i) == want) return t.u16(t.dead + 8 * i + 4);
  return std::nullopt;
}

// ------------------------------------------------------------ caches and transfer

struct KbdEntry {
  uint32_t hkl = 0;
  std::vector<uint8_t> bytes;
  KbdView view;
  bool active = false;
};

std::list<KbdEntry> gCacheList;  // newest first
uint32_t gPending = 0;
std::set<uint32_t> gRequested;  // 0x89 sent, no table yet

struct Transfer {
  bool inProgress = false;
  uint32_t id = 0, hkl = 0;
  uint16_t size = 0;
  uint32_t last = 0, next = 0;
  std::vector<uint8_t> block;
  uint32_t pos = 0;
} gTransfer;

KbdEntry* findEntry(uint32_t hkl) {
  for (auto& e : gCacheList)
    if (e.hkl == hkl) return &e;
  return nullptr;
}

bool addToCache(uint32_t hkl, std::vector<uint8_t> bytes) {
  if (findEntry(hkl)) return false;
  gCacheList.push_front({});
  KbdEntry& e = gCacheList.front();
  e.hkl = hkl;
  e.bytes = std::move(bytes);
  if (!parseTable(e.bytes.data(), e.bytes.size(), &e.view, nullptr)) {
    gCacheList.pop_front();
    return false;
  }
  return true;
}

bool readTableFile(uint32_t hkl, std::vector<uint8_t>* out) {
  std::string name = ZLInternalMapHKLToCacheFileName(hkl);
  zl::File f;
  if (name.empty() || !f.openRead(ZL_cachePath(name))) return false;
  uint32_t sig = 0, ver = 0, size = 0;
  if (!f.read32(&sig) || sig != kZlSignature) {
    ZL_TRACE("Incorrect signature read, 0x%x", unsigned(sig));
    return false;
  }
  if (!f.read32(&ver) || ver != kZlVersion) {
    ZL_TRACE("Incorrect version read : 0x%x", unsigned(ver));
    return false;
  }
  if (!f.read32(&size) || size > 0xFFFF) return false;
  if (!f.readRest(out, size) || out->size() != size) {
    ZL_TRACE("Didn't read correct amount from file");
    return false;
  }
  return true;
}

void abandon() {
  if (gTransfer.inProgress) gRequested.erase(gTransfer.hkl);
  gTransfer = Transfer{};
}

// ------------------------------------------------------------ the active layout

struct Active {
  KbdEntry* entry = nullptr;
  uint32_t hkl = 0;
  uint8_t prefix = 0;
  bool pause = false;
  std::optional<Locks> locks;
} gActive;

struct DeadState {
  bool pending = false;
  uint16_t ch = 0;
  uint32_t owner = 0;
} gDead;

void freeKbd() {
  gActive.locks.reset();
  gActive.entry = nullptr;
  gActive.prefix = 0;
}

void syncLocks(bool caps, bool num, bool scroll) {
  if (!gActive.locks || !gActive.entry) return;
  bool altGr = gActive.entry->view.altGr();
  auto toggle = [&](int index, uint8_t vk, bool want) {
    if (((*gActive.locks)[index] != 0) != want) {
      keyMapDown(vk, gKeys, altGr, &*gActive.locks);
      keyMapUp(vk, gKeys, altGr);
    }
  };
  toggle(1, 0x14, caps);
  toggle(0, 0x90, num);
  toggle(2, 0x91, scroll);
}

constexpr std::pair<uint8_t, uint8_t> kNumpad[] = {{0x2D, 0x60}, {0x23, 0x61}, {0x28, 0x62}, {0x22, 0x63},
                                                   {0x25, 0x64}, {0x0C, 0x65}, {0x27, 0x66}, {0x24, 0x67},
                                                   {0x26, 0x68}, {0x21, 0x69}, {0x2E, 0x6E}};

uint8_t pairLookup(const KbdView& t, uint32_t at, uint32_t count, uint8_t sc) {
  for (uint32_t i = 0; i < count; ++i)
    if (t.u8(at + 4 * i) == sc) return t.u8(at + 4 * i + 2);
  return 0;
}

uint8_t scToVk(const KbdView& t, uint8_t prefix, uint8_t sc, const Locks& locks) {
  uint8_t vk = 0;
  if (prefix == 0xE1) {
    if (sc == 0x1D) {
      gActive.pause = true;
      return 0x13;
    }
    vk = pairLookup(t, t.e1, t.e1Count, sc);
  } else if (prefix == 0xE0) {
    if (sc == 0x2A || sc == 0x36) return 0;
    vk = pairLookup(t, t.e0, t.e0Count, sc);
  } else {
    if (sc == 0x45 && gActive.pause) {
      gActive.pause = false;
      return 0;
    }
    vk = sc < t.maxVsc ? uint8_t(t.u16(t.scan + 2 * sc)) : 0xFF;
    if (sc >= 0x47 && sc <= 0x53 && vk != 0x6D && locks[0])
      for (auto [from, to] : kNumpad)
        if (vk == from) {
          vk = to;
          break;
        }
  }
  return vk == 0xFF ? 0 : vk;
}

int32_t vkToUnicode(uint8_t vk, uint16_t* chars, const KbdView& t, uint32_t hkl, const Locks& locks) {
  if (gDead.owner != hkl) {
    gDead.owner = hkl;
    gDead.pending = false;
  }
  Lookup l = lookupKey(t, vk, gKeys, locks[1] != 0);
  if (!l.row) {
    ZL_TRACE("No Unicode value was found");
    return 0;
  }
  if (l.column == kShiftInvalid) return 0;
  if (l.hasValue && l.value == kWchDead) {
    if (!t.dead || !l.hasNext) return 0;
    gDead.pending = true;
    gDead.ch = l.next;
    return -1;
  }
  if (!l.hasValue || l.value == kWchNone) {
    if (auto c = controlLetter(l, vk)) {
      chars[0] = *c;
      return 1;
    }
    return 0;
  }
  if (!gDead.pending) {
    chars[0] = l.value;
    return 1;
  }
  gDead.pending = false;
  if (!t.dead) return 0;
  if (auto c = findDead(t, gDead.ch, l.value)) {
    chars[0] = *c;
    return 1;
  }
  chars[0] = gDead.ch;
  chars[1] = l.value;
  return 2;
}

}  // namespace

bool ZL_checkKbdTable(const uint8_t* block, size_t size, std::string* why) {
  KbdView v;
  return parseTable(block, size, &v, why);
}

std::string ZLInternalMapHKLToCacheFileName(uint32_t hkl) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X.zlk", unsigned(hkl));
  return name;
}

int32_t ZLInternalWriteKbdTableToCacheFile(uint32_t hkl, const uint8_t* block, size_t size) {
  if (!block) return 0;
  std::string name = ZLInternalMapHKLToCacheFileName(hkl);
  if (name.empty()) return -2;
  zl::File f;
  if (!f.openWrite(ZL_cachePath(name))) return -1;
  bool ok = zl::writeCommonHeader(f) && f.write32(uint32_t(size)) && f.write(block, uint32_t(size));
  f.close();
  if (!ok) File_delete(ZL_cachePath(name).c_str());
  return ok ? 1 : 0;
}

bool ZLInternalAddKbdTableToMemoryCache(uint32_t hkl, const uint8_t* block, size_t size) {
  if (!block) return false;
  return addToCache(hkl, std::vector<uint8_t>(block, block + size));
}

uint8_t ZLKbdProcessPacket(const uint8_t* p, uint16_t length, uint8_t type) {
  if (type == 0x8A) {
    uint16_t count = length >= 12 ? base::loadLe16(p + 10) : 0;
    abandon();
    if (!p || length < 12 || count == 0) {
      ZL_TRACE("Invalid header packet");
      return 0;
    }
    gTransfer.id = base::loadLe32(p);
    gTransfer.hkl = base::loadLe32(p + 4);
    gTransfer.size = base::loadLe16(p + 8);
    gTransfer.last = count - 1u;
    gTransfer.block.assign(gTransfer.size, 0);
    gTransfer.inProgress = true;
    return 1;
  }
  if (type != 0x8B) return gTransfer.inProgress;
  if (!gTransfer.inProgress) {
    abandon();
    return 0;
  }
  if (!p || length < 14) {
    abandon();
    return 0;
  }
  uint32_t seq = base::loadLe32(p), id = base::loadLe32(p + 4), n = base::loadLe32(p + 8);
  uint16_t at = base::loadLe16(p + 12);
  if (seq != gTransfer.next || id != gTransfer.id) {
    abandon();
    return 0;
  }
  // The bytes must lie inside this payload and inside the announced table.
  if (uint64_t(at) + n > length || uint64_t(gTransfer.pos) + n > gTransfer.size) {
    ZL_TRACE("Layout data of %u bytes runs past its packet or the table, transfer abandoned", unsigned(n));
    abandon();
    return 0;
  }
  std::memcpy(gTransfer.block.data() + gTransfer.pos, p + at, n);
  gTransfer.pos += n;
  if (seq < gTransfer.last) {
    ++gTransfer.next;
    return 1;
  }
  uint32_t hkl = gTransfer.hkl;
  std::vector<uint8_t> block = std::move(gTransfer.block);
  bool whole = gTransfer.pos == gTransfer.size;
  abandon();
  gRequested.erase(hkl);
  std::string why;
  if (!whole || !ZL_checkKbdTable(block.data(), block.size(), &why)) {
    ZL_TRACE("Layout 0x%x refused: %s", unsigned(hkl), whole ? why.c_str() : "short of its announced size");
    return 0;
  }
  if (ZLInternalWriteKbdTableToCacheFile(hkl, block.data(), block.size()) != 1)
    ZL_TRACE("Error writing table to disk cache");
  if (addToCache(hkl, std::move(block))) ZL_TRACE("Added table to memory cache");
  else ZL_TRACE("Error adding table to memory cache!");
  return 0;
}

uint32_t ZLGetKbdLayoutHandle(uint32_t hkl, uint32_t* flags) {
  if (!flags || !ZL_isInitialised()) {
    ZL_TRACE("Font / kbd system not ready or pFlags == NULL in ZlGetKbdLayoutHandle");
    return 0;
  }
  uint32_t asked = *flags;
  *flags = 0;
  if (KbdEntry* e = findEntry(hkl)) {
    *flags = e->view.localeFlags;
    return hkl;
  }
  std::vector<uint8_t> bytes;
  if (readTableFile(hkl, &bytes) && ZL_checkKbdTable(bytes.data(), bytes.size())) {
    if (addToCache(hkl, std::move(bytes))) {
      *flags = findEntry(hkl)->view.localeFlags;
      return hkl;
    }
    gPending = 2;
    return 0;
  }
  // One request per layout until the host has answered it.
  if ((asked & 1) && !gRequested.count(hkl)) {
    uint8_t p[4];
    base::storeLe32(p, hkl);
    if (ZL_sendPacket(0x89, p, 4)) gRequested.insert(hkl);
  }
  gPending = 1;
  return 0;
}

int32_t ZLUnloadKbdLayout(uint32_t hkl) {
  for (auto it = gCacheList.begin(); it != gCacheList.end(); ++it)
    if (it->hkl == hkl) {
      if (gActive.entry == &*it) freeKbd();
      gCacheList.erase(it);
      return 1;
    }
  return 0;
}

uint32_t ZLTakeKbdPendingValue() {
  uint32_t v = gPending;
  gPending = 0;
  return v;
}

int32_t ZLSetActiveKbdLayout(uint32_t hkl, bool caps, bool num, bool scroll) {
  KbdEntry* e = findEntry(hkl);
  if (!e) return 0;
  if (e->active && gActive.entry == e) {
    ZL_TRACE("Resetting key state, CAPS = %d, NUMLOCK = %d, SCROLL = %d", int(caps), int(num), int(scroll));
    syncLocks(caps, num, scroll);
    return 2;
  }
  if (gActive.entry) {
    gActive.entry->active = false;
    freeKbd();
  }
  gKeys.fill(0);
  gActive.locks = Locks{uint8_t(num ? 0xFF : 0), uint8_t(caps ? 0xFF : 0), uint8_t(scroll ? 0xFF : 0)};
  gActive.entry = e;
  gActive.hkl = hkl;
  gActive.prefix = 0;
  e->active = true;
  return 1;
}

int32_t ZLConvertScanCodeToUnicode(uint8_t sc, uint8_t* vkOut, uint16_t* chars, uint32_t* downOut) {
  if (!gActive.entry || !gActive.locks) {
    ZL_TRACE("No keyboard table loaded");
    return -4;
  }
  const KbdView& t = gActive.entry->view;
  Locks& locks = *gActive.locks;
  if (sc == 0xE0 || sc == 0xE1) {
    gActive.prefix = sc;
    return -3;
  }
  bool down = !(sc & 0x80);
  if (downOut) *downOut = down;
  uint8_t prefix = gActive.prefix;
  gActive.prefix = 0;
  uint8_t vk = scToVk(t, prefix, sc & 0x7F, locks);
  if (!vk) return -2;
  if (vkOut) *vkOut = vk;
  bool lock = vk == 0x14 || vk == 0x90 || vk == 0x91;
  if (!down) {
    keyMapUp(vk, gKeys, t.altGr());
    return lock ? -5 : 0;
  }
  keyMapDown(vk, gKeys, t.altGr(), &locks);
  if (lock) return -5;
  uint16_t out[2] = {};
  int32_t rc = vkToUnicode(vk, out, t, gActive.hkl, locks);
  if (chars && rc >= 1) chars[0] = out[0];
  if (chars && rc == 2) chars[1] = out[1];
  return rc;
}

uint32_t ZLIsVirtualKeyDown(uint8_t vk) { return keyDown(gKeys, vk) ? 1u << (vk & 7) : 0; }

void ZL_resetKeyboard() {
  abandon();
  gCacheList.clear();
  gActive = Active{};
  gDead = DeadState{};
  gKeys.fill(0);
  gPending = 0;
  gRequested.clear();
}

// ------------------------------------------------------------ conversion engine

namespace {

struct Slot {
  uint32_t id = 0;
  std::vector<uint8_t> bytes;
  KbdView view;
  bool loaded() const { return !bytes.empty(); }
};

struct Uce {
  bool initialised = false, tables = false, conversion = false;
  Slot source, target;
  Locks locks{};
  DeadState dead;
} gUce;

constexpr uint8_t kSpecial[71] = {
    0x1B, 0x08, 0x09, 0x0D, 0x11, 0xA0, 0xA1, 0x2A, 0xA4, 0x20, 0x14, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x91, 0x24, 0x26, 0x21, 0x25, 0xFF, 0x27, 0x23, 0x28, 0x22, 0x2D, 0x2D, 0x2B, 0x2E, 0x7A,
    0x7B, 0x90, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x0D, 0x11, 0x2F, 0xA5,
    0x2D, 0x24, 0x21, 0x2E, 0x23, 0x22, 0x26, 0x25, 0x28, 0x27, 0xFF, 0xFF, 0xFF, 0x13, 0xFF, 0x2C, 0xFF};

int32_t loadSlot(Slot& slot, uint32_t id, uint32_t flags) {
  if (!gUce.tables) {
    ZL_TRACE("Engine is not ready");
    return 1;
  }
  std::vector<uint8_t> bytes;
  KbdView view;
  if (!readTableFile(id, &bytes) || !parseTable(bytes.data(), bytes.size(), &view, nullptr)) {
    ZL_TRACE("Error %d loading table with id 0x%x", 0, unsigned(id));
    if (flags & 2) {
      uint8_t p[4];
      base::storeLe32(p, id);
      ZL_sendPacket(0x89, p, 4);
    }
    return 3;
  }
  if (flags & 1) return 0;
  slot.bytes = std::move(bytes);
  parseTable(slot.bytes.data(), slot.bytes.size(), &slot.view, nullptr);
  slot.id = id;
  return 0;
}

int32_t vkFromUnicode(uint16_t ch, uint8_t* vk, const KbdView& t) {
  for (const SubTable& s : t.subs) {
    if (s.count == 0) continue;
    for (uint32_t i = 0; i < s.count; ++i) {
      uint32_t row = s.rows + i * s.cb;
      for (uint32_t c = 0; c < s.n; ++c) {
        if (t.u16(row + 2 + 2 * c) != ch) continue;
        uint8_t v = t.u8(row);
        if (v == 0xFF) {
          if (i == 0) {
            ZL_TRACE("Found unexpected vk == 0xff at index %d", 0);
            return 5;
          }
          v = t.u8(row - s.cb);
        }
        *vk = v;
        return 0;
      }
    }
  }
  return 3;
}

int32_t scFromVk(uint8_t vk, uint8_t* sc, const KbdView& t) {
  for (uint32_t s = 0; s < t.maxVsc; ++s)
    if (uint8_t(t.u16(t.scan + 2 * s)) == vk) {
      *sc = uint8_t(s);
      return 0;
    }
  return 3;
}

int32_t vkFromSc(uint8_t sc, uint8_t* vk, const KbdView& t) {
  if (sc >= t.maxVsc) {
    ZL_TRACE("Scancode 0x%x is outside range supported by table", unsigned(sc));
    return 3;
  }
  uint8_t v = uint8_t(t.u16(t.scan + 2 * sc));
  if (v == 0xFF) return 3;
  *vk = v;
  return 0;
}

int32_t unicodeFromVk(uint8_t vk, uint16_t* chars, uint32_t* count, const KbdView& t, uint32_t id) {
  if (gUce.dead.owner != id) {
    gUce.dead.owner = id;
    gUce.dead.pending = false;
  }
  Lookup l = lookupKey(t, vk, gKeys, gUce.locks[1] != 0);
  if (!l.row || (l.column != kShiftInvalid && (!l.hasValue || l.value == kWchNone))) {
    if (auto c = controlLetter(l, vk)) {
      chars[0] = *c;
      *count = 1;
      return 0;
    }
    return 3;
  }
  if (l.column == kShiftInvalid) {
    ZL_TRACE("%d is an invalid shift state for this table", int(l.column));
    return 5;
  }
  if (l.value == kWchDead) {
    if (!l.hasNext) return 5;
    gUce.dead.pending = true;
    gUce.dead.ch = l.next;
    return 9;
  }
  if (!gUce.dead.pending) {
    chars[0] = l.value;
    *count = 1;
    return 0;
  }
  if (!t.dead) {
    ZL_TRACE("Dead key table is NULL");
    return 5;
  }
  gUce.dead.pending = false;
  if (auto c = findDead(t, gUce.dead.ch, l.value)) {
    chars[0] = *c;
    *count = 1;
  } else {
    chars[0] = gUce.dead.ch;
    chars[1] = l.value;
    *count = 2;
  }
  return 0;
}

}  // namespace

int32_t UCE_Initialise() {
  gUce.source = Slot{};
  gUce.target = Slot{};
  gUce.tables = true;
  gUce.initialised = true;
  return 0;
}

int32_t UCE_Finalise() {
  if (!gUce.initialised) {
    ZL_TRACE("Engine is not initialised");
    return 5;
  }
  gUce = Uce{};
  return 0;
}

int32_t UCE_InitialiseConversion() {
  gKeys.fill(0);
  gUce.locks.fill(0);
  gUce.conversion = true;
  return 1;
}

void UCE_FinaliseConversion() { gUce.conversion = false; }

int32_t UCE_SetStickyKeyState(bool caps, bool num, bool scroll) {
  if (!gUce.conversion) {
    ZL_TRACE("Engine not yet initialised");
    return 1;
  }
  gUce.locks = {uint8_t(num ? 0xFF : 0), uint8_t(caps ? 0xFF : 0), uint8_t(scroll ? 0xFF : 0)};
  return 0;
}

int32_t UCE_LoadSourceKeyboardLayout(uint32_t id, uint32_t flags) { return loadSlot(gUce.source, id, flags); }

int32_t UCE_LoadTargetKeyboardLayout(uint32_t id, uint32_t flags, uint32_t* localeFlags) {
  int32_t rc = loadSlot(gUce.target, id, flags);
  if (rc == 0 && localeFlags && gUce.target.loaded()) *localeFlags = gUce.target.view.localeFlags;
  return rc;
}

int32_t UCE_UnloadSourceKeyboardLayout() {
  if (!gUce.tables) return 1;
  if (!gUce.source.loaded()) return 2;
  gUce.source = Slot{};
  return 0;
}

int32_t UCE_UnloadTargetKeyboardLayout() {
  if (!gUce.tables) return 1;
  if (!gUce.target.loaded()) return 2;
  gUce.target = Slot{};
  return 0;
}

int32_t UCE_ConvertSrcUnicodeToTargetUnicode(const UceKey* src, UceKey* dst, uint32_t* written) {
  if (!src || !dst || !written) return 2;
  *written = 0;
  if (!gUce.source.loaded()) return 6;
  if (!gUce.target.loaded()) return 7;
  const KbdView& s = gUce.source.view;
  const KbdView& t = gUce.target.view;
  bool released = src->flags & 1;
  if (src->flags & 2) {
    if (src->value >= 71) {
      ZL_TRACE("Special Unicode char 0x%d is outside table", int(src->value));
      return 5;
    }
    uint8_t vk = kSpecial[src->value];
    if (released) keyMapUp(vk, gKeys, t.altGr());
    else keyMapDown(vk, gKeys, t.altGr(), &gUce.locks);
    dst[0] = *src;
    *written = 1;
    return 0;
  }
  uint8_t vk = 0, sc = 0, tvk = 0;
  if (vkFromUnicode(src->value, &vk, s) != 0) return 5;
  if (released) {
    keyMapUp(vk, gKeys, t.altGr());
    dst[0] = *src;
    *written = 1;
    return 0;
  }
  keyMapDown(vk, gKeys, t.altGr(), &gUce.locks);
  uint16_t chars[2] = {};
  uint32_t count = 0;
  if (scFromVk(vk, &sc, s) != 0 || vkFromSc(sc, &tvk, t) != 0 ||
      unicodeFromVk(tvk, chars, &count, t, gUce.target.id) != 0)
    return 5;
  for (uint32_t i = 0; i < count; ++i) dst[i] = {0, chars[i]};
  *written = count;
  return 0;
}
