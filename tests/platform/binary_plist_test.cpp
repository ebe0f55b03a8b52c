/*
 * Checks the binary property list writer and reader against libplist and Python's plistlib instead
 * of against fixed bytes. A PlistNode tree goes two ways: built directly as a libplist tree, and
 * written to bytes that libplist parses; the XML of both must be equal. For the reader the
 * direction turns round: its view of a file is rebuilt as a libplist tree and compared with
 * libplist's own reading of the same bytes. Further tests cover what a thread keeps between files,
 * and damaged input.
 */
#include "platform/binary_plist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <plist/plist.h>

#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using platform::PlistNode;

// The same tree as libplist builds it: its XML is the reference.
plist_t toLibplist(const PlistNode& n) {
  // Recurses through arrays and dictionaries. A libplist container takes over the nodes put into
  // it, so the caller frees the root and nothing else.
  switch (n.kind) {
    case PlistNode::Kind::Bool: return plist_new_bool(n.boolean);
    case PlistNode::Kind::UInt: return plist_new_uint(n.integer);
    case PlistNode::Kind::Real: return plist_new_real(n.real);
    // Strings are passed as zero-terminated text, data with its length, so data may hold zero
    // bytes and a string may not.
    case PlistNode::Kind::String: return plist_new_string(n.bytes.c_str());
    case PlistNode::Kind::Data: return plist_new_data(n.bytes.data(), n.bytes.size());
    case PlistNode::Kind::Uid: return plist_new_uid(n.integer);
    case PlistNode::Kind::Array: {
      plist_t a = plist_new_array();
      for (const PlistNode& i : n.items) plist_array_append_item(a, toLibplist(i));
      return a;
    }
    case PlistNode::Kind::Dict: {
      plist_t d = plist_new_dict();
      // Keys and values live in two parallel lists: keys[i] belongs to items[i].
      for (size_t i = 0; i < n.keys.size(); ++i) plist_dict_set_item(d, n.keys[i].c_str(), toLibplist(n.items[i]));
      return d;
    }
  }
  return nullptr;
}

std::string xmlOf(plist_t p) {
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(p, &xml, &len);
  // When libplist produces no XML the pointer stays null and the length 0, which gives an empty
  // string. Otherwise the text is copied before libplist's buffer is freed.
  std::string out(xml ? xml : "", len);
  std::free(xml);
  return out;
}

// What libplist reads back from our bytes, as XML; empty when it reads nothing.
std::string readBack(const std::vector<uint8_t>& bytes) {
  plist_t p = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()), &p);
  // p was set to null before the call, so it tells by itself whether a tree came back.
  if (!p) return {};
  std::string xml = xmlOf(p);
  plist_free(p);
  return xml;
}

std::string expected(const PlistNode& n) {
  plist_t p = toLibplist(n);
  std::string xml = xmlOf(p);
  plist_free(p);
  return xml;
}

// With distinct the tree has n strings and the array, so 300 items make 301 objects, too many for
// one-byte references. Without it the n items are equal, and a writer that shares leaves needs two
// objects.
PlistNode counted(size_t n, bool distinct) {
  PlistNode a = PlistNode::makeArray();
  for (size_t i = 0; i < n; ++i) a.append(PlistNode::makeString(distinct ? "item " + std::to_string(i) : "same"));
  return a;
}

