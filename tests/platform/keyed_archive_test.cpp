#include "platform/keyed_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <plist/plist.h>

#include "platform/atomic_file.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using namespace platform;

struct Gesture : Archivable {
  std::string description;
  bool used = false;
  std::vector<uint8_t> image;
  std::shared_ptr<Gesture> next;
  std::string archiveClassName() const override { return "JXGesture"; }
  void encode(KeyedArchiver& a) const override {
    a.encode("description", description);
    a.encode("used", used);
    a.encode("image", image);
    a.encode("next", next ? ArchiveValue(std::shared_ptr<Archivable>(next)) : ArchiveValue());
  }
  static void registerIt() {
    KeyedUnarchiver::registerClass("JXGesture", [](KeyedUnarchiver& u) {
      auto g = std::make_shared<Gesture>();
      g->description = u.decodeString("description");
      g->used = u.decodeBool("used");
      g->image = u.decodeData("image");
      g->next = u.decodeObject<Gesture>("next");
      return g;
    });
  }
};

ArchiveValue sample() {
  auto inner = std::make_shared<Gesture>();
  inner->description = "two-finger tap";
  auto g = std::make_shared<Gesture>();
  g->description = "swipe \xc3\xa9";
  g->used = true;
  g->image = {0, 1, 2, 255};
  g->next = inner;
  ArchiveDictionary d{{"text", "hello"},
                      {"empty", ""},
                      {"int", int64_t(-42)},
                      {"big", int64_t(1) << 40},
                      {"real", 3.25},
                      {"yes", true},
                      {"no", false},
                      {"data", std::vector<uint8_t>{9, 8, 7}},
                      {"date", ArchiveDate{7.5e8}},
                      {"null", ArchiveValue()},
                      {"list", ArchiveArray{1, "two", ArchiveArray{}, ArchiveDictionary{{"k", 3}}}},
                      {"gesture", std::shared_ptr<Archivable>(g)}};
  return d;
}

TEST(KeyedArchive, EveryValueTypeRoundTrips) {
  Gesture::registerIt();
  auto bytes = KeyedArchiver::archive(sample());
  base::Error err;
  auto back = KeyedUnarchiver::unarchive(bytes, &err);
  ASSERT_TRUE(back) << err.description();
  auto* d = back->get<ArchiveDictionary>();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->at("text").get<std::string>(), "hello");
  EXPECT_EQ(*d->at("empty").get<std::string>(), "");
  EXPECT_EQ(*d->at("int").get<int64_t>(), -42);
  EXPECT_EQ(*d->at("big").get<int64_t>(), int64_t(1) << 40);
  EXPECT_EQ(*d->at("real").get<double>(), 3.25);
  EXPECT_TRUE(*d->at("yes").get<bool>());
  EXPECT_FALSE(*d->at("no").get<bool>());
  EXPECT_EQ(*d->at("data").get<std::vector<uint8_t>>(), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(*d->at("date").get<ArchiveDate>(), ArchiveDate{7.5e8});
  EXPECT_TRUE(d->at("null").isNull());
  auto& list = *d->at("list").get<ArchiveArray>();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(*list[0].get<int64_t>(), 1);
  EXPECT_EQ(*list[1].get<std::string>(), "two");
  EXPECT_TRUE(list[2].get<ArchiveArray>()->empty());
  EXPECT_EQ(*list[3].get<ArchiveDictionary>()->at("k").get<int64_t>(), 3);
  auto g = std::dynamic_pointer_cast<Gesture>(*d->at("gesture").get<std::shared_ptr<Archivable>>());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->description, "swipe \xc3\xa9");
  EXPECT_TRUE(g->used);
  EXPECT_EQ(g->image, (std::vector<uint8_t>{0, 1, 2, 255}));
  ASSERT_TRUE(g->next);
  EXPECT_EQ(g->next->description, "two-finger tap");
  EXPECT_FALSE(g->next->next);
}

