/*
 * Tests the persistent disk cache: file names that encode key, data and flags, object files with a
 * header and a digest, pruning by age, and the key reports sent to the server. Most tests open a
 * cache in a temporary folder, write through it, then look at the files from outside or reopen it
 * as a later session would. A Python checker decodes names, digests and messages separately, so a
 * mistake shared by the writer and the reader still shows. Time comes from a manual clock, and a
 * fake channel collects the messages.
 */
#include "channels/tenvex/diskcache/disk_cache.h"

#include "channels/tenvex/diskcache/disk_cache_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <set>
#include <sstream>

#include "platform/clock.h"
#include "platform/host_paths.h"
#include "support/peer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the server connection. The generation ends up in the low five bits of the flags in
// file names, and messages are copied because the tests look at them after the call has returned.
class FakeChannel : public TwDiskCacheChannel {
 public:
  uint32_t generation = 3;
  std::vector<std::vector<uint8_t>> sent;
  uint32_t diskGeneration() override { return generation; }
  int32_t sendToServer(const uint8_t* p, uint32_t n) override {
    sent.emplace_back(p, p + n);
    return 0;
  }
};

// Decodes names, headers, digests and key messages on its own.
constexpr const char* kChecker = R"PY(
import sys, os, hashlib, struct
def val(c):
    c = c.upper()
    if '0' <= c <= '9': return ord(c) - 48
    if 'A' <= c <= 'V': return ord(c) - 55
    raise ValueError(c)
d = sys.argv[1]
out = []
for name in sorted(os.listdir(d), key=str.upper):
    if len(name) != 12 or name[8] != '.':
        out.append(name + " foreign"); continue
    v = [val(c) for c in name[:8]]; e = [val(c) for c in name[9:]]
    key = sum(v[i] << (5 * i) for i in range(6)) | ((v[6] & 3) << 30)
    data = (v[6] >> 2) | (v[7] << 3)
    flags = (e[1] << 5) | e[2]
    kind = {10: 'cookie', 11: 'object', 13: 'kindD'}[e[0]]
    b = open(os.path.join(d, name), 'rb').read()
    if kind == 'cookie':
        out.append("%s cookie key=%08x data=%02x flags=%03x size=%d" % (name, key, data, flags, len(b))); continue
    length, c1, c2 = struct.unpack('<III', b[:12])
    body = b[12:12 + length]; digest = b[12 + length:]
    ok = len(body) == length and digest == hashlib.sha256(b[:12 + length]).digest() and (length ^ c1 ^ c2) == key
    out.append("%s object key=%08x flags=%03x length=%d crc1=%08x crc2=%08x sha=%s" %
               (name, key, flags, length, c1, c2, 'ok' if ok else 'bad'))
if len(sys.argv) > 2:
    m = open(sys.argv[2], 'rb').read()
    assert m[0] == 0x11
    counts = struct.unpack('<HHHH', m[1:9]); p = 9; lists = []
    for i, n in enumerate(counts):
        items = []
        for _ in range(n):
            k = struct.unpack('<I', m[p:p + 4])[0]
            if i < 2: items.append("%08x" % k); p += 4
            else: items.append("%08x/%02x" % (k, m[p + 4])); p += 5
        lists.append(",".join(sorted(items)))
    assert p == len(m), "message length"
    out.append("message new=[%s] deleted=[%s] newcookies=[%s] deletedcookies=[%s]" % tuple(lists))
print("\n".join(out))
)PY";

class DiskCacheTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The clock is installed before a test opens its cache and taken out in TearDown, because it
    // is a member and ends with the fixture.
    platform::setClock(&clock);
  }
  void TearDown() override {
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }

  // The cache gets a pointer to the fixture's channel, so several caches, or successive sessions,
  // report into the same list of messages.
  std::unique_ptr<TwDiskCache> openCache(uint32_t limit = 1 << 20, const std::string& host = "host.example") {
    TwDiskCacheSettings s;
    s.persistentCacheSize = limit;
    s.hostIdentity = host;
    return TwDiskCache::open(s, &channel);
  }

  // Runs the checker over a directory (and a key message when given).
  std::string check(const fs::path& dir, const std::vector<uint8_t>* message = nullptr) {
    EXPECT_FALSE(testsupport::findProgram("python3").empty()) << "python3 is not installed (scripts/install-deps)";
    const fs::path script = tmp.write("checker.py", kChecker);
    std::string cmd = "/usr/bin/python3 " + script.string() + " '" + dir.string() + "'";
    // Without a message the script just lists the directory; the second argument makes it decode a
    // key report as well.
    if (message) {
      std::string bytes(message->begin(), message->end());
      cmd += " '" + tmp.write("message.bin", bytes).string() + "'";
    }
    // Error output is merged in, so a Python traceback appears in the failure text when the exit
    // status is not zero.
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    EXPECT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = p ? pclose(p) : -1;
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  // Eight characters, a dot, three characters and the final NUL make the 13 bytes.
  static std::string name(uint32_t key, uint8_t data, uint16_t flags, uint8_t state) {
    char n[13];
    EncodeFilename(key, data, flags, state, n);
    return n;
  }
  // Builds the line the checker prints for an intact object. The key is not stored separately: it
  // is the length and both crcs combined by XOR, as in the file's name.
  static std::string objectLine(uint32_t length, uint32_t crc1, uint32_t crc2, uint16_t flags) {
    char line[200];
    uint32_t key = length ^ crc1 ^ crc2;
    std::snprintf(line, sizeof line, "%s object key=%08x flags=%03x length=%u crc1=%08x crc2=%08x sha=ok\n",
                  name(key, 0, flags, 0).c_str(), key, flags & 0x3FF, length, crc1, crc2);
    return line;
  }
  // Seed 1 gives 1, 8, 15 and so on, modulo 256. As 7 is odd, values repeat only after 256 bytes,
  // so shifted data does not compare equal.
  static std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
  }

  platform::ManualClock clock;
  FakeChannel channel;
};