TEST(BinaryPlist, LibplistReadsBackEveryKindAndSize) {
  PlistNode nested = PlistNode::makeDict();
  nested.set("yes", PlistNode::makeBool(true));
  nested.set("no", PlistNode::makeBool(false));
  nested.set("yes", PlistNode::makeBool(false));  // set twice: the last value
  PlistNode ints = PlistNode::makeArray();
  // The values sit on both sides of the byte widths: 255 fits in one byte and 256 needs two, 65535
  // and 65536 part two bytes from four, 0xFFFFFFFF and 1 << 32 four from eight.
  for (uint64_t v : {uint64_t(0), uint64_t(255), uint64_t(256), uint64_t(65535), uint64_t(65536),
                     uint64_t(0xFFFFFFFF), uint64_t(1) << 32, uint64_t(1) << 62})
    ints.append(PlistNode::makeUInt(v));
  PlistNode uids = PlistNode::makeArray();
  for (uint64_t v : {uint64_t(0), uint64_t(255), uint64_t(256), uint64_t(70000)}) uids.append(PlistNode::makeUid(v));
  // Repeated references are stored once; values far beyond the tree's size
  // take another road through the writer than small ones.
  PlistNode repeatedUids = PlistNode::makeArray();
  for (uint64_t v : {uint64_t(3), uint64_t(3), uint64_t(0), uint64_t(0xFFFFFFFF), uint64_t(0xFFFFFFFF), uint64_t(5000000),
                     uint64_t(3), uint64_t(0)})
    repeatedUids.append(PlistNode::makeUid(v));
  PlistNode sameBytes = PlistNode::makeArray();
  // Two rounds, so that each leaf has a twin to be shared with as well as neighbours of other
  // kinds with the same content, with which it must not be merged.
  for (int i = 0; i < 2; ++i) {
    sameBytes.append(PlistNode::makeString("same"));
    sameBytes.append(PlistNode::makeData("same"));
    sameBytes.append(PlistNode::makeUInt(7));
    sameBytes.append(PlistNode::makeUid(7));
  }
  PlistNode texts = PlistNode::makeArray();
  // A marker byte holds lengths up to 14 itself; from 15 on the length follows as a separate
  // integer, hence the 14- and 15-character strings. The last two are not ASCII and are stored as
  // UTF-16, where the emoji takes a surrogate pair.
  for (const char* s : {"", "ascii", "fourteen chars", "fifteen chars!!", "caf\xc3\xa9", "\xf0\x9f\x98\x80 smile"})
    texts.append(PlistNode::makeString(s));
  PlistNode blobs = PlistNode::makeArray();
  // The same step from 14 to 15 for data, and 300, whose length no longer fits in one byte.
  for (size_t n : {0, 14, 15, 300}) blobs.append(PlistNode::makeData(std::string(n, char(n))));
  PlistNode reals = PlistNode::makeArray();
  for (double d : {0.0, -1.5, 3.25e100}) reals.append(PlistNode::makeReal(d));

  struct Case {
    const char* name;
    PlistNode tree;
  } cases[] = {
      {"empty dict", PlistNode::makeDict()},
      {"a lone string", PlistNode::makeString("top")},
      {"bools", nested},
      {"integers", ints},
      {"references", uids},
      {"references repeated and far beyond the tree", repeatedUids},
      {"a string, data, a number and a reference of the same value stay apart", sameBytes},
      {"strings", texts},
      {"data", blobs},
      {"reals", reals},
      {"300 objects: two-byte references", counted(300, true)},
      {"70,000 objects: four-byte references and offsets", counted(70000, true)},
      {"equal leaves stored once", counted(1000, false)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = platform::writeBinaryPlist(c.tree);
    // 40 bytes are the 8-byte header and the 32-byte trailer, which every file has whatever its
    // tree.
    ASSERT_GE(bytes.size(), 40u) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00") << c.name;
    EXPECT_EQ(readBack(bytes), expected(c.tree)) << c.name;
  }
  // One string object serves all thousand entries.
  EXPECT_LT(platform::writeBinaryPlist(counted(1000, false)).size(), 1000u * 2 + 200);
  PlistNode sameRef = PlistNode::makeArray();
  // Alternates a small value with a very large one, 500 of each, so sharing is checked on both
  // roads through the writer.
  for (int i = 0; i < 1000; ++i) sameRef.append(PlistNode::makeUid(i % 2 ? 9 : 0xFFFFFFFF));
  EXPECT_LT(platform::writeBinaryPlist(sameRef).size(), 1000u * 2 + 200);
}

// The tables a thread keeps for its next builder carry nothing over: a file
// made after a larger one with the same leaves and references, or while
// another builder is open, reads back whole.
TEST(BinaryPlist, EachFileOnAThreadStandsAlone) {
  PlistNode big = PlistNode::makeArray();
  for (int i = 0; i < 5000; ++i) {
    big.append(PlistNode::makeString("item " + std::to_string(i)));
    big.append(PlistNode::makeUid(uint64_t(i)));
    big.append(PlistNode::makeUInt(uint64_t(i) * 3));
  }
  PlistNode small = PlistNode::makeArray();
  // These leaves also occur in the large tree, but at other positions. An object number left over
  // from the large file would name the wrong object here, or one beyond the end.
  for (int i : {4999, 7, 0}) {
    small.append(PlistNode::makeUid(uint64_t(i)));
    small.append(PlistNode::makeString("item " + std::to_string(i)));
    small.append(PlistNode::makeUInt(uint64_t(i) * 3));
  }
  EXPECT_EQ(readBack(platform::writeBinaryPlist(big)), expected(big));
  EXPECT_EQ(readBack(platform::writeBinaryPlist(small)), expected(small));
  EXPECT_EQ(readBack(platform::writeBinaryPlist(big)), expected(big));
  // A large buffer given back is filled from its start; a small file made
  // in it comes out in its own, and the buffer serves the next file too.
  for (size_t size : {size_t(100), size_t(3) << 20}) {
    // The 0xAB filling makes old content visible: a byte of it left in the new file would spoil
    // what libplist reads.
    std::vector<uint8_t> old(size, 0xAB);
    platform::BinaryPlistBuilder::recycle(std::move(old));
    std::vector<uint8_t> made = platform::writeBinaryPlist(small);
    EXPECT_EQ(readBack(made), expected(small)) << size;
    // The 3 MiB buffer must not leave with a file of a few dozen bytes; the result has to own less
    // than 1 MiB.
    EXPECT_LT(made.capacity(), size_t(1) << 20) << size;
    EXPECT_EQ(readBack(platform::writeBinaryPlist(small)), expected(small)) << size;
  }
  std::vector<uint8_t> given = platform::writeBinaryPlist(big);
  // Ownership moves to the builder here, so given is not used again; the next large file is
  // written after a buffer of real output came back.
  platform::BinaryPlistBuilder::recycle(std::move(given));
  EXPECT_EQ(readBack(platform::writeBinaryPlist(big)), expected(big));

  platform::BinaryPlistBuilder outer;
  // This builder stays open while another file containing the same string is written on the
  // thread. The number it handed out must still be valid afterwards.
  uint64_t first = outer.addString("item 7");
  EXPECT_EQ(readBack(platform::writeBinaryPlist(small)), expected(small));
  // A braced list is evaluated from left to right, so the reference is added before the string is
  // asked for again. That second request must return the first number, not a new object.
  uint64_t items[] = {first, outer.addUid(7), outer.addString("item 7")};
  EXPECT_EQ(items[2], first);
  PlistNode same = PlistNode::makeArray();
  same.append(PlistNode::makeString("item 7"));
  same.append(PlistNode::makeUid(7));
  same.append(PlistNode::makeString("item 7"));
  // Children come before their container: addArray takes the numbers of its items, and finish
  // takes the number of the top object.
  EXPECT_EQ(readBack(outer.finish(outer.addArray(items))), expected(same));
}

// A second, independent reader: Python's plistlib checks the trailer, the
// offset table and every reference.
TEST(BinaryPlist, PythonPlistlibReadsALargeNestedList) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  PlistNode root = PlistNode::makeDict();
  root.set("list", counted(20000, true));
  // A key outside ASCII, so that keys too pass through the UTF-16 form.
  root.set("caf\xc3\xa9", PlistNode::makeUInt(7));
  testsupport::TempDir tmp;
  std::vector<uint8_t> bytes = platform::writeBinaryPlist(root);
  auto file = tmp.write("a.plist", std::string(bytes.begin(), bytes.end()));
  auto script = tmp.write("check.py",
                          "import plistlib, sys\n"
                          "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                          "assert d['caf\\u00e9'] == 7\n"
                          "assert d['list'] == ['item %d' % i for i in range(20000)]\n"
                          "print('ok')\n");
  std::string out;
  EXPECT_EQ(testsupport::runCommand("python3 '" + script.string() + "' '" + file.string() + "'", &out), 0) << out;
  // A failed Python assertion ends the script with a non-zero status; the printed word shows
  // besides that it ran to its last line.
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

// Our reader's view of object i, built as a libplist tree: its XML beside
// libplist's own reading of the same bytes.
plist_t viaReader(const platform::BinaryPlistReader& r, uint64_t i, int depth = 0) {
  using R = platform::BinaryPlistReader;
  R::Object o = r.object(i);
  // A damaged file can have an array that contains itself, and following it would never end. Below
  // 50 levels the answer is null, and the callers leave such an item out.
  if (depth > 50) return nullptr;
  switch (o.kind) {
    case R::kBool: return plist_new_bool(o.boolean);
    case R::kInt: return plist_new_uint(uint64_t(r.integer(o)));
    case R::kReal: return plist_new_real(r.real(o));
    case R::kData: return plist_new_data(r.bytes(o).data(), r.bytes(o).size());
    case R::kAscii:
    // Both stored forms of text come out through the same call, so the tree built here does not
    // show which one the file used.
    case R::kUtf16: return plist_new_string(r.text(o).c_str());
    case R::kUid: return plist_new_uid(uint64_t(r.integer(o)));
    case R::kArray: {
      plist_t a = plist_new_array();
      for (uint64_t k = 0; k < o.count; ++k)
        if (plist_t item = viaReader(r, r.reference(o, k), depth + 1)) plist_array_append_item(a, item);
      return a;
    }
    case R::kDict: {
      plist_t d = plist_new_dict();
      // A dictionary has twice count references, first the keys and then the values. With three
      // entries, key 1 is reference 1 and its value is reference 4.
      for (uint64_t k = 0; k < o.count; ++k) {
        R::Object key = r.object(r.reference(o, k));
        if (plist_t v = viaReader(r, r.reference(o, o.count + k), depth + 1)) plist_dict_set_item(d, r.text(key).c_str(), v);
      }
      return d;
    }
    // Objects the reader marks as bad end here, and so do kinds without a case above.
    default: return nullptr;
  }
}

std::string readerXml(const std::vector<uint8_t>& bytes) {
  platform::BinaryPlistReader r;
  // An empty result stands both for a file that does not open and for a top object that cannot be
  // read.
  if (!r.open(bytes.data(), bytes.size())) return {};
  plist_t p = viaReader(r, r.topObject());
  if (!p) return {};
  std::string xml = xmlOf(p);
  plist_free(p);
  return xml;
}

TEST(BinaryPlist, TheReaderReadsWhatLibplistReads) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  PlistNode mixed = PlistNode::makeDict();
  mixed.set("strings", counted(300, true));
  mixed.set("caf\xc3\xa9 \xf0\x9f\x98\x80", PlistNode::makeReal(-2.5));
  mixed.set("blob", PlistNode::makeData(std::string(40, '\x07')));
  mixed.set("uid", PlistNode::makeUid(70000));
  mixed.set("big", PlistNode::makeUInt(uint64_t(1) << 40));
  mixed.set("yes", PlistNode::makeBool(true));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"ours, mixed", platform::writeBinaryPlist(mixed)},
      {"ours, 70,000 objects", platform::writeBinaryPlist(counted(70000, true))},
  };
  // Another writer's layout: its own order of objects and sizes.
  testsupport::TempDir tmp;
  auto script = tmp.write("make.py",
                          "import plistlib, sys\n"
                          "d = {'k%d' % i: [i, 'v\\u00e9%d' % i, b'x' * i, i * 0.5, i % 2 == 0] for i in range(40)}\n"
                          "d['emoji'] = '\\U0001F600 and \\u4e2d'\n"
                          "d['uid'] = plistlib.UID(300)\n"
                          "d['wide'] = 1 << 50\n"
                          "open(sys.argv[1], 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n");
  std::string out;
  ASSERT_EQ(testsupport::runCommand("python3 '" + script.string() + "' '" + (tmp / "p.plist").string() + "'", &out), 0)
      << out;
  std::string py = testsupport::TempDir::read(tmp / "p.plist");
  // The file is copied byte by byte into the form the other entries have, so one loop can check
  // them together.
  files.push_back({"plistlib", std::vector<uint8_t>(py.begin(), py.end())});
  for (auto& [name, bytes] : files) {
    std::string want = readBack(bytes);
    // Without this check two failures would pass as a match, since both helpers return an empty
    // string when they read nothing.
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(readerXml(bytes), want) << name;
  }

  // Damage anywhere: the reader stays inside the bytes (the sanitizers
  // watch), and a file whose trailer or table is out of place does not open.
  const std::vector<uint8_t> good = files[0].second;
  // Changes one byte at a time, over the whole file. The result is ignored because some changes
  // still leave a readable list.
  for (size_t i = 0; i < good.size(); ++i) {
    auto b = good;
    b[i] ^= 0xA5;
    (void)readerXml(b);
  }
  auto setTrailer = [&](size_t at, uint64_t v, unsigned n) {
    auto b = good;
    // Writes v with its highest byte first into n bytes, at the given position within the last 32.
    // For example (6, 0, 1) clears the single byte that holds the offset size, and (8, 0, 8)
    // clears the whole object count.
    for (unsigned k = 0; k < n; ++k) b[b.size() - 32 + at + k] = uint8_t(v >> (8 * (n - 1 - k)));
    return b;
  };
  const std::pair<const char*, std::vector<uint8_t>> unopenable[] = {
      {"no header", std::vector<uint8_t>(good.begin() + 1, good.end())},
      {"cut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"offset size 0", setTrailer(6, 0, 1)},
      {"reference size 9", setTrailer(7, 9, 1)},
      {"no objects", setTrailer(8, 0, 8)},
      {"more objects than the table holds", setTrailer(8, uint64_t(1) << 40, 8)},
      {"top beyond the objects", setTrailer(16, uint64_t(1) << 20, 8)},
      {"table in the trailer", setTrailer(24, good.size() - 16, 8)},
      {"table before the header's end", setTrailer(24, 3, 8)},
  };
  for (auto& [name, bytes] : unopenable) {
    platform::BinaryPlistReader r;
    EXPECT_FALSE(r.open(bytes.data(), bytes.size())) << name;
  }
  // An object whose length runs past the objects, and a reference past the
  // last object.
  PlistNode one = PlistNode::makeArray();
  one.append(PlistNode::makeString("abc"));
  auto b = platform::writeBinaryPlist(one);
  platform::BinaryPlistReader r;
  ASSERT_TRUE(r.open(b.data(), b.size()));
  auto top = r.object(r.topObject());
  ASSERT_EQ(top.kind, platform::BinaryPlistReader::kArray);
  // The number is kept for the damaged copy below: that copy has the same offset table, so the
  // string is still the same object there.
  uint64_t str = r.reference(top, 0);
  ASSERT_EQ(r.text(r.object(str)), "abc");
  auto longer = b;
  // Starts behind the 8-byte header and looks for the marker directly before "abc". The upper half
  // of 0x5e still says ASCII, the lower half now says 14 characters instead of 3.
  for (size_t i = 8; i + 3 < longer.size(); ++i)
    if (std::string(longer.begin() + long(i) + 1, longer.begin() + long(i) + 4) == "abc") longer[i] = 0x5e;  // 14 bytes
  platform::BinaryPlistReader r2;
  // Trailer and table are untouched, so the file opens; the wrong length is noticed when the
  // object itself is read.
  ASSERT_TRUE(r2.open(longer.data(), longer.size()));
  EXPECT_EQ(r2.object(str).kind, platform::BinaryPlistReader::kBad);
  // An item number outside the array gives the object count, one more than the last valid object
  // number. Passing that on to object() yields a bad object, so a caller can chain the two calls.
  EXPECT_EQ(r.reference(top, 1), r.objectCount());
  EXPECT_EQ(r.object(r.objectCount()).kind, platform::BinaryPlistReader::kBad);
}

}  // namespace
