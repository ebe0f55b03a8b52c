/*
 * Writes typed items to pasteboards and reads them back, through the same handle, a second handle
 * to the same name and a second process. A named pasteboard is one file in a folder below the
 * test's temporary folder, so handles share contents and change count through that file. Each
 * change of contents raises the count by one. The later tests turn to the file itself: where a
 * name may lead, what a damaged file does, and whether parallel writers lose anything.
 */
#include "platform/pasteboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/atomic_file.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class PasteboardTest : public testsupport::TempDirTest {};

// The same behaviour is expected of the in-memory general pasteboard and of a
// file-backed named one.
TEST_F(PasteboardTest, TypedItemsStringsUrlsAndImagesWithChangeCount) {
  for (auto pb : {Pasteboard::general(), Pasteboard::withName("typed", true)}) {
    SCOPED_TRACE(pb->name());
    ASSERT_TRUE(pb);
    // Counts are compared with this start value, so the test does not rely on a pasteboard
    // beginning at zero. Text, items, added item, URL and image are five changes, hence c0 + 5 at
    // the end.
    int64_t c0 = pb->changeCount();
    EXPECT_EQ(pb->numberOfItems(), 0u);
    EXPECT_FALSE(pb->string());

    pb->setString("héllo");
    EXPECT_EQ(pb->changeCount(), c0 + 1);
    EXPECT_EQ(pb->string(), "héllo");
    EXPECT_EQ(pb->types(), std::vector<std::string>{"public.utf8-plain-text"});

    // One item with several representations replaces what was there.
    pb->setItems({{{"public.rtf", bytes("{\\rtf1 x}")}, {"public.utf8-plain-text", bytes("x")}},
                  {{"public.utf8-plain-text", bytes("second")}}});
    EXPECT_EQ(pb->changeCount(), c0 + 2);
    EXPECT_EQ(pb->numberOfItems(), 2u);
    EXPECT_TRUE(pb->containsType("public.rtf"));
    EXPECT_EQ(pb->dataForType("public.rtf"), bytes("{\\rtf1 x}"));
    EXPECT_EQ(pb->dataForTypeInAllItems("public.utf8-plain-text"),
              (std::vector<std::vector<uint8_t>>{bytes("x"), bytes("second")}));
    EXPECT_FALSE(pb->dataForType("public.png"));

    // Empty data is still a representation: the answer below is a list with one empty element, not
    // an empty list.
    pb->addItems({{{"custom", {}}}});
    EXPECT_EQ(pb->numberOfItems(), 3u);
    EXPECT_EQ(pb->dataForTypeInAllItems("custom"), std::vector<std::vector<uint8_t>>{{}});

    pb->setUrl("ridavozizurov://launch?x=1");
    EXPECT_EQ(pb->url(), "ridavozizurov://launch?x=1");
    // A URL is not stored as plain text as well, and the earlier text is gone.
    EXPECT_FALSE(pb->string());

    Image img(3, 2);
    // This is the last pixel of the 3 by 2 image, so a mix-up of rows and columns would show in
    // the comparison. The alpha value makes it opaque.
    img.pixel(2, 1)[0] = 200;
    img.pixel(2, 1)[3] = 255;
    pb->setImage(img);
    EXPECT_EQ(pb->types(), std::vector<std::string>{"public.png"});
    auto back = pb->image();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, img.rgba);

    // Marking persistent is not a change of contents.
    int64_t before = pb->changeCount();
    pb->setPersistent(true);
    EXPECT_TRUE(pb->persistent());
    EXPECT_EQ(pb->changeCount(), before);
    EXPECT_EQ(pb->changeCount(), c0 + 5);
  }
}

TEST_F(PasteboardTest, NamedPasteboardsAreFilesSharedByName) {
  // With false as second argument a missing pasteboard is not created and the result is empty.
  EXPECT_FALSE(Pasteboard::withName("store-1", false));
  auto a = Pasteboard::withName("store-1", true);
  ASSERT_TRUE(a);
  a->setData(bytes("sealed"), "OrvSSO");

  auto b = Pasteboard::withName("store-1", false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->dataForTypeInAllItems("OrvSSO"), std::vector<std::vector<uint8_t>>{bytes("sealed")});
  EXPECT_EQ(b->changeCount(), a->changeCount());
  EXPECT_FALSE(Pasteboard::withName("store-2", false)) << "names do not share";

  struct stat st {};
  auto files = std::vector<std::filesystem::path>(std::filesystem::directory_iterator(Pasteboard::directory()), {});
  // One file also shows that the failed lookup of store-2 left nothing behind.
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(files[0].parent_path() == tmp.path() / "Library" / "Pasteboards");

  EXPECT_TRUE(Pasteboard::remove("store-1"));
  EXPECT_FALSE(Pasteboard::withName("store-1", false));
  // Removing what does not exist counts as success.
  EXPECT_TRUE(Pasteboard::remove("never-made"));
  EXPECT_FALSE(b->dataForType("OrvSSO")) << "a removed pasteboard holds nothing";
}