TEST(DiskCacheNames, EncodeAndDecode) {
  char n[13];
  // Names are base-32 digits, lowest first: 0x12345678 ends in the five bits 24, which is O,
  // followed by 19, which is J. In the extension B marks an object, and VV holds the ten flag bits
  // 0x3FF.
  EncodeFilename(0x12345678, 0, 0x03FF, 0, n);
  EXPECT_STREQ(n, "OJL83900.BVV");
  // The rejected names break one rule apiece: the dot, the kind letter, a digit beyond V in the
  // extension or in the name, and the position of the dot.
  struct Case {
    const char* name;
    bool ok;
    uint32_t key;
    uint8_t data;
    uint16_t flags;
    uint8_t state;
  } cases[] = {
      {"OJL83900.BVV", true, 0x12345678, 0, 0x3FF, 0},
      {"ojl83900.bvv", true, 0x12345678, 0, 0x3FF, 0},
      {"VVVVVVVV.A00", true, 0xFFFFFFFF, 0xFF, 0, kTwDiskCookie},
      {"00000000.D1F", true, 0, 0, 0x2F, kTwDiskKindD},
      {"OJL83900_BVV", false},
      {"OJL83900.CVV", false},  // kind 12
      {"OJL83900.BVW", false},
      {"OJW83900.BVV", false},
      {"OJL8390.BVVX", false},
  };
  for (const auto& c : cases) {
    uint32_t key = 0;
    uint8_t data = 0, state = 0;
    uint16_t flags = 0;
    ASSERT_EQ(DecodeFilename(c.name, &key, &data, &flags, &state), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(key, c.key) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
    // Encoding gives capitals, so the lower-case row returns in another case; hence the comparison
    // that ignores case.
    EncodeFilename(key, data, flags, state, n);
    EXPECT_STRCASEEQ(n, c.name);
  }
  // Every data byte survives.
  for (int x = 0; x < 256; ++x) {
    // The key has its top two bits set because they share the seventh character with the low three
    // bits of the data. For data 0x5A that character is 2 * 4 + 3 = 11, or B, and the eighth is
    // 0x5A >> 3 = 11, also B.
    EncodeFilename(0xC0000001u, uint8_t(x), 0x155, kTwDiskCookie, n);
    uint32_t key;
    uint8_t data, state;
    uint16_t flags;
    ASSERT_TRUE(DecodeFilename(n, &key, &data, &flags, &state));
    EXPECT_EQ(data, x);
    EXPECT_EQ(key, 0xC0000001u);
  }
}

TEST_F(DiskCacheTest, WriteReadRescanAndKeyReportCycle) {
  auto db = openCache();
  ASSERT_TRUE(db);
  const fs::path dir = db->directory();
  EXPECT_EQ(dir, fs::canonical(platform::HostPaths::caches()) / "Cache" / "host.example");

  const auto a = pattern(100, 1);
  // The 16 bytes in front give the cache room to put the 12-byte header directly before the data.
  // They belong to the caller, so the check below wants them unchanged afterwards.
  std::vector<uint8_t> block(16, 0xEE);
  const auto b = pattern(3000, 9);
  block.insert(block.end(), b.begin(), b.end());
  ASSERT_EQ(db->WriteDiskObjectFile(100, 0x11111111, 0x22222222, a.data(), 0), 0);  // header written apart
  ASSERT_EQ(db->WriteDiskObjectFile(3000, 0xAAAA0000, 0x0000BBBB, block.data() + 16, 16), 0);  // in place
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 16), std::vector<uint8_t>(16, 0xEE));
  ASSERT_EQ(db->WriteCookieFile(0x12345678, 0x5A), 0);

  // 3 + 31 * 32 is 0x3E3, the flags the checker has to find in the names of all three files.
  const uint16_t flags = 3 | (31 << 5);  // generation 3, rewrite counter 31
  std::string cookieLine = name(0x12345678, 0x5A, flags, kTwDiskCookie) +
                           " cookie key=12345678 data=5a flags=3e3 size=0\n";
  std::set<std::string> expected = {objectLine(100, 0x11111111, 0x22222222, flags),
                                    objectLine(3000, 0xAAAA0000, 0x0000BBBB, flags), cookieLine};
  auto linesOf = [](const std::string& s) {
    std::set<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.insert(l + "\n");
    return lines;
  };
  EXPECT_EQ(linesOf(check(dir)), expected);
  // A file takes 12 bytes of header and 32 of digest on top of its data. Sizes are counted in
  // units of 2048, so 144 bytes count as 2048 and 3044 as 4096; the empty cookie file adds
  // nothing.
  EXPECT_EQ(db->totalSize(), TwDiskRound(100 + 44) + TwDiskRound(3000 + 44));

  // Read back; another object under the same key is not this one.
  EXPECT_EQ(db->ReadDiskObjectFile(100, 0x11111111, 0x22222222), a);
  EXPECT_EQ(db->ReadDiskObjectFile(3000, 0xAAAA0000, 0x0000BBBB), b);
  // Flipping the lowest bit in both crcs cancels out in the XOR, so the name matches and only the
  // header tells the objects apart. That is a miss, not damage: the file must stay.
  EXPECT_FALSE(db->ReadDiskObjectFile(100, 0x11111110, 0x22222223));  // same key, other crcs
  EXPECT_FALSE(db->ReadDiskObjectFile(7, 0, 0));
  EXPECT_EQ(db->entryCount(), 3u);

  // The same object twice in one session: nothing happens the second time.
  const fs::path fileA = dir / name(100 ^ 0x11111111 ^ 0x22222222, 0, flags, 0);
  // The second write offers different bytes, so both the unchanged time and the old content show
  // that it was ignored.
  const auto before = fs::last_write_time(fileA);
  EXPECT_EQ(db->WriteDiskObjectFile(100, 0x11111111, 0x22222222, b.data(), 0), 0);
  EXPECT_EQ(fs::last_write_time(fileA), before);
  EXPECT_EQ(db->ReadDiskObjectFile(100, 0x11111111, 0x22222222), a);

  // Written by this client: nothing new to report; one pass, one empty message.
  ASSERT_TRUE(db->SendMoreCacheKeysIfDue());
  ASSERT_EQ(channel.sent.size(), 1u);
  // The message is 0x11 followed by four 16-bit counts, here zero: new objects, deleted objects,
  // new cookies, deleted cookies.
  EXPECT_EQ(channel.sent[0], std::vector<uint8_t>({0x11, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(db->reportProgress(), kTwDiskFirstOrderLists);
  EXPECT_FALSE(db->SendMoreCacheKeysIfDue());
  // The first cache is closed before the second opens, so the new session knows just what it finds
  // on disk.
  db.reset();

  // Next session: every file is found and reported as new.
  channel.sent.clear();
  db = openCache();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->entryCount(), 3u);
  EXPECT_EQ(db->totalSize(), TwDiskRound(144) + TwDiskRound(3044));
  ASSERT_TRUE(db->SendMoreCacheKeysIfDue());
  ASSERT_EQ(channel.sent.size(), 1u);
  char keys[100];
  // The checker sorts keys as hex text. With eight padded digits that equals numeric order, so min
  // and max give the expected sequence: 33333357, then aaaab003.
  std::snprintf(keys, sizeof keys, "message new=[%08x,%08x] deleted=[] newcookies=[12345678/5a] deletedcookies=[]",
                std::min(100u ^ 0x33333333u, 3000u ^ 0xAAAABBBBu), std::max(100u ^ 0x33333333u, 3000u ^ 0xAAAABBBBu));
  std::string out = check(dir, &channel.sent[0]);
  EXPECT_NE(out.find(keys), std::string::npos) << out;
  EXPECT_EQ(db->ReadDiskObjectFile(3000, 0xAAAA0000, 0x0000BBBB), b);

  // A file removed behind our back is reported deleted after the next scan.
  fs::remove(dir / name(3000 ^ 0xAAAABBBBu, 0, flags, 0));
  fs::remove(dir / name(0x12345678, 0x5A, flags, kTwDiskCookie));
  ASSERT_EQ(db->ReadTw2DiskCacheDirectory(true), 0);
  EXPECT_EQ(db->PruneTw2DiskCache(), 0);  // far below the limit; restarts the report
  EXPECT_EQ(db->reportProgress(), 0u);
  channel.sent.clear();
  EXPECT_FALSE(db->SendMoreCacheKeysIfDue());  // within a second of the last report
  // The wait is measured from the previous report: 999 ms is too early, and one more millisecond
  // makes it exactly 1000 and due.
  clock.advanceMs(999);
  EXPECT_FALSE(db->SendMoreCacheKeysIfDue());
  clock.advanceMs(1);
  ASSERT_TRUE(db->SendMoreCacheKeysIfDue());
  ASSERT_EQ(channel.sent.size(), 1u);
  std::snprintf(keys, sizeof keys, "message new=[] deleted=[%08x] newcookies=[] deletedcookies=[12345678/5a]",
                3000u ^ 0xAAAABBBBu);
  out = check(dir, &channel.sent[0]);
  EXPECT_NE(out.find(keys), std::string::npos) << out;
  EXPECT_EQ(db->entryCount(), 1u);
  EXPECT_FALSE(db->ReadDiskObjectFile(3000, 0xAAAA0000, 0x0000BBBB));
}

// Inverts one byte in place, so the length stays the same and the change cannot cancel out.
void flip(const fs::path& p, std::streamoff offset) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.get(c);
  // A file stream needs a new position between reading and writing, and the read has also moved it
  // one byte on.
  f.seekp(offset);
  f.put(char(~c));
}