// A store list's save archives a snapshot of it: empty data (whose bytes lie
// nowhere) and empty text, alone, in lists and in objects, make the archive
// of the live values, and read back empty.
TEST(KeyedArchive, ASnapshotOfEmptyValuesIsTheArchiveOfTheLiveOnes) {
  Gesture::registerIt();
  auto g = std::make_shared<Gesture>();
  ArchiveDictionary d{{"data", std::vector<uint8_t>{}},
                      {"text", ""},
                      {"list", ArchiveArray{std::vector<uint8_t>{}, "", ArchiveArray{}, ArchiveDictionary{}}},
                      {"gesture", std::shared_ptr<Archivable>(g)}};
  ArchiveSnapshot snapshot = ArchiveSnapshot::take(d);
  auto bytes = KeyedArchiver::archive(snapshot);
  EXPECT_TRUE(bytes == KeyedArchiver::archive(d));
  base::Error err;
  auto back = KeyedUnarchiver::unarchive(bytes, &err);
  ASSERT_TRUE(back) << err.description();
  auto* read = back->get<ArchiveDictionary>();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->at("data").get<std::vector<uint8_t>>()->empty());
  EXPECT_TRUE(read->at("list").get<ArchiveArray>()->at(0).get<std::vector<uint8_t>>()->empty());
  auto readGesture = std::dynamic_pointer_cast<Gesture>(*read->at("gesture").get<std::shared_ptr<Archivable>>());
  ASSERT_TRUE(readGesture);
  EXPECT_TRUE(readGesture->image.empty());
  ArchiveSnapshot::recycle(std::move(snapshot));
}

// Holds one gesture under two keys, and writes its label twice.
struct Holder : Archivable {
  std::shared_ptr<Gesture> first, second;
  std::string archiveClassName() const override { return "JXHolder"; }
  void encode(KeyedArchiver& a) const override {
    a.encode("label", std::string("old"));
    a.encode("first", std::shared_ptr<Archivable>(first));
    a.encode("second", std::shared_ptr<Archivable>(second));
    a.encode("label", std::string("new"));
  }
};

// How many objects the archive's "$objects" list holds.
size_t objectCount(const std::vector<uint8_t>& bytes) {
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), uint32_t(bytes.size()), &root);
  if (!root) return 0;
  plist_t objects = plist_dict_get_item(root, "$objects");
  size_t n = objects ? plist_array_get_size(objects) : 0;
  plist_free(root);
  return n;
}

TEST(KeyedArchive, SharedObjectsOnceAndTheLastValueOfAKey) {
  Gesture::registerIt();
  KeyedUnarchiver::registerClass("JXHolder", [](KeyedUnarchiver& u) {
    auto h = std::make_shared<Holder>();
    h->first = u.decodeObject<Gesture>("first");
    h->second = u.decodeObject<Gesture>("second");
    EXPECT_EQ(u.decodeString("label"), "new");
    return h;
  });
  auto g = std::make_shared<Gesture>();
  g->description = "pinch";
  auto shared = std::make_shared<Holder>();
  shared->first = shared->second = g;
  auto apart = std::make_shared<Holder>();
  apart->first = g;
  apart->second = std::make_shared<Gesture>(*g);
  auto sharedBytes = KeyedArchiver::archive(std::shared_ptr<Archivable>(shared));
  auto apartBytes = KeyedArchiver::archive(std::shared_ptr<Archivable>(apart));
  // The second gesture and its fields are objects of their own only when it is another object.
  EXPECT_LT(objectCount(sharedBytes), objectCount(apartBytes));
  EXPECT_GT(objectCount(sharedBytes), 0u);
  for (auto* bytes : {&sharedBytes, &apartBytes}) {
    base::Error err;
    auto back = KeyedUnarchiver::unarchive(*bytes, &err);
    ASSERT_TRUE(back) << err.description();
    auto h = std::dynamic_pointer_cast<Holder>(*back->get<std::shared_ptr<Archivable>>());
    ASSERT_TRUE(h && h->first && h->second);
    EXPECT_EQ(h->first->description, "pinch");
    EXPECT_EQ(h->second->description, "pinch");
  }
}

