// The documents model's core: SDK failures as error kinds, the utilities,
// the caches' archives and room tests, and the model's listeners, wipe
// guard, eviction and auto-sync.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "documents/docs_manager.h"
#include "documents/model/dox_utility.h"
#include "documents/model/qzm_caches.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_utils.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/main_loop.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The element the tests archive: the base's fields plus nothing.
class TestElement : public StowboxSystemElement {
 public:
  using StowboxSystemElement::StowboxSystemElement;
  // This must be the same string registerClass uses, because the unarchiver picks the decoder by
  // it.
  std::string archiveClassName() const override { return "DocsTestElement"; }
  void purge() override { ++purges; }
  void performAutoSync() override { ++autoSyncs; }
  // These counters show from outside that the model reached the element: an eviction raises purges
  // by one, an auto-sync pass raises autoSyncs by one.
  int purges = 0, autoSyncs = 0;
  static void registerClass() {
    platform::KeyedUnarchiver::registerClass("DocsTestElement", [](platform::KeyedUnarchiver& u) {
      // A decoded element starts with neither node nor model, and decodeBase reads its fields from
      // the archive. The owning model comes later, from the model that loads the cache; the
      // round-trip test checks for it.
      auto e = std::make_shared<TestElement>(nullptr, nullptr);
      e->decodeBase(u);
      return std::shared_ptr<platform::Archivable>(e);
    });
  }
};

using namespace qz;

// Builds an error the way the SDK reports one: the class travels as the error's code, and the
// reason sits under the localized failure reason key.
base::Error sdkError(long cls, const std::string& reason) {
  base::Error e(kQZErrorDomain, cls);
  e.userInfo[kLocalizedFailureReasonKey] = reason;
  return e;
}