TEST_F(DiskCacheTest, DamagedFilesAreDetectedAndDropped) {
  auto db = openCache();
  ASSERT_TRUE(db);
  const auto bytes = pattern(500, 3);
  // With 500 bytes of data the file is 544 long: header at 0, data at 12, digest at 512. Offset
  // 262 is in the data, 543 is the last digest byte, and 5 lies in the first crc. Truncated and
  // extended files must fail as well.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"flipped data byte", [](const fs::path& p) { flip(p, 12 + 250); }},
      {"flipped digest byte", [](const fs::path& p) { flip(p, 12 + 500 + 31); }},
      {"flipped header byte", [](const fs::path& p) { flip(p, 5); }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 12 + 400); }},
      {"extended", [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << "junk"; }},
      {"header only", [](const fs::path& p) { fs::resize_file(p, 5); }},
  };
  uint32_t crc = 1;
  for (const auto& c : cases) {
    // A new crc gives another key per round, so one case cannot hit the entry left by the one
    // before.
    ++crc;
    ASSERT_EQ(db->WriteDiskObjectFile(500, crc, 0x5000, bytes.data(), 0), 0) << c.what;
    const TwDiskEntry* e = db->find(500 ^ crc ^ 0x5000, false);
    ASSERT_NE(e, nullptr);
    const fs::path p = db->pathOf(*e);
    // Reading the file intact first makes sure that the later failure comes from the damage.
    ASSERT_EQ(db->ReadDiskObjectFile(500, crc, 0x5000), bytes) << c.what;
    c.damage(p);
    const uint32_t total = db->totalSize();
    EXPECT_FALSE(db->ReadDiskObjectFile(500, crc, 0x5000)) << c.what;
    EXPECT_FALSE(fs::exists(p)) << c.what;
    EXPECT_EQ(db->totalSize(), total - TwDiskRound(544)) << c.what;
    // The file is gone but its entry stays, marked as deleted, because the server still has to be
    // told.
    e = db->find(500 ^ crc ^ 0x5000, false);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->state & kTwDiskDeleted) << c.what;
    // It can be written again and then reads fine.
    ASSERT_EQ(db->WriteDiskObjectFile(500, crc, 0x5000, bytes.data(), 0), 0);
    EXPECT_EQ(db->ReadDiskObjectFile(500, crc, 0x5000), bytes) << c.what;
    // Removing the file and scanning again clears the way for the next case.
    fs::remove(db->pathOf(*db->find(500 ^ crc ^ 0x5000, false)));
    ASSERT_EQ(db->ReadTw2DiskCacheDirectory(true), 0);
  }

  // A dropped file is reported as deleted.
  ASSERT_EQ(db->WriteDiskObjectFile(500, 0x77, 0x5000, bytes.data(), 0), 0);
  ASSERT_EQ(db->ReadTw2DiskCacheDirectory(true), 0);
  db->PruneTw2DiskCache();
  // SendMoreCacheKeys does not wait for the one-second interval, so the clock can stand still.
  // This pass is over before the file is damaged; the message examined below belongs to the next
  // one.
  db->SendMoreCacheKeys();
  const fs::path p = db->pathOf(*db->find(500 ^ 0x77 ^ 0x5000, false));
  fs::resize_file(p, 100);
  EXPECT_FALSE(db->ReadDiskObjectFile(500, 0x77, 0x5000));
  db->PruneTw2DiskCache();
  channel.sent.clear();
  db->SendMoreCacheKeys();
  ASSERT_EQ(channel.sent.size(), 1u);
  // The second count, deleted objects, is 1. The key follows with its lowest byte first: 500 ^
  // 0x77 ^ 0x5000 is 0x5183, so the bytes are 83 51 00 00.
  std::vector<uint8_t> expected = {0x11, 0, 0, 1, 0, 0, 0, 0, 0};
  uint32_t key = 500 ^ 0x77 ^ 0x5000;
  for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(key >> (8 * i)));
  EXPECT_EQ(channel.sent[0], expected);
}