// Equal plain values are one object of the archive, however often and
// wherever they appear; the layout's own "$null" stays apart from a string
// that reads the same, and each archive on a thread stands alone.
TEST(KeyedArchive, EqualPlainValuesAreOneObject) {
  ArchiveArray list;
  for (int i = 0; i < 100; ++i) {
    list.push_back("same");
    list.push_back(int64_t(7));
    list.push_back(true);
    list.push_back(ArchiveDictionary{{"same", "same"}, {"seven", int64_t(7)}});
  }
  list.push_back("$null");
  list.push_back(ArchiveValue());
  auto bytes = KeyedArchiver::archive(list);
  // "$null", the list and each dictionary with their class records, and
  // one object for each value: "same", 7, true, "seven".
  EXPECT_LT(objectCount(bytes), 100u + 12);
  for (int round = 0; round < 2; ++round) {
    base::Error err;
    auto back = KeyedUnarchiver::unarchive(bytes, &err);
    ASSERT_TRUE(back) << err.description();
    auto* a = back->get<ArchiveArray>();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 402u);
    for (size_t i = 0; i < 400; i += 4) {
      EXPECT_EQ(*(*a)[i].get<std::string>(), "same");
      EXPECT_EQ(*(*a)[i + 1].get<int64_t>(), 7);
      EXPECT_TRUE(*(*a)[i + 2].get<bool>());
      auto* d = (*a)[i + 3].get<ArchiveDictionary>();
      ASSERT_TRUE(d && d->size() == 2);
      EXPECT_EQ(*d->at("same").get<std::string>(), "same");
      EXPECT_EQ(*d->at("seven").get<int64_t>(), 7);
    }
    ASSERT_TRUE((*a)[400].get<std::string>());
    EXPECT_EQ(*(*a)[400].get<std::string>(), "$null");
    EXPECT_TRUE((*a)[401].isNull());
    // Another archive made in between shares nothing with the next.
    bytes = KeyedArchiver::archive(ArchiveArray{"$null", "same", int64_t(7)});
    EXPECT_EQ(objectCount(bytes), 6u);
    bytes = KeyedArchiver::archive(list);
  }
}

TEST(KeyedArchive, PlistutilReadsTheLayout) {
  PORTIVO_REQUIRE_PROGRAM("plistutil");
  Gesture::registerIt();
  testsupport::TempDir tmp;
  ASSERT_EQ(writeFileAtomically(tmp / "a.archive", KeyedArchiver::archive(sample())), "");
  std::string cmd = "plistutil -i " + (tmp / "a.archive").string() + " -o " + (tmp / "a.xml").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string xml = testsupport::TempDir::read(tmp / "a.xml");
  for (const char* s : {"<key>$archiver</key>", "<key>$objects</key>", "<key>$top</key>", "<key>$version</key>",
                        "<integer>100000</integer>", "<string>$null</string>", "<key>$classname</key>",
                        "<string>JXGesture</string>", "<key>CF$UID</key>", "<string>hello</string>"})
    EXPECT_NE(xml.find(s), std::string::npos) << s;
}

TEST(KeyedArchive, BadArchivesGiveErrors) {
  auto good = KeyedArchiver::archive(sample());
  Gesture::registerIt();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"text", {'h', 'i'}},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"trailer cut", std::vector<uint8_t>(good.begin(), good.end() - 5)},
  };

  // Bytes flipped all over the object table: never a crash.
  for (size_t i = 8; i < good.size(); i += 7) {
    auto b = good;
    b[i] ^= 0xff;
    base::Error err;
    (void)KeyedUnarchiver::unarchive(b, &err);
  }
  for (auto& [name, bytes] : cases) {
    base::Error err;
    EXPECT_FALSE(KeyedUnarchiver::unarchive(bytes, &err)) << name;
    EXPECT_EQ(err.domain, kArchiveErrorDomain) << name;
    EXPECT_FALSE(err.description().empty()) << name;
  }
}

struct Unknown : Archivable {
  std::string archiveClassName() const override { return "NeverRegistered"; }
  void encode(KeyedArchiver& a) const override { a.encode("x", 1); }
};

TEST(KeyedArchive, UnknownClassIsAnError) {
  auto bytes = KeyedArchiver::archive(ArchiveArray{std::shared_ptr<Archivable>(std::make_shared<Unknown>())});
  base::Error err;
  EXPECT_FALSE(KeyedUnarchiver::unarchive(bytes, &err));
  EXPECT_EQ(err.code, kArchiveErrorUnknownClass);
  EXPECT_NE(err.description().find("NeverRegistered"), std::string::npos);
}

