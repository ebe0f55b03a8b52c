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
  switch (n.kind) {
    case PlistNode::Kind::Bool: return plist_new_bool(n.boolean);
    case PlistNode::Kind::UInt: return plist_new_uint(n.integer);
    case PlistNode::Kind::Real: return plist_new_real(n.real);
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
  std::string out(xml ? xml : "", len);
  std::free(xml);
  return out;
}

// What libplist reads back from our bytes, as XML; empty when it reads nothing.
std::string readBack(const std::vector<uint8_t>& bytes) {
  plist_t p = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()), &p);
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
  for (int i = 0; i < 2; ++i) {
    sameBytes.append(PlistNode::makeString("same"));
    sameBytes.append(PlistNode::makeData("same"));
    sameBytes.append(PlistNode::makeUInt(7));
    sameBytes.append(PlistNode::makeUid(7));
  }
  PlistNode texts = PlistNode::makeArray();
  for (const char* s : {"", "ascii", "fourteen chars", "fifteen chars!!", "caf\xc3\xa9", "\xf0\x9f\x98\x80 smile"})
    texts.append(PlistNode::makeString(s));
  PlistNode blobs = PlistNode::makeArray();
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
    ASSERT_GE(bytes.size(), 40u) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00") << c.name;
    EXPECT_EQ(readBack(bytes), expected(c.tree)) << c.name;
  }
  // One string object serves all thousand entries.
  EXPECT_LT(platform::writeBinaryPlist(counted(1000, false)).size(), 1000u * 2 + 200);
  PlistNode sameRef = PlistNode::makeArray();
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
    std::vector<uint8_t> old(size, 0xAB);
    platform::BinaryPlistBuilder::recycle(std::move(old));
    std::vector<uint8_t> made = platform::writeBinaryPlist(small);
    EXPECT_EQ(readBack(made), expected(small)) << size;
    EXPECT_LT(made.capacity(), size_t(1) << 20) << size;
    EXPECT_EQ(readBack(platform::writeBinaryPlist(small)), expected(small)) << size;
  }
  std::vector<uint8_t> given = platform::writeBinaryPlist(big);
  platform::BinaryPlistBuilder::recycle(std::move(given));
  EXPECT_EQ(readBack(platform::writeBinaryPlist(big)), expected(big));

  platform::BinaryPlistBuilder outer;
  uint64_t first = outer.addString("item 7");
  EXPECT_EQ(readBack(platform::writeBinaryPlist(small)), expected(small));
  uint64_t items[] = {first, outer.addUid(7), outer.addString("item 7")};
  EXPECT_EQ(items[2], first);
  PlistNode same = PlistNode::makeArray();
  same.append(PlistNode::makeString("item 7"));
  same.append(PlistNode::makeUid(7));
  same.append(PlistNode::makeString("item 7"));
  EXPECT_EQ(readBack(outer.finish(outer.addArray(items))), expected(same));
}

// A second, independent reader: Python's plistlib checks the trailer, the
// offset table and every reference.
TEST(BinaryPlist, PythonPlistlibReadsALargeNestedList) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  PlistNode root = PlistNode::makeDict();
  root.set("list", counted(20000, true));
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
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

}  // namespace