TEST_F(DiskCacheTest, CacheFolderStaysUnderCachesAndPerHost) {
  const fs::path caches = fs::canonical(platform::HostPaths::caches());
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(caches);
  // The link lies inside the caches folder but leads out of it, so comparing path text would not
  // be enough to notice the escape.
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (caches / "link").c_str()), 0);
  // A refused setting is no error: the default folder Cache is used and the reason is returned.
  // "a/../.." counts as an escape because, after a is cancelled, one step up remains.
  struct Case {
    std::string setting;
    fs::path expected;  // relative to Caches
    bool refused;
  } cases[] = {
      {"Cache", "Cache", false},
      {"", "", false},
      {"tenvex/disk", "tenvex/disk", false},
      {"/tmp/evil", "Cache", true},
      {"../../evil", "Cache", true},
      {"a/../..", "Cache", true},
      {"link", "Cache", true},
      {"link/deeper", "Cache", true},
  };
  for (const auto& c : cases) {
    TwDiskCacheSettings s;
    s.persistentCachePath = c.setting;
    s.hostIdentity = "h1";
    std::string why;
    auto dir = TwDiskCacheDirectory(s, &why);
    ASSERT_TRUE(dir) << c.setting;
    EXPECT_EQ(*dir, (caches / c.expected / "h1").lexically_normal()) << c.setting;
    EXPECT_EQ(why.empty(), !c.refused) << c.setting << ": " << why;
  }
  // Not even a folder may have been created through the link.
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));

  struct HostCase {
    std::string identity;
    std::string folder;
  } hosts[] = {
      {"Farm.Example.COM", "farm.example.com"},
      {"10.0.0.1", "10.0.0.1"},
      {"", "unknown-host"},
  };
  for (const auto& h : hosts) EXPECT_EQ(TwDiskHostFolderName(h.identity), h.folder);
  std::set<std::string> folders;
  // Replacing forbidden characters alone would turn a/b, a_b and a:b into one name, and one host
  // would see another's objects. The results must also be free of slashes, not start with a dot,
  // and stay within 73 characters.
  for (const std::string& id :
       std::vector<std::string>{"../../etc", "a/b", "a_b", "a:b", ".hidden", "..", std::string(300, 'x')}) {
    std::string f = TwDiskHostFolderName(id);
    EXPECT_EQ(f.find('/'), std::string::npos) << id;
    EXPECT_NE(f[0], '.') << id;
    EXPECT_LE(f.size(), 64u + 9u);
    folders.insert(f);
  }
  EXPECT_EQ(folders.size(), 7u);  // no two hosts share a folder

  // Objects of one host are not offered to another.
  auto one = openCache(1 << 20, "one.example");
  auto two = openCache(1 << 20, "two.example");
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->directory(), two->directory());
  const auto bytes = pattern(64, 0);
  ASSERT_EQ(one->WriteDiskObjectFile(64, 1, 2, bytes.data(), 0), 0);
  EXPECT_TRUE(one->ReadDiskObjectFile(64, 1, 2));
  EXPECT_FALSE(two->ReadDiskObjectFile(64, 1, 2));
}