// Brings JSON text into one comparable form by running it through the jq tool: keys sorted, white
// space dropped. Array order still counts. Complaints from jq land in the result too, so a failed
// comparison shows them.
std::string jqSorted(const std::string& text) {
  // The process ID keeps test processes that run side by side from sharing the file. Within one
  // process each call reuses the name, so the file is removed before returning.
  auto file = fs::temp_directory_path() / ("docsjq" + std::to_string(::getpid()));
  // The stream is a temporary, closed at the end of this statement. The text is therefore fully on
  // disk before jq opens the file.
  std::ofstream(file) << text;
  std::string out;
  if (FILE* p = ::popen(("jq -S -c . " + file.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(file);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Uses lstat, so a link reports its own mode and not its target's. A path that cannot be read
// gives 0, which differs from every mode the tests expect.
unsigned modeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

StowboxNodeRef fileNode(const std::string& id) { return StowboxNode::initWithID(id, StowboxNode::kFile); }
StowboxNodeRef folderNode(const std::string& id) { return StowboxNode::initWithID(id, StowboxNode::kFolder); }

}  // namespace

// The kind depends on class, code and action together. Code 224 of class 0, for example, becomes
// 1101 during action 6, 1500 during action 17 and the general kind 100 during action 3.
TEST(DocsErrors, SdkFailuresMapToKindsWithTheirTexts) {
  struct Case {
    long cls;
    // Empty when the failure came without a code; both classes then give kind 100.
    std::optional<long> code;
    int action;
    bool sso;
    int32_t kind;
    // True in exactly the rows of kind 100. There the SDK's reason is shown to the user, while the
    // other kinds show their own fixed text.
    bool reasonIsText;
  } cases[] = {
      {1, std::nullopt, 3, false, 100, true}, {1, 401, 3, false, 4, false}, {1, 403, 3, true, 5, false},
      {1, 404, 3, false, 100, true},          {1, 201, 3, false, 2, false}, {1, 202, 3, false, 2, false},
      {0, std::nullopt, 3, false, 100, true}, {0, 120, 3, false, 4, false}, {0, 126, 3, true, 5, false},
      {0, 127, 3, false, 100, true},          {0, 224, 6, false, 1101, false}, {0, 250, 7, false, 1203, false},
      {0, 251, 10, false, 1300, false},       {0, 252, 11, false, 1400, false}, {0, 224, 17, false, 1500, false},
      {0, 224, 3, false, 100, true},          {0, 350, 3, false, 1000, false}, {0, 351, 3, false, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cls) + "/" + (c.code ? std::to_string(*c.code) : "none") + " during " +
                 std::to_string(c.action));
    auto e = StowboxError::createWithQZAPIError(sdkError(c.cls, "the reason"), c.code, c.action, c.sso);
    EXPECT_EQ(e->errorKind(), c.kind);
    // An error made from the kind alone serves as the reference, so the table need not spell out
    // titles and texts. The title comes from the kind even where the text is the SDK's reason.
    auto plain = StowboxError::createWithKind(c.kind);
    EXPECT_EQ(e->errorTitle(), plain->errorTitle());
    EXPECT_EQ(e->errorText(), c.reasonIsText ? "the reason" : plain->errorText());
  }
  // A class the SDK never makes is answered, not raised.
  EXPECT_EQ(StowboxError::createWithQZAPIError(sdkError(7, "x"), 1, 3, false)->errorKind(), 100);
  // A title passed in wins, and a text left out falls back to the kind's own, each independently
  // of the other.
  auto given = StowboxError::internalCreateWithKind(1101, std::string("T"), std::nullopt);
  EXPECT_EQ(given->errorTitle(), "T");
  EXPECT_EQ(given->errorText(), StowboxError::createWithKind(1101)->errorText());
}

// Every error kind reads as a title and a sentence, never as its key.
TEST(DocsTexts, EveryErrorKindHasATitleAndAText) {
  for (int32_t kind : {1, 2, 3, 4, 5, 100, 1000, 1100, 1101, 1102, 1200, 1201, 1202, 1203, 1300, 1400, 1500}) {
    SCOPED_TRACE(kind);
    auto e = StowboxError::createWithKind(kind);
    EXPECT_FALSE(e->errorTitle().empty());
    EXPECT_EQ(e->errorTitle().find("DOX"), std::string::npos) << e->errorTitle();
    EXPECT_EQ(e->errorText().find("DOX"), std::string::npos) << e->errorText();
    // The SDK's own reason is the text of an unrecognised failure.
    if (kind != 100) {
      // Has to stop the test here, since back() on an empty string is undefined.
      ASSERT_FALSE(e->errorText().empty());
      EXPECT_EQ(e->errorText().back(), '.') << e->errorText();
    }
  }
}

TEST(DocsErrors, SizesDatesAndSortModes) {
  // A unit is left only above 1024, not at it: 1024 stays "1024.00 B", while 1025 / 1024 rounds to
  // "1.00 KB". Far beyond the terabytes, the size is printed as a plain byte count without
  // decimals.
  struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0.00 B"},          {1024, "1024.00 B"},       {1025, "1.00 KB"},
               {1048576, "1024.00 KB"}, {1048577, "1.00 MB"},      {uint64_t(5) << 40, "5.00 TB"},
               {uint64_t(1) << 62, "4611686018427387904 B"}};
  for (const auto& s : sizes) EXPECT_EQ(DOXUtility_sizeString(s.bytes), s.text);
  EXPECT_EQ(DOXUtility_removeSpaces(" a b  c "), "abc");

  UErrorCode status = U_ZERO_ERROR;
  // The date text follows ICU's process-wide default locale and time zone. Both are pinned here,
  // or the expected strings would depend on the machine. adoptDefault takes ownership of the zone.
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  // 1700000000 is 22:13:20 UTC, which en_US writes on the 12-hour clock as 10:13:20. Only the two
  // parts are searched for, so the separators between them stay free to vary.
  std::string date = DOXUtility_dateText(1700000000);
  EXPECT_NE(date.find("Tuesday, November 14, 2023"), std::string::npos) << date;
  EXPECT_NE(date.find("10:13:20"), std::string::npos) << date;

  // Lookup ignores case, for file types and for the folder icon names alike. An empty type gives
  // the generic document icon, whereas no type at all, checked after the loop, gives a folder
  // icon.
  struct {
    const char* type;
    const char* icon;
  } icons[] = {{"PDF", "pdf.png"},  {"", "icon_doc_100_percent_large.png"}, {"JpG", "img.png"},
               {"docx", "wrd.png"}, {"DOXFolderIcon_ReadWrite", "icon_folder_large_blue_write.png"},
               {"doxfolderICON_readonly", "icon_folder_blue.png"}, {"wav", "icon_mp4_big.png"}};
  for (const auto& i : icons) EXPECT_EQ(DOXUtility_iconNameForType(std::string(i.type)), i.icon) << i.type;
  EXPECT_EQ(DOXUtility_iconNameForType(std::nullopt), "icon_folder_blue.png");

  StowboxModel model;
  // Sorting takes nodes but compares names and dates, which live in the elements. Each node
  // therefore needs an element in the model before it can be ordered.
  auto add = [&](StowboxNodeRef n, const char* name, int32_t created) {
    auto e = std::make_shared<TestElement>(n, &model);
    e->displayName = name;
    e->creationDate = created;
    model.addElement(e);
    return n;
  };
  auto fa = add(fileNode("fa"), "beta", 30), fb = add(fileNode("fb"), "Alpha", 10);
  auto da = add(folderNode("da"), "gamma", 20), db = add(folderNode("db"), "delta", 40);
  auto ids = [](const std::vector<StowboxNodeRef>& v) {
    std::string s;
    for (auto& n : v) s += n->ID() + " ";
    return s;
  };
  std::vector<StowboxNodeRef> all = {fa, fb, da, db};
  // The flag puts folders before files, and the mode orders within each group. Mode 0 is newest
  // first: folders 40, 20, then files 30, 10.
  EXPECT_EQ(ids(DOXUtility_sortedNodes(0, true, all, &model)), "db da fa fb ");
  // Mode 1 is oldest first. With the flag false the files lead: 10, 30, then folders 20, 40.
  EXPECT_EQ(ids(DOXUtility_sortedNodes(1, false, all, &model)), "fb fa da db ");
  // Mode 2 sorts by name descending: gamma, delta, then beta, Alpha. Mode 3 below is the same by
  // name ascending.
  EXPECT_EQ(ids(DOXUtility_sortedNodes(2, true, all, &model)), "da db fa fb ");
  EXPECT_EQ(ids(DOXUtility_sortedNodes(3, true, all, &model)), "db da fb fa ");
  // An unresolved node equals everything; the sort stays in bounds.
  std::vector<StowboxNodeRef> mixed = {fa, fileNode("ghost"), fb, nullptr, db};
  // Neither the unknown node nor the null entry is dropped: five go in and five come out.
  EXPECT_EQ(DOXUtility_sortedNodes(3, true, mixed, &model).size(), 5u);
}

// IDs match without regard to case and only the first match is touched, so removing "f1" takes
// "F1" and leaves the later "f1". Adding an ID already present renames that entry and keeps its
// stored spelling; a new ID goes to the end. Input that is not a JSON object is replaced by a
// fresh blob, and list entries that are no object or have a non-string Id are left alone.
TEST(DocsErrors, BlobEditsMatchJq) {
  struct {
    const char* blob;
    bool add;
    const char* id;
    const char* expected;
  } cases[] = {
      {R"({"error":false,"value":[{"Id":"F1","Name":"a"},{"Id":"f1","Name":"b"},{"Id":"F2","Name":"c"}]})", false,
       "f1", R"({"error":false,"value":[{"Id":"f1","Name":"b"},{"Id":"F2","Name":"c"}]})"},
      {R"({"error":false,"value":[{"Id":"F1","Name":"a"}]})", true, "f1",
       R"({"error":false,"value":[{"Id":"F1","Name":"New"}]})"},
      {R"({"error":false,"value":[{"Id":"F1","Name":"a"}]})", true, "F9",
       R"({"error":false,"value":[{"Id":"F1","Name":"a"},{"Id":"F9","Name":"New"}]})"},
      {"not json", true, "F9", R"({"error":false,"value":[{"Id":"F9","Name":"New"}]})"},
      {R"({"value":[]})", false, "F9", R"({"error":false,"value":[]})"},
      {R"([1,2])", false, "F9", R"({"error":false,"value":[]})"},
      {R"({"value":[7,{"Id":3},{"Id":"F9","Name":"x","Extra":[1]}]})", false, "F9",
       R"({"error":false,"value":[7,{"Id":3}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blob);
    std::string out = c.add ? DOXUtility_addToConfigBlob(c.blob, c.id, "New") : DOXUtility_removeFromConfigBlob(c.blob, c.id);
    EXPECT_NE(out.find('\n'), std::string::npos);  // pretty-printed
    EXPECT_EQ(jqSorted(out), jqSorted(c.expected));
  }
  // Nesting depth is limited, so that hostile or broken input is refused before recursion can
  // exhaust the stack. The limit lies somewhere between 500 levels, which still parse, and 100000.
  std::string deep(100000, '[');
  EXPECT_FALSE(DOXUtility_parseJSONString(deep + std::string(100000, ']')));
  EXPECT_TRUE(DOXUtility_parseJSONString(std::string(500, '[') + std::string(500, ']')));
}

class DocsErrorsOnDisk : public testsupport::TempDirTest {};

TEST_F(DocsErrorsOnDisk, RefusedPathsEmailsWritableAndWipes) {
  // A user ID becomes a folder name, so it has to be one plain path component. Anything empty,
  // absolute, nested or pointing upwards yields no folder.
  for (const char* bad : {"", ".", "..", "a/b", "/etc", "../x"})
    EXPECT_FALSE(DOXUtility_localUserFolder(bad)) << bad;
  // Asking for the folder also creates it, with access for the owner only.
  auto folder = DOXUtility_localUserFolder("U1");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, tmp.path() / "Documents" / "dox" / "U1");
  EXPECT_EQ(modeOf(*folder), 0700u);
  EXPECT_FALSE(DOXUtility_pathInFolder(*folder, "../QZM"));
  EXPECT_EQ(*DOXUtility_pathInFolder(*folder, "a.txt"), *folder / "a.txt");

  // The part after the last dot must be at least two characters long and consist of letters, which
  // is why "acme.t" and "acme.te5t" fail while "x.museum" passes.
  struct {
    const char* text;
    bool ok;
  } mails[] = {{"ann@acme.test", true},     {"a.b+c@x.museum", true}, {"ann@acme.t", false}, {"@acme.test", false},
               {"ann@@acme.test", false},   {"ann@acme", false},      {"ann@acme.te5t", false}, {"an n@acme.test", false},
               {"ann@.test", false}, {"ann@..test", true},         {"ann@acme.test.", false}};
  for (const auto& m : mails) EXPECT_EQ(DOXUtility_isValidEmail(m.text), m.ok) << m.text;

  std::ofstream(*folder / "f") << "x";
  // Both directions leave group and others without access: 0400 when read-only, 0600 when writable
  // again.
  DOXUtility_setWritable(*folder / "f", false);
  EXPECT_EQ(modeOf(*folder / "f"), 0400u);
  DOXUtility_setWritable(*folder / "f", true);
  EXPECT_EQ(modeOf(*folder / "f"), 0600u);
  // A link is never followed: its target keeps its mode.
  std::ofstream(tmp.path() / "outside") << "y";
  ::chmod((tmp.path() / "outside").c_str(), 0644);
  fs::create_symlink(tmp.path() / "outside", *folder / "link");
  DOXUtility_setWritable(*folder / "link", false);
  EXPECT_EQ(modeOf(tmp.path() / "outside"), 0644u);

  DOXUtility_localUserFolder("U2");
  std::ofstream(*DOXUtility_localUserFolder("U2") / "g") << "z";
  // The ID to spare is compared without regard to case: "u1" protects the folder "U1", while the
  // contents of U2 go. A false result here means that no error is reported.
  EXPECT_FALSE(DOXUtility_performWipe_otherUsers("u1"));
  EXPECT_TRUE(fs::exists(*folder / "f"));
  EXPECT_FALSE(fs::exists(tmp.path() / "Documents/dox/U2/g"));
  EXPECT_FALSE(DOXUtility_performWipe_user("U1"));
  EXPECT_FALSE(fs::exists(*folder / "f"));
  // The wiped folder held a link to this file. Wiping must not reach through the link to its
  // target.
  EXPECT_TRUE(fs::exists(tmp.path() / "outside"));
  // A folder that does not exist counts as already clear, not as an error.
  EXPECT_FALSE(DOXUtility_clearFolder(tmp.path() / "missing"));
}

TEST_F(DocsErrorsOnDisk, FeatureSwitchIsASettingOffByDefault) {
  EXPECT_FALSE(DOXUtility_isDocsFeatureEnabled());
  // The setting is read anew on the next call, so switching it takes effect at once.
  platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, true);
  EXPECT_TRUE(DOXUtility_isDocsFeatureEnabled());
}