TEST(KeyedArchive, SelfReferenceIsAnErrorNotARecursion) {
  Gesture::registerIt();
  auto g = std::make_shared<Gesture>();
  g->next = g;  // a cycle: written fine, refused on reading
  auto bytes = KeyedArchiver::archive(std::shared_ptr<Archivable>(g));
  g->next.reset();
  base::Error err;
  EXPECT_FALSE(KeyedUnarchiver::unarchive(bytes, &err));
  EXPECT_EQ(err.code, kArchiveErrorCorrupt);
}

// A class of many keys decodes each of them, in any order, through its
// object's key index: a key that is a prefix of another, one that sorts
// before or after every key and the reserved "$class" are not confused.
struct ManyKeys : Archivable {
  int n = 0;
  std::string archiveClassName() const override { return "JXManyKeys"; }
  void encode(KeyedArchiver& a) const override {
    for (int i = 0; i < n; ++i) a.encode("k" + std::to_string(i), int64_t(i * 7));
    a.encode("k", std::string("prefix"));
  }
};

TEST(KeyedArchive, EveryKeyOfAManyKeyedObjectDecodesToItsValue) {
  constexpr int kKeys = 300;
  std::vector<int64_t> got;
  std::string prefix, missing = "unset";
  bool hasClass = true, hasLast = false, hasNone = true;
  KeyedUnarchiver::registerClass("JXManyKeys", [&](KeyedUnarchiver& u) {
    for (int i = kKeys - 1; i >= 0; --i) got.push_back(u.decodeInt("k" + std::to_string(i), -1));
    prefix = u.decodeString("k");
    missing = u.decodeString("k300", "none");
    hasClass = u.decode("$class").get<int64_t>() != nullptr;
    hasLast = u.containsKey("k299");
    hasNone = u.containsKey("zz") || u.containsKey("");
    return std::make_shared<ManyKeys>();
  });
  auto m = std::make_shared<ManyKeys>();
  m->n = kKeys;
  ASSERT_TRUE(KeyedUnarchiver::unarchive(KeyedArchiver::archive(std::shared_ptr<Archivable>(m))));
  ASSERT_EQ(got.size(), size_t(kKeys));
  for (int i = 0; i < kKeys; ++i) EXPECT_EQ(got[size_t(kKeys - 1 - i)], i * 7) << i;
  EXPECT_EQ(prefix, "prefix");
  EXPECT_EQ(missing, "none");
  EXPECT_FALSE(hasClass);
  EXPECT_TRUE(hasLast);
  EXPECT_FALSE(hasNone);
}

TEST(KeyedArchive, StringWithANulCharacterIsReadWhole) {
  // A property list may hold a NUL inside a UTF-16 string; libplist keeps
  // its length, which a C-string read would cut (or trip over).
  testsupport::TempDir tmp;
  auto script = tmp.write("make.py",
                          "import plistlib, sys\n"
                          "o = ['$null', {'objects': [plistlib.UID(2)], '$class': plistlib.UID(3)},\n"
                          "     '\\u00e9\\x00z', {'$classname': 'Array', '$classes': ['Array', 'Object']}]\n"
                          "d = {'$version': 100000, '$archiver': 'KeyedArchiver', '$top': {'root': plistlib.UID(1)},\n"
                          "     '$objects': o}\n"
                          "open(sys.argv[1], 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n");
  std::string out;
  ASSERT_EQ(testsupport::runCommand("python3 '" + script.string() + "' '" + (tmp / "a.archive").string() + "'", &out),
            0)
      << out;
  std::string bytes = testsupport::TempDir::read(tmp / "a.archive");
  base::Error err;
  auto v = KeyedUnarchiver::unarchive(std::vector<uint8_t>(bytes.begin(), bytes.end()), &err);
  ASSERT_TRUE(v) << err.description();
  auto* list = v->get<ArchiveArray>();
  ASSERT_TRUE(list && list->size() == 1);
  ASSERT_TRUE(list->at(0).get<std::string>());
  EXPECT_EQ(*list->at(0).get<std::string>(), std::string("\xc3\xa9\0z", 4));
}