TEST_F(DiskCacheTest, HighWaterPrunesOldestDownToLowWater) {
  // Limit 10 units: high water 9 units, low water 8.75 units.
  const uint32_t limit = 10 * 2048;
  auto db = openCache(limit);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->highWater(), limit - limit / 10);
  EXPECT_EQ(db->lowWater(), limit - limit / 8);
  const fs::path dir = db->directory();
  const auto bytes = pattern(1000, 5);
  // Eight objects from an earlier session, of graded age.
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(db->WriteDiskObjectFile(1000, i, 0x100, bytes.data(), 0), 0);
  db.reset();
  // File times are set between two sessions, because the next open reads them from disk to work
  // out the ages. Object 0 is the oldest, and the others follow 100,000 seconds apart.
  for (uint32_t i = 0; i < 8; ++i) {
    fs::path p = dir / name(1000 ^ i ^ 0x100, 0, 3 | (31 << 5), 0);
    utimbuf t{time_t(1'000'000 + i * 100'000), time_t(1'000'000 + i * 100'000)};
    ASSERT_EQ(utime(p.c_str(), &t), 0) << p;
  }
  db = openCache(limit);
  EXPECT_EQ(db->totalSize(), 8u * 2048);
  EXPECT_EQ(db->entryCount(), 8u);
  uint32_t ages[8];
  // The age class sits above the ten flag bits that go into the name, and grows with age up to 63.
  for (uint32_t i = 0; i < 8; ++i) ages[i] = db->find(1000 ^ i ^ 0x100, false)->flags >> 10;
  EXPECT_EQ(ages[0], 63u);  // the oldest
  // Neighbouring files may share a class, so the order is checked without demanding a strict fall.
  for (uint32_t i = 1; i < 8; ++i) EXPECT_LE(ages[i], ages[i - 1]) << i;
  EXPECT_LT(ages[7], ages[0]);
  EXPECT_EQ(db->lowestAgeClass(), ages[7]);

  // The ninth unit reaches the high water exactly: rescan, and the oldest
  // goes until the total is just below the low water.
  ASSERT_EQ(db->WriteDiskObjectFile(1000, 0x99, 0x100, bytes.data(), 0), 0);
  // Nine units make 18432, equal to the high water, so pruning starts. Removing one leaves 16384,
  // already below 17920, and the loop must stop there: the seven others and the new object are
  // still readable.
  EXPECT_EQ(db->totalSize(), 8u * 2048);
  EXPECT_FALSE(fs::exists(dir / name(1000 ^ 0 ^ 0x100, 0, 3 | (31 << 5), 0)));
  for (uint32_t i = 1; i < 8; ++i) EXPECT_TRUE(db->ReadDiskObjectFile(1000, i, 0x100)) << i;
  EXPECT_TRUE(db->ReadDiskObjectFile(1000, 0x99, 0x100));
  std::string out = check(dir);
  // The checker prints one line per file, so eight line ends mean eight files.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8) << out;
  EXPECT_EQ(out.find("sha=bad"), std::string::npos) << out;

  // Files that all have one time are all of age class 63.
  db.reset();
  for (const auto& f : fs::directory_iterator(dir)) {
    utimbuf t{5'000'000, 5'000'000};
    utime(f.path().c_str(), &t);
  }
  db = openCache(limit);
  for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(db->find(1000 ^ i ^ 0x100, false)->flags >> 10, 63u);
  // A read-only file is never pruned.
  const fs::path kept = db->pathOf(*db->find(1000 ^ 1 ^ 0x100, false));
  ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
  // The mode is noticed by a scan, so the directory has to be read again before the entry carries
  // the mark.
  ASSERT_EQ(db->ReadTw2DiskCacheDirectory(true), 0);
  EXPECT_TRUE(db->find(1000 ^ 1 ^ 0x100, false)->state & kTwDiskReadOnly);
}