class DocsCaches : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The unarchiver creates objects by registered class name, so the classes must be known before
    // a test loads its first archive.
    QZMRegisterArchiveClasses();
    TestElement::registerClass();
    platform::setClock(&clock);
  }
  void TearDown() override {
    // The global clock points at a member of this fixture. It has to be detached before the
    // fixture is destroyed, or later code would read a dead object.
    platform::setClock(nullptr);
    TempDirTest::TearDown();
  }
  platform::ManualClock clock;
};

TEST_F(DocsCaches, ArchivesRoundTripOwnerOnlyAndSaveOnlyAfterChange) {
  StowboxModel model;
  // The user ID chooses the folder the caches are saved in, here Documents/dox/U1.
  model.userModel().qzUserID = "U1";
  auto e = std::make_shared<TestElement>(folderNode("d1"), &model);
  e->displayName = "Reports";
  // Needs more than 32 bits, so a size cut short on the way through the archive would show up.
  e->size = uint64_t(1) << 40;
  e->isShared = true;
  e->setParentNode("root");
  model.addElement(e);
  model.cachedPreviewedFiles().addFile(fileNode("p1"), 1000, 123);
  model.cachedDownloadedFiles().addFile(fileNode("o1"), 1000, 456);
  auto acc = std::make_shared<StowboxAccount>();
  acc->name = "Ann";
  model.cachedAccounts().addAccount(acc);
  model.cachedAccounts().setLastUpdateDate(4242);
  model.sharedFolders().addFolder(std::make_shared<StowboxSharedFolder>(folderNode("s1"), "Shared", 77, true));
  // Uses the ID of the element above. After loading, the element must report itself a favourite
  // through this entry.
  model.favoriteFolders().addFolder(std::make_shared<StowboxSharedFolder>(folderNode("d1"), "Reports", 78, false));
  ASSERT_TRUE(model.saveToArchive(false));

  fs::path dir = tmp.path() / "Documents/dox/U1";
  EXPECT_EQ(modeOf(tmp.path() / "Documents/dox"), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const char* f : {"QZM", "QZMElements", "QZMPreviewedFiles", "QZMDownloadedFiles", "QZMAccounts",
                        "QZMSharedFolders", "QZMFavoriteFolders"})
    EXPECT_EQ(modeOf(dir / f), 0600u) << f;

  auto back = StowboxModel::createFromArchive("U1");
  EXPECT_EQ(back->userModel().qzUserID, "U1");
  // The cast succeeds only if the archive brought back the registered class and not merely its
  // base.
  auto re = std::dynamic_pointer_cast<TestElement>(back->resolve(folderNode("d1")));
  ASSERT_TRUE(re);
  EXPECT_EQ(re->displayName, "Reports");
  EXPECT_EQ(re->size, uint64_t(1) << 40);
  EXPECT_TRUE(re->isShared);
  EXPECT_EQ(re->owningModel(), back.get());
  EXPECT_TRUE(re->isFavorite());  // from the favourite list, not the archive
  ASSERT_TRUE(re->parent());
  EXPECT_EQ(re->parent()->ID(), "root");
  EXPECT_EQ(back->cachedPreviewedFiles().getCurrentCacheSize(), 123u);
  EXPECT_EQ(back->GetOfflineFiles().size(), 1u);
  ASSERT_EQ(back->GetStowboxAccounts().size(), 1u);
  EXPECT_EQ(back->GetStowboxAccounts()[0]->name, "Ann");
  EXPECT_EQ(back->cachedAccounts().lastUpdateDate(), 4242);
  auto s = back->sharedFolders().getFolder(folderNode("s1"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Shared");
  EXPECT_TRUE(s->isReadWrite);
  EXPECT_FALSE(s->isValid);

  // Loaded caches write nothing; a change within the same second still does.
  EXPECT_FALSE(back->cachedElements().saveToArchive("U1"));
  // Marks the cache as changed without altering its contents. The clock stands still here, so
  // change tracking cannot rest on timestamps alone.
  back->cachedElements().touch();
  EXPECT_TRUE(back->cachedElements().saveToArchive("U1"));
  EXPECT_FALSE(back->cachedElements().saveToArchive("U1"));
  // A removal counts as a change too. The save then has to write the now empty cache, or the
  // element would return on the next load.
  back->cachedElements().removeElementByNode(folderNode("d1"));
  EXPECT_TRUE(back->cachedElements().saveToArchive("U1"));
  EXPECT_EQ(StowboxModel::createFromArchive("U1")->cachedElements().count(), 0u);

  // A damaged file counts as missing; a missing model gives a new one.
  std::ofstream(dir / "QZMAccounts", std::ios::trunc) << "garbage";
  EXPECT_TRUE(StowboxModel::createFromArchive("U1")->GetStowboxAccounts().empty());
  EXPECT_TRUE(StowboxModel::createFromArchive("nobody")->userModel().qzUserID.empty());
  EXPECT_TRUE(StowboxModel::createFromArchive("..")->userModel().qzUserID.empty());
}

// Damaged files are kept aside (the bytes as they were), never read as
// empty in silence; the first damage of the process posts one alert.
using DocsDamagedFiles = DocsCaches;

// Reads the file byte for byte. A missing file gives an empty string, so comparing with non-empty
// bytes also proves that the file exists.
std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DocsDamagedFiles, ATruncatedCacheIsKeptAsideWithOneAlert) {
  // The alert is posted once per process, and an earlier test may already have used it up.
  // Resetting makes the counts below independent of test order.
  DOXUtility_resetDamageAlertForTesting();
  StowboxModel model;
  model.userModel().qzUserID = "U1";
  auto acc = std::make_shared<StowboxAccount>();
  acc->name = "Ann";
  model.cachedAccounts().addAccount(acc);
  model.addElement(std::make_shared<TestElement>(folderNode("d1"), &model));
  ASSERT_TRUE(model.saveToArchive(false));
  const fs::path dir = tmp.path() / "Documents/dox/U1";
  // After the loop this holds the half of QZMElements, the last name in the list, which is the
  // content its kept-aside copy is compared with.
  std::string cut;
  for (const char* name : {"QZMAccounts", "QZMElements"}) {
    std::string whole = bytesOf(dir / name);
    ASSERT_GT(whole.size(), 8u);
    cut = whole.substr(0, whole.size() / 2);
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << cut;
  }
  auto back = StowboxModel::createFromArchive("U1");
  EXPECT_TRUE(back->GetStowboxAccounts().empty());
  EXPECT_EQ(back->cachedElements().count(), 0u);
  EXPECT_FALSE(fs::exists(dir / "QZMAccounts"));
  EXPECT_TRUE(fs::exists(dir / "QZMAccounts.damaged"));
  EXPECT_EQ(bytesOf(dir / "QZMElements.damaged"), cut);
  // Two files were damaged in this one load, yet only one alert was posted.
  EXPECT_EQ(DOXUtility_damageAlertsPosted(), 1);
  // The next save writes the caches afresh; a later damage keeps its own copy.
  back->cachedAccounts().addAccount(acc);
  // The model's own archive was left intact, so the loaded model still knows its user ID and saves
  // into the same folder.
  ASSERT_TRUE(back->saveToArchive(false));
  ASSERT_EQ(StowboxModel::createFromArchive("U1")->GetStowboxAccounts().size(), 1u);
  std::ofstream(dir / "QZMAccounts", std::ios::binary | std::ios::trunc) << "garbage";
  EXPECT_TRUE(StowboxModel::createFromArchive("U1")->GetStowboxAccounts().empty());
  // The first copy still holds the plain ".damaged" name, so the next one gets a number instead of
  // overwriting it.
  EXPECT_TRUE(fs::exists(dir / "QZMAccounts.damaged-2"));
  EXPECT_EQ(DOXUtility_damageAlertsPosted(), 1);
}

TEST_F(DocsDamagedFiles, ATruncatedAccountFileIsKeptAside) {
  DOXUtility_resetDamageAlertForTesting();
  auto& manager = DocsManager::sharedDocsManager();
  auto store = std::make_shared<DocsStore>();
  store->userID = "u1";
  ASSERT_TRUE(manager.writeDocsStore(store));
  const fs::path list = manager.DocsStoreFilePath();
  std::string whole = bytesOf(list);
  ASSERT_GT(whole.size(), 8u);
  // Losing only the last five bytes is enough for the whole file to be rejected.
  std::ofstream(list, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 5);
  EXPECT_FALSE(manager.readDocsStore());
  EXPECT_FALSE(fs::exists(list));
  EXPECT_EQ(bytesOf(fs::path(list.string() + ".damaged")), whole.substr(0, whole.size() - 5));
  EXPECT_EQ(DOXUtility_damageAlertsPosted(), 1);
  // No file at all is no damage.
  EXPECT_FALSE(manager.readDocsStore());
  EXPECT_EQ(DOXUtility_damageAlertsPosted(), 1);
}

TEST_F(DocsCaches, RoomOfThePreviewedAndOfflineCachesWithEviction) {
  const uint64_t MB = 1 << 20;
  auto previewed = QZMPreviewedFiles::create();
  auto a = fileNode("a"), b = fileNode("b");
  // The previewed cache holds 100 MB in total.
  EXPECT_TRUE(previewed->addFile(a, 1, 60 * MB));
  // Adding a known file again replaces its old size. Counted in full, 60 + 90 MB would exceed the
  // limit; counted as growth, the total is 90 MB.
  EXPECT_TRUE(previewed->addFile(a, 1, 90 * MB));  // growth of 30 MB only
  EXPECT_EQ(previewed->getCurrentCacheSize(), 90 * MB);
  EXPECT_FALSE(previewed->addFile(b, 1, 40 * MB));
  EXPECT_FALSE(previewed->addFile(b, 0, 1));  // zero time: refused
  EXPECT_FALSE(previewed->isRoomForFile(nullptr, 1));
  EXPECT_FALSE(previewed->addFile(b, 1, UINT64_MAX));  // no wrap-around
  // The limit itself is still allowed: 90 + 10 MB fits exactly.
  EXPECT_TRUE(previewed->isRoomForFile(b, 10 * MB));
  previewed->removeFile(a);
  EXPECT_EQ(previewed->getCurrentCacheSize(), 0u);
  auto offline = QZMDownloadedFiles::create();
  // This is 500 MB, so the single file below fills the offline cache to the last byte and one byte
  // more is refused.
  EXPECT_EQ(offline->getMaxCacheSize(), 524288000u);
  EXPECT_TRUE(offline->addFile(a, 1, 500 * MB));
  EXPECT_FALSE(offline->isRoomForFile(b, 1));

  StowboxModel model;
  model.userModel().qzUserID = "U1";
  EXPECT_TRUE(model.canAddToPreviewedFiles(a, 104857600));
  EXPECT_FALSE(model.canAddToPreviewedFiles(a, 104857601));
  std::vector<std::shared_ptr<TestElement>> elements;
  // Four files of 25 MB fill the cache exactly. Adding never evicts by itself, so the next file is
  // refused even at one byte.
  for (int i = 0; i < 4; ++i) {
    auto n = fileNode("f" + std::to_string(i));
    elements.push_back(std::make_shared<TestElement>(n, &model));
    model.addElement(elements.back());
    ASSERT_TRUE(model.addToPreviewedFiles(n, 5, 25 * MB));
  }
  EXPECT_FALSE(model.addToPreviewedFiles(fileNode("x"), 5, 1));
  // Enough room already: still the first file goes.
  EXPECT_TRUE(model.purgePreviewedFilesForSpace(0));
  EXPECT_EQ(model.cachedPreviewedFiles().getFiles().size(), 3u);
  // Files leave in the order they were added, and each eviction also purges the matching element.
  EXPECT_EQ(elements[0]->purges, 1);
  // 75 MB are in use, leaving 25 free. Two more files must go before 70 MB fit: 50 free is too
  // little, 75 is enough, and one file of 25 MB remains.
  EXPECT_TRUE(model.purgePreviewedFilesForSpace(70 * MB));
  EXPECT_EQ(model.cachedPreviewedFiles().getCurrentCacheSize(), 25 * MB);
  // More than the whole cache can hold. Every file is evicted in the attempt, and the answer is
  // still no.
  EXPECT_FALSE(model.purgePreviewedFilesForSpace(101 * MB));
  EXPECT_EQ(model.cachedPreviewedFiles().getCurrentCacheSize(), 0u);
  EXPECT_EQ(elements[3]->purges, 1);
  // The saved file holds what is left.
  EXPECT_EQ(QZMPreviewedFiles::createFromArchive("U1")->getCurrentCacheSize(), 0u);
}

TEST_F(DocsCaches, MarkAndSweepOfTheFolderLists) {
  auto list = QZMSharedFolders::create();
  EXPECT_FALSE(list->addFolder(nullptr));
  for (const char* id : {"A", "B", "C"})
    list->addFolder(std::make_shared<StowboxSharedFolder>(folderNode(id), std::string("n") + id, 1, false));
  // Found by id alone, whatever the node's type.
  EXPECT_TRUE(list->getFolder(fileNode("B")));
  // A refresh marks all entries invalid, revalidates those it meets again, then sweeps the rest. B
  // is revalidated and D is added as valid, so the sweep returns A and C.
  list->setAllFoldersInvalid();
  list->getFolder(folderNode("B"))->isValid = true;
  list->addFolder(std::make_shared<StowboxSharedFolder>(folderNode("D"), "nD", 2, true));
  auto removed = list->removeAllInvalidFolders();
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(list->getFolders().size(), 2u);
  EXPECT_TRUE(list->getFolder(folderNode("B")) && list->getFolder(folderNode("D")));
  ASSERT_TRUE(list->saveToArchive("U1"));
  auto back = QZMSharedFolders::createFromArchive("U1");
  EXPECT_EQ(back->removeAllInvalidFolders().size(), 2u);  // decoded entries start invalid
  EXPECT_TRUE(back->getFolders().empty());
}

namespace {

struct Recorder : DOXFileModelListener {
  std::vector<int> kinds;
  // Runs inside the callback, which lets a test change the listener list while the model is still
  // notifying.
  std::function<void(int)> onNode;
  bool answersBatchFinish = true;
  // Kind 1 announces that a batch has finished. Declining it keeps nodeChanged from being called
  // for that kind.
  bool respondsToNodeKind(int k) const override { return k != 1 || answersBatchFinish; }
  void nodeChanged(int kind, const StowboxNodeRef&) override {
    kinds.push_back(kind);
    if (onNode) onNode(kind);
  }
  std::vector<std::pair<int, int32_t>> modelEvents;
  void modelChanged(int kind, const StowboxErrorRef& status) override {
    // -1 stands for a notification without a status, which is distinct from the error kinds.
    modelEvents.emplace_back(kind, status ? status->errorKind() : -1);
  }
};

}  // namespace

class DocsModel : public DocsCaches {};

TEST_F(DocsModel, ListenersTable) {
  StowboxModel model;
  model.userModel().qzUserID = "U1";
  auto n = folderNode("d");
  model.addElement(std::make_shared<TestElement>(n, &model));
  fs::path elements = tmp.path() / "Documents/dox/U1/QZMElements";
  auto& loop = platform::MainLoop::main();

  // Kind 1 with no listener saves nothing.
  model.notifyListeners(n, 1);
  // The save a finished batch triggers runs from the main loop. Without this pass, the missing
  // file would prove nothing.
  loop.runPending();
  EXPECT_FALSE(fs::exists(elements));
  EXPECT_TRUE(model.notifyListeners(n, 99)->isSuccess());  // nobody to tell: nothing refused

  Recorder twice, silent;
  silent.answersBatchFinish = false;
  model.addListener(&twice);
  // Registering the same listener twice is allowed and delivers each event twice. The null
  // listener added next is ignored.
  model.addListener(&twice);
  model.addListener(nullptr);
  model.addListener(&silent);
  model.notifyListeners(n, 2);
  EXPECT_EQ(twice.kinds, (std::vector<int>{2, 2}));
  // A listener that does not answer kind 1 still makes the batch save.
  model.removeListener(&twice);
  model.notifyListeners(n, 1);
  EXPECT_EQ(silent.kinds, std::vector<int>{2});  // it does not answer kind 1
  loop.runPending();
  EXPECT_TRUE(fs::exists(elements));
  // The same call with an unknown kind succeeded above while nobody was listening. With a listener
  // present, such a kind is refused.
  EXPECT_EQ(model.notifyListeners(n, 15)->errorKind(), StowboxError::kActionNotAllowed);
  EXPECT_EQ(model.notifyModelListeners(nullptr, 3)->errorKind(), StowboxError::kActionNotAllowed);

  // A callback that removes a later listener and itself: neither hears more.
  Recorder first, second;
  first.onNode = [&](int) {
    model.removeListener(&second);
    model.removeListener(&first);
  };
  model.addListener(&first);
  model.addListener(&second);
  model.notifyListeners(n, 4);
  // The second round shows that both removals last beyond the notification in which they were
  // made.
  model.notifyListeners(n, 4);
  EXPECT_EQ(first.kinds, std::vector<int>{4});
  EXPECT_TRUE(second.kinds.empty());

  Recorder root;
  model.addRootViewListenerIfNeeded(&root);
  // Unlike addListener, this ignores a listener it already has, so one event arrives and not two.
  model.addRootViewListenerIfNeeded(&root);
  model.notifyModelListeners(StowboxError::success(), 1);
  EXPECT_EQ(root.modelEvents.size(), 1u);
}

TEST_F(DocsModel, WipeGuardAnswersErrorsAndAutoSyncEvery1800s) {
  auto& loop = platform::MainLoop::main();
  StowboxModel model;
  model.userModel().qzUserID = "U1";
  // The 1800 seconds count from the moment the timer is armed. The loop must therefore run once
  // before the clock moves.
  loop.runPending();  // arms the first run
  auto node = fileNode("o1");
  auto e = std::make_shared<TestElement>(node, &model);
  model.addElement(e);
  ASSERT_TRUE(model.addToDownloadedFiles(node, 10, 5));
  // Keeps the address books fresh, so that the timed runs sync only the offline file and request
  // no accounts.
  model.cachedAccounts().setLastUpdateDate(int32_t(QZUtils::getNowUnixTime()));

  // One second short of the interval; the next step of 1000 ms reaches it exactly.
  clock.advanceMs(1799 * 1000);
  loop.runPending();
  EXPECT_EQ(e->autoSyncs, 0);
  clock.advanceMs(1000);
  loop.runPending();
  EXPECT_EQ(e->autoSyncs, 1);
  // Re-arming takes a loop pass of its own. If the clock moved first, the next interval would
  // start too late for the check below.
  loop.runPending();  // re-arms
  clock.advanceMs(1800 * 1000);
  loop.runPending();
  EXPECT_EQ(e->autoSyncs, 2);

  // The address books are due a day after their last refresh, not sooner.
  Recorder r;
  model.addListener(&r);
  // An age of exactly 86400 seconds is not yet due; the refresh needs at least one second more, as
  // tried next.
  model.cachedAccounts().setLastUpdateDate(int32_t(QZUtils::getNowUnixTime()) - 86400);
  model.performOfflineFileAutoSync();
  loop.runPending();
  EXPECT_TRUE(r.modelEvents.empty());
  model.cachedAccounts().setLastUpdateDate(int32_t(QZUtils::getNowUnixTime()) - 86401);
  model.performOfflineFileAutoSync();
  loop.runPending();
  // No logon here: both queued requests end with "not logged in".
  EXPECT_EQ(r.modelEvents, (std::vector<std::pair<int, int32_t>>{{0, 1}, {0, 1}}));
  EXPECT_FALSE(model.employeeAccountsRefreshQueued() || model.clientAccountsRefreshQueued());
  // Two syncs came from the timer and two from the direct calls above, which sync the offline
  // files whether or not the address books are due.
  EXPECT_EQ(e->autoSyncs, 4);

  // Non-sync actions on an element never populated are refused as errors.
  e->requestPublicDownloadLink(true, false, 3);
  EXPECT_EQ(e->requestPublicDownloadLinkError ? e->requestPublicDownloadLinkError->errorKind() : -1,
            StowboxError::kNotLoggedIn);  // no logon yet: the facade cannot be had

  // From here on the model refuses changes with an error and answers lookups with nothing. Saving
  // is refused as well, so the emptied memory cannot replace the archives on disk.
  model.wipeMemory();
  EXPECT_EQ(model.addElement(e)->errorKind(), StowboxError::kActionNotAllowed);
  EXPECT_EQ(model.addListener(&r)->errorText(), "StowboxModel method called while in Wiped state");
  EXPECT_FALSE(model.resolve(node));
  EXPECT_TRUE(model.GetOfflineFiles().empty());
  EXPECT_FALSE(model.saveToArchive(true));
  EXPECT_EQ(model.RefreshStowboxAccounts()->errorKind(), StowboxError::kActionNotAllowed);
  // Lets work queued before the wipe drain first. A full interval then passes without another
  // sync.
  loop.runPending();
  clock.advanceMs(1800 * 1000);
  loop.runPending();
  EXPECT_EQ(e->autoSyncs, 4);  // the cycle ended
}