TEST_F(PasteboardTest, NamesCannotLeaveThePasteboardFolder) {
  const char* names[] = {"../../escape", "/etc/passwd", ".", "..", "a/b", "line\nbreak", "ü"};
  for (const char* name : names) {
    auto pb = Pasteboard::withName(name, true);
    ASSERT_TRUE(pb) << name;
    pb->setString(name);
    EXPECT_EQ(Pasteboard::withName(name, false)->string(), name);
  }
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
    if (!e.is_regular_file()) continue;
    ++n;
    EXPECT_EQ(e.path().parent_path(), Pasteboard::directory()) << e.path();
  }
  // Seven names must give seven files, so a count below that would reveal two names mapped to the
  // same one. The walk covers the whole temporary folder to find strays outside the pasteboard
  // folder.
  EXPECT_EQ(n, std::size(names));
  EXPECT_FALSE(Pasteboard::withName("", true));
}

TEST_F(PasteboardTest, DamagedFileIsReportedAndKeptAside) {
  auto pb = Pasteboard::withName("damaged", true);
  pb->setString("good");
  // The pasteboard just written is the only one in the folder, so the first entry is its file.
  auto file = std::filesystem::directory_iterator(Pasteboard::directory())->path();
  auto good = readFile(file).value();

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* error;
  };
  // Apart from the first two, the cases are small edits of a good file: a byte less, a byte more,
  // or the first 18 bytes with the one at offset 14 raised, which makes the item count too large
  // for what follows.
  std::vector<Case> cases = {
      {"empty", {}, "not a pasteboard file"},
      {"other magic", bytes("XXXXXXXXXXXXXXXXXXXXXX"), "not a pasteboard file"},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated pasteboard item"},
      {"trailing", [&] { auto v = good; v.push_back(0); return v; }(), "trailing bytes after the pasteboard items"},
      {"huge count", [&] { auto v = std::vector<uint8_t>(good.begin(), good.begin() + 18); v[14] = 0x7f; return v; }(),
       "pasteboard item count exceeds the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(decodePasteboardFile(c.data, &error));
    EXPECT_EQ(error, c.error);
  }
  // The unedited bytes still decode, so the failures above come from the edits.
  ASSERT_TRUE(decodePasteboardFile(good));

  // Through the pasteboard: reading reports, writing keeps the bad file aside.
  ASSERT_EQ(writeFileAtomically(file, cases[2].data), "");
  EXPECT_FALSE(pb->string());
  EXPECT_NE(pb->lastError().find("truncated pasteboard item"), std::string::npos) << pb->lastError();
  pb->setString("new");
  EXPECT_EQ(pb->string(), "new");
  // The file set aside must hold the damaged bytes unchanged, although the pasteboard itself has
  // new contents by now.
  EXPECT_EQ(readFile(file.string() + ".damaged"), cases[2].data);
}

TEST_F(PasteboardTest, WritesFromTwoProcessesAreAllCounted) {
  auto pb = Pasteboard::withName("shared", true);
  constexpr int kWrites = 40;
  // The pasteboard is created before the fork, so the child can open it without creating it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto mine = Pasteboard::withName("shared", false);
    for (int i = 0; i < kWrites; ++i) mine->addItems({{{"child", bytes(std::to_string(i))}}});
    // Ends the child at once. A normal return would carry on with the test runner in a second
    // process and clean up the folder that the parent still uses.
    _exit(mine ? 0 : 3);
  }
  for (int i = 0; i < kWrites; ++i) pb->addItems({{{"parent", bytes(std::to_string(i))}}});
  int status = 0;
  // The child must have ended before the totals are read, or its last writes could be missing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Adding an item keeps the existing ones, so a writer working from stale contents would wipe out
  // the other's items. All 40 from each side must be there and the count must be 80, which also
  // shows that creating the pasteboard is not counted.
  EXPECT_EQ(pb->changeCount(), 2 * kWrites);
  EXPECT_EQ(pb->dataForTypeInAllItems("child").size(), size_t(kWrites));
  EXPECT_EQ(pb->dataForTypeInAllItems("parent").size(), size_t(kWrites));
  EXPECT_EQ(pb->lastError(), "");
}

}  // namespace
}  // namespace platform