TEST_F(DiskCacheTest, LongReportsAreSplitAtTheMessageLimit) {
  auto db = openCache();
  ASSERT_TRUE(db);
  const fs::path dir = db->directory();
  // This first session just creates the folder and tells its path; the files are then put there
  // without the cache knowing.
  db.reset();
  // 400 object files of one list (same flags, same time), from another client.
  for (uint32_t k = 0; k < 400; ++k) {
    // The stream is a temporary and closes at the end of the statement, so the time set next is
    // not overwritten by a late flush. One byte is enough, since the scan goes by names and does
    // not open the content.
    std::ofstream(dir / name(0x1000 + k, 0, 0x3FF, 0)) << "x";
    utimbuf t{7'000'000, 7'000'000};
    utime((dir / name(0x1000 + k, 0, 0x3FF, 0)).c_str(), &t);
  }
  // And something that is no cache file.
  std::ofstream(dir / "XXXXXXXX.ZZZ") << "x";
  db = openCache();
  // X and Z lie beyond the digit V, so the foreign name is not counted.
  EXPECT_EQ(db->entryCount(), 400u);
  db->SendMoreCacheKeys();
  ASSERT_EQ(channel.sent.size(), 1u);
  // 9 bytes of head and 397 keys of 4 bytes make 1597; one more key would make 1601.
  EXPECT_EQ(channel.sent[0].size(), 1597u);
  EXPECT_EQ(channel.sent[0][1] | (channel.sent[0][2] << 8), 397);
  // The rest of that list waits for the next full pass.
  EXPECT_EQ(db->reportProgress(), kTwDiskFirstOrderLists);
  // Waiting alone does not help: the pass is finished, and a prune call has to start a new one
  // before the last 3 keys go out.
  clock.advanceMs(5000);
  EXPECT_FALSE(db->SendMoreCacheKeysIfDue());
  db->PruneTw2DiskCache();
  EXPECT_TRUE(db->SendMoreCacheKeysIfDue());
  ASSERT_EQ(channel.sent.size(), 2u);
  EXPECT_EQ(channel.sent[1].size(), 9u + 12u);
  EXPECT_EQ(channel.sent[1][1], 3);
}