// An object's key in UTF-16 holding a NUL (a hostile file's; a library that
// kept its length past the NUL asserted on reading it) is a key like any
// other: the archive reads as it does with the key's NUL taken out.
TEST(KeyedArchive, AnObjectKeyWithANulCharacterReadsLikeAnyOtherKey) {
  testsupport::TempDir tmp;
  auto script = tmp.write("make.py",
                          "import plistlib, sys\n"
                          "key = '\\u00e9\\x00z' if sys.argv[2] == 'nul' else '\\u00e9z'\n"
                          "o = ['$null', {'objects': [plistlib.UID(2)], key: 'x', '$class': plistlib.UID(3)},\n"
                          "     'text', {'$classname': 'Array', '$classes': ['Array', 'Object']}]\n"
                          "d = {'$version': 100000, '$archiver': 'KeyedArchiver', '$top': {'root': plistlib.UID(1)},\n"
                          "     '$objects': o}\n"
                          "open(sys.argv[1], 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n");
  for (bool nul : {true, false}) {
    SCOPED_TRACE(nul);
    std::string out;
    ASSERT_EQ(testsupport::runCommand("python3 '" + script.string() + "' '" + (tmp / "a.archive").string() + "' " +
                                          (nul ? "nul" : "plain"),
                                      &out),
              0)
        << out;
    std::string bytes = testsupport::TempDir::read(tmp / "a.archive");
    base::Error err;
    auto v = KeyedUnarchiver::unarchive(std::vector<uint8_t>(bytes.begin(), bytes.end()), &err);
    ASSERT_TRUE(v) << err.description();
    auto* list = v->get<ArchiveArray>();
    ASSERT_TRUE(list && list->size() == 1 && list->at(0).get<std::string>());
    EXPECT_EQ(*list->at(0).get<std::string>(), "text");
  }
}

TEST(KeyedArchive, AStringWithANulIsWrittenSoThatItReadsBackWhole) {
  for (const std::string& text : {std::string(1, '\0'), std::string("a\0b", 3), std::string("\xc3\xa9\0", 3)}) {
    base::Error err;
    auto back = KeyedUnarchiver::unarchive(KeyedArchiver::archive(ArchiveArray{text}), &err);
    ASSERT_TRUE(back) << err.description();
    auto* list = back->get<ArchiveArray>();
    ASSERT_TRUE(list && list->size() == 1 && list->at(0).get<std::string>());
    EXPECT_EQ(*list->at(0).get<std::string>(), text);
  }
}

TEST(KeyedArchive, AnAsciiStringWithHighBytesReadsAsItWouldBeSavedBack) {
  auto bytes = KeyedArchiver::archive(ArchiveArray{"hiQQ", 7});
  auto at = std::search(bytes.begin(), bytes.end(), std::begin("hiQQ"), std::end("hiQQ") - 1);
  ASSERT_NE(at, bytes.end());
  at[2] = 0xC8, at[3] = 0xC8;
  base::Error err;
  auto first = KeyedUnarchiver::unarchive(bytes, &err);
  ASSERT_TRUE(first) << err.description();
  auto* list = first->get<ArchiveArray>();
  ASSERT_TRUE(list && list->size() == 2 && list->at(0).get<std::string>());
  EXPECT_EQ(*list->at(0).get<std::string>(), "hi\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(*list->at(1).get<int64_t>(), 7);
  auto again = KeyedUnarchiver::unarchive(KeyedArchiver::archive(*first), &err);
  ASSERT_TRUE(again) << err.description();
  EXPECT_EQ(*again->get<ArchiveArray>()->at(0).get<std::string>(), *list->at(0).get<std::string>());
}

TEST(KeyedArchive, TextThatIsNotUtf8StillWritesAReadableArchive) {
  ArchiveDictionary d{{"bad", std::string("a\xa7z")}, {std::string("k\xff"), "v"}, {"good", "\xc3\xa9"}};
  base::Error err;
  auto back = KeyedUnarchiver::unarchive(KeyedArchiver::archive(d), &err);
  ASSERT_TRUE(back) << err.description();
  auto& out = *back->get<ArchiveDictionary>();
  EXPECT_EQ(*out.at("bad").get<std::string>(), "a\xef\xbf\xbdz");
  EXPECT_EQ(*out.at("k\xef\xbf\xbd").get<std::string>(), "v");
  EXPECT_EQ(*out.at("good").get<std::string>(), "\xc3\xa9");
}

}  // namespace