TEST_F(DiskCacheTest, DriverOpsTakeTheChannelsSettings) {
  TwDiskCache_install();
  EXPECT_EQ(Tw_disk().open, TwDiskCache_ops()->open);
  auto tw = std::make_unique<TwChannelState>();
  // The settings, the generation and the host identity have to be in place before open, which
  // takes the folder and the limits from them.
  std::strcpy(tw->settings.persistentCachePath, "../outside");  // refused: the default folder is used
  tw->settings.persistentCacheSize = 1 << 20;
  tw->s.cache.diskGeneration = 5;
  TwDiskCache_setHostIdentity("Farm01");
  const TwDiskCacheOps& ops = Tw_disk();
  ASSERT_EQ(ops.open(tw.get()), 0);
  TwDiskCache* db = TwDiskCache_database(tw.get());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->directory(), fs::canonical(platform::HostPaths::caches()) / "Cache" / "farm01");

  const auto bytes = pattern(64, 2);
  ops.writeObject(tw.get(), 64, 1, 2, bytes.data(), 0);
  // The generation of 5 from the channel state appears in the name's flags as 5 + 31 * 32.
  EXPECT_TRUE(fs::exists(db->directory() / name(64 ^ 1 ^ 2, 0, 5 | (31 << 5), 0)));
  std::vector<uint8_t> out(64);
  // The last argument is the room in the buffer. One byte too few must fail as a whole rather than
  // return a part of the object.
  EXPECT_FALSE(ops.readObject(tw.get(), 64, 1, 2, out.data(), 63));  // no room
  ASSERT_TRUE(ops.readObject(tw.get(), 64, 1, 2, out.data(), 64));
  EXPECT_EQ(out, bytes);
  ops.writeCookie(tw.get(), 0xABCDEF01, 7);
  EXPECT_TRUE(db->find(0xABCDEF01, true));
  EXPECT_EQ(ops.sendMoreKeys(tw.get()), 0);  // a report pass went (the channel has no winstation to take it)
  EXPECT_NE(ops.sendMoreKeys(tw.get()), 0);  // and the pass is over
  ops.close(tw.get());
  // After close the channel has no database, and a read through the table answers false instead of
  // reaching into freed memory.
  EXPECT_EQ(TwDiskCache_database(tw.get()), nullptr);
  EXPECT_FALSE(ops.readObject(tw.get(), 64, 1, 2, out.data(), 64));
  // Host identity and operations table are process-wide, so both are reset for the tests that
  // follow.
  TwDiskCache_setHostIdentity(nullptr);
  Tw_setDiskCacheOps(nullptr);
}

}  // namespace
