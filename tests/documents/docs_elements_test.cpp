// The folder and file elements against the scripted service (listings and
// file details read from files the test rewrites between calls) and nginx
// (the file contents): batched merge notices, the access list, favourites,
// and the local copy's download, MD5 short-cut, caches, refresh and purge.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_controller.h"
#include "documents/model/stowbox_file.h"
#include "documents/model/stowbox_folder.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_utils.h"
#include "qz_fixture.h"
#include "support/nginx.h"
#include "support/peer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every node notice as "kind:id", in order.
struct Recorder : DOXFileModelListener {
  std::vector<std::string> events;
  // Kinds 5 and 6 depend on how a transfer is cut into pieces, so with them an exact list such as
  // {"4:s1", "8:s1"} wouldn't be repeatable.
  bool respondsToNodeKind(int kind) const override { return kind != 5 && kind != 6; }  // progress is noise
  void nodeChanged(int kind, const StowboxNodeRef& node) override {
    events.push_back(std::to_string(kind) + ":" + (node ? node->ID() : std::string("-")));
  }
  size_t count(const std::string& e) const { return size_t(std::count(events.begin(), events.end(), e)); }
};

json folderEntry(const std::string& id, const std::string& name, const std::string& parent) {
  return {{"id", id},         {"type", "folder"},      {"displayname", name}, {"filename", name},
          {"parentid", parent}, {"candownload", true}, {"canupload", true}};
}

// The version goes into "id" and the lasting identity into "streamid": nodes and notices carry the
// stream id ("s1"), while a download asks for the version ("v1"). The size is sent as text.
json fileEntry(const std::string& version, const std::string& stream, const std::string& name,
               const std::string& parent, const std::string& md5, size_t size) {
  return {{"id", version},    {"type", "file"},       {"streamid", stream},      {"displayname", name},
          {"filename", name}, {"parentid", parent},   {"md5", md5},              {"size", std::to_string(size)},
          {"creationdate", "20240102030405"}};
}

// Goes through a temporary file because the hashing call takes a path. A failed hash becomes an
// empty string.
std::string md5Of(const std::string& bytes) {
  testsupport::TempDir t;
  auto f = t.write("x", bytes);
  return qz::QZUtils::getMD5ForFileAtPath(f.string(), bytes.size()).value_or("");
}

class DocsElements : public qztest::QZServiceTest {
 protected:
  // The order matters: the items folder exists before the service is told of it, the service runs
  // before the logon, and the logon succeeds before the model is built. The listener is added
  // last, so setting the model up leaves no notices in the recorder.
  void SetUp() override {
    QZServiceTest::SetUp();
    fs::create_directories(tmp / "items");
    testsupport::FileShareOptions o;
    o.settings = {"items=" + (tmp / "items").string()};
    startService(o);
    QZCSharedData::sharedInstance().resetForTesting();
    port = testsupport::reservedLoopbackPort();
    std::ostringstream conf;
    conf << "server {\n  listen 127.0.0.1:" << port << ";\n  access_log " << (tmp / "access.log").string()
         << ";\n  root " << (tmp / "www").string() << "/;\n}\n";
    tmp.write("www/index.html", "x");
    // start() returns an error text, empty on success; a fatal failure here keeps the test body
    // from running against no server.
    ASSERT_EQ(nginx.start(tmp / "nginx", port, conf.str()), "");
    auto f = StowboxController::newControllerWithCredentials(qztest::kUser, qztest::kPassword);
    f->setSynchronous(true);
    auto r = f->LogonWithSubdomain("acme", nullptr);
    ASSERT_TRUE(r && r->error() && r->error()->errorKind() == 0);
    model = std::make_shared<StowboxModel>();
    model->userModel().qzUserID = "u1";
    model->userModel().qzHomeFolder = "h1";
    model->userModel().qzUserFirstName = "Ann";
    model->userModel().qzUserLastName = "Lee";
    // Points local copies at the folder of user u1; the download test spells the same path out as
    // Documents/dox/u1 under the temporary folder.
    model->setLocalUserDOXRootFolder(DOXUtility_localUserFolder("u1")->string());
    model->addListener(&rec);
  }
  void TearDown() override {
    // Goes first because the model holds the address of rec. Members are destroyed in reverse
    // order, so without this line rec would be gone before the model.
    model.reset();
    nginx.stop();
    QZServiceTest::TearDown();
  }
  void script(const std::string& op, const std::string& id, const json& value) {
    // Replaces the answer for one operation and id, for example items/listex-p.json. The temporary
    // stream closes at the end of the statement, so the whole text is written out before the next
    // request can read it.
    std::ofstream(tmp / "items" / (op + "-" + id + ".json")) << value.dump();
  }
  void waitFor(const std::string& event, size_t times = 1) {
    // Runs the main loop until the event has been recorded `times` times since the last clear(),
    // or fails after 60 s. The fatal assertion leaves this helper but not the calling test, whose
    // own checks then run on.
    ASSERT_TRUE(platform::MainLoop::current().runUntil([&] { return rec.count(event) >= times; }, 60000))
        << "no " << event << "; got " << ::testing::PrintToString(rec.events);
  }
  size_t nginxHits(const std::string& path) {
    nginx.settle();
    std::ifstream in(tmp / "access.log");
    // The space after the path ends the match, so /v1.bin doesn't count a request for /v1.bin.old.
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("GET " + path + " ") != std::string::npos) ++n;
    return n;
  }
  std::shared_ptr<StowboxModel> model;
  Recorder rec;
  testsupport::Nginx nginx;
  uint16_t port = 0;
};

class DocsFolder : public DocsElements {};
class DocsFile : public DocsElements {};

TEST_F(DocsFolder, ListingsMergeAndNotifyInBatchesInListingOrder) {
  // The listing of folder "p" changes between syncs; each step gives the
  // notices in order (the listing's own order: folders first).
  const json parent = {{"id", "p"}, {"type", "folder"}, {"isparent", true}, {"displayname", "Proj"},
                       {"filename", "Proj"}, {"parentid", "a1"}, {"progenyeditdate", "20240101000000"}};
  json changedParent = parent;
  changedParent["progenyeditdate"] = "20240301000000";
  json renamedParent = parent;
  renamedParent["progenyeditdate"] = "20240401000000";
  const json note = {{"id", "n1"}, {"type", "note"}, {"displayname", "a note"}};
  const json link = {{"id", "k1"}, {"type", "link"}, {"displayname", "a link"}, {"url", "https://x.test/"}};
  // In the expected notices, 0 opens a sync and 1 closes it, 2 is a created element, 3 a deleted
  // one, and 4 an update of a known one. The second step offers d2 in place of d1, but two
  // children and an unchanged date leave the old children in place. The third has the file listed
  // before d2, yet the children keep folders first.
  struct Step {
    const char* what;
    json listing;
    std::vector<std::string> events;
    std::vector<std::string> children;
  } steps[] = {
      {"first listing: created, notes and links left out",
       json::array({parent, folderEntry("d1", "Docs", "p"), note, fileEntry("v1", "s1", "a.txt", "p", "AA", 10), link}),
       {"0:p", "2:p", "2:d1", "2:s1", "1:p"},
       {"d1", "s1"}},
      {"same count and date: no merge",
       json::array({parent, folderEntry("d2", "Other", "p"), fileEntry("v1", "s1", "a.txt", "p", "AA", 10)}),
       {"0:p", "4:p", "1:p"},
       {"d1", "s1"}},
      {"new date: d2 created, d1 deleted",
       json::array({changedParent, fileEntry("v1", "s1", "a.txt", "p", "AA", 10), folderEntry("d2", "Other", "p")}),
       {"0:p", "4:p", "2:d2", "3:d1", "1:p"},
       {"d2", "s1"}},
      {"a file renamed under its stream id is neither created nor deleted",
       json::array({renamedParent, fileEntry("v2", "s1", "b.txt", "p", "BB", 11), folderEntry("d2", "Other", "p")}),
       {"0:p", "4:p", "1:p"},
       {"d2", "s1"}},
  };
  // Lives across the steps, because each later step has to meet the children left by the one
  // before.
  std::shared_ptr<StowboxSystemElementFolder> folder;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    script("listex", "p", step.listing);
    // Cleared before the sync starts; otherwise waitFor would be satisfied at once by the "1:p" of
    // the step before.
    rec.events.clear();
    if (!folder) {
      folder = StowboxSystemElementFolder::initWithNode(StowboxNode::initWithID("p", StowboxNode::kFolder), model.get());
      // Adding a folder that the model doesn't know starts its first sync, so no sync() call is
      // made here.
      model->addElement(folder);
    } else {
      folder->sync();
    }
    waitFor("1:p");
    EXPECT_EQ(rec.events, step.events);
    std::vector<std::string> ids;
    for (const auto& n : folder->getChildren().value_or(std::vector<StowboxNodeRef>{})) ids.push_back(n->ID());
    EXPECT_EQ(ids, step.children);
  }
  // Children keep their elements; the deleted one stays in the cache.
  EXPECT_TRUE(model->resolve(StowboxNode::initWithID("d1", StowboxNode::kFolder)));
  auto file = std::dynamic_pointer_cast<StowboxSystemElementFile>(
      model->resolve(StowboxNode::initWithID("s1", StowboxNode::kFile)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->internalName, "a.txt");  // refreshed by its own sync only
  EXPECT_EQ(file->parent()->ID(), "p");

  // The element cache archives the children and reads them back.
  ASSERT_TRUE(model->saveToArchive(false));
  auto again = StowboxModel::createFromArchive("u1");
  auto back = std::dynamic_pointer_cast<StowboxSystemElementFolder>(
      again->resolve(StowboxNode::initWithID("p", StowboxNode::kFolder)));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->getChildren());
  EXPECT_EQ(back->getChildren()->size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<StowboxSystemElementFile>(
      again->resolve(StowboxNode::initWithID("s1", StowboxNode::kFile))));
}

TEST_F(DocsFolder, HomeFolderAccessListAndFavourites) {
  // The home folder: marked, named from the user, a favourite; sub-folders
  // of the most recently used folder list themselves at once.
  model->userModel().qzMRUNode = StowboxNode::initWithID("h1", StowboxNode::kFolder);
  script("listex", "h1",
         json::array({{{"id", "h1"}, {"type", "folder"}, {"isparent", true}, {"displayname", "home"},
                       {"filename", "home"}, {"parentid", "a1"}, {"canupload", true}},
                      folderEntry("sub", "Sub", "h1")}));
  script("listex", "sub", json::array({{{"id", "sub"}, {"type", "folder"}, {"isparent", true}, {"parentid", "h1"},
                                        {"displayname", "Sub"}, {"filename", "Sub"}}}));
  auto home = StowboxSystemElementFolder::initWithNode(StowboxNode::initWithID("h1", StowboxNode::kFolder), model.get());
  model->addElement(home);
  // Waiting for the sub-folder's closing notice covers the home folder too, whose listing had to
  // arrive first to reveal "sub".
  waitFor("1:sub");
  EXPECT_TRUE(home->isMyDocs);
  EXPECT_EQ(home->displayName, "Ann Lee");
  EXPECT_TRUE(home->isFavorite());
  EXPECT_EQ(home->iconName(), DOXUtility_iconNameForType(std::string("DOXFolderIcon_ReadWrite")));
  home->sync();
  // The recorder wasn't cleared, so the first sync's notice is still counted and the second sync
  // makes it two.
  waitFor("1:h1", 2);
  EXPECT_EQ(home->displayName, "Ann Lee");  // not the service's name
  home->setFavoriteStatus(false);           // the home folder stays a favourite
  EXPECT_TRUE(home->isFavorite());

  // An access-list load queued while the sync runs starts after its batch.
  rec.events.clear();
  home->sync();
  // Called before the loop has run again, so the sync is still open. If the load jumped the queue,
  // 12 would land ahead of 1 in the list.
  home->updatePermissions();
  waitFor("12:h1");
  std::vector<std::string> expected = {"0:h1", "4:h1", "1:h1", "12:h1"};
  EXPECT_EQ(rec.events, expected);
  auto acl = home->returnPermissions();
  ASSERT_EQ(acl.size(), 4u);
  for (const auto& a : acl) {
    EXPECT_EQ(a->isAdminOrOwner, a->userID == "u1") << a->userID;
    EXPECT_EQ(a->isReadWrite, a->userID == "u2") << a->userID;
  }
  EXPECT_TRUE(home->isShared);
  auto someone = std::make_shared<StowboxAccount>();
  someone->userID = "u7";
  someone->isReadWrite = true;
  home->addUserToPermissions(someone, "hello");
  waitFor("13:h1");
  EXPECT_EQ(home->returnPermissions().size(), 4u);  // until the next load
  EXPECT_EQ(countOp("/rest/folder.aspx", "grant"), 1u);

  // Favourites: only a shared folder can become one.
  auto sub = std::dynamic_pointer_cast<StowboxSystemElementFolder>(
      model->resolve(StowboxNode::initWithID("sub", StowboxNode::kFolder)));
  ASSERT_TRUE(sub);
  sub->setFavoriteStatus(true);
  EXPECT_FALSE(sub->isFavorite());
  // Registering the node as shared is the one thing changed between the refused call and the
  // accepted one.
  model->sharedFolders().addFolder(std::make_shared<StowboxSharedFolder>(sub->node(), "Sub", 5, true));
  sub->setFavoriteStatus(true);
  EXPECT_TRUE(sub->isFavorite());
  sub->setFavoriteStatus(false);
  EXPECT_FALSE(sub->isFavorite());
}

TEST_F(DocsFile, DownloadSkipByMD5OfflineRefreshAndPurge) {
  const std::string v1(5000, 'a');
  tmp.write("www/v1.bin", v1);
  tmp.write("www/v2.bin", std::string(3000, 'b'));  // shorter than the 6000 bytes promised
  script("listex", "p",
         json::array({{{"id", "p"}, {"type", "folder"}, {"isparent", true}, {"displayname", "P"}, {"filename", "P"},
                       {"parentid", "a1"}, {"canupload", false}},
                      fileEntry("v1", "s1", "a.txt", "p", md5Of(v1), v1.size())}));
  // Three answers work together: the listing makes the element, getex gives details by stream id,
  // and download turns the version id into the nginx link. MD5 and size come from v1 itself, so
  // they match the bytes that nginx sends.
  script("getex", "s1", fileEntry("v1", "s1", "a.txt", "p", md5Of(v1), v1.size()));
  script("download", "v1", "http://127.0.0.1:" + std::to_string(port) + "/v1.bin");
  auto folder = StowboxSystemElementFolder::initWithNode(StowboxNode::initWithID("p", StowboxNode::kFolder), model.get());
  model->addElement(folder);
  waitFor("1:p");
  auto file = std::dynamic_pointer_cast<StowboxSystemElementFile>(
      model->resolve(StowboxNode::initWithID("s1", StowboxNode::kFile)));
  ASSERT_TRUE(file);

  // First download: details, link, transfer.
  rec.events.clear();
  file->download();
  waitFor("8:s1");
  EXPECT_EQ(rec.events, (std::vector<std::string>{"4:s1", "8:s1"}));
  const fs::path copy = tmp / "Documents" / "dox" / "u1" / "s1" / "a.txt";
  EXPECT_EQ(file->localFilePath().value_or(""), copy.string());
  EXPECT_EQ(testsupport::TempDir::read(copy), v1);
  // The folder was listed with canupload false, so the copy gets no write permission.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read);  // parent read-only
  EXPECT_TRUE(file->isDownloaded);
  EXPECT_EQ(file->downloadError->errorKind(), 0);
  EXPECT_EQ(model->cachedPreviewedFiles().getFiles().size(), 1u);
  EXPECT_EQ(nginxHits("/v1.bin"), 1u);

  // Second download: the copy matches size and MD5, nothing is fetched.
  rec.events.clear();
  file->download();
  waitFor("8:s1");
  EXPECT_EQ(rec.events, (std::vector<std::string>{"4:s1", "8:s1"}));
  EXPECT_EQ(nginxHits("/v1.bin"), 1u);
  // The count stays at one, so the details answer alone settled the matter and no new link was
  // asked for.
  EXPECT_EQ(countOp("/rest/file.aspx", "download"), 1u);

  // Offline and back: the copy moves between the caches, not fetched again.
  rec.events.clear();
  file->setOfflineState(true);
  waitFor("8:s1");
  EXPECT_TRUE(file->isOffline);
  EXPECT_EQ(model->GetOfflineFiles().size(), 1u);
  EXPECT_TRUE(model->cachedPreviewedFiles().getFiles().empty());
  // Takes effect within the call: the next checks run without the main loop, unlike the step to
  // offline, which is awaited through notice 8.
  file->setOfflineState(false);
  EXPECT_FALSE(file->isOffline);
  EXPECT_TRUE(model->GetOfflineFiles().empty());
  EXPECT_EQ(model->cachedPreviewedFiles().getFiles().size(), 1u);
  EXPECT_EQ(nginxHits("/v1.bin"), 1u);

  // A new version whose transfer breaks off halfway keeps the old copy.
  script("getex", "s1", fileEntry("v2", "s1", "a.txt", "p", md5Of(std::string(6000, 'b')), 6000));
  script("download", "v2", "http://127.0.0.1:" + std::to_string(port) + "/v2.bin");
  rec.events.clear();
  file->download();
  waitFor("8:s1");
  EXPECT_NE(file->downloadError->errorKind(), 0);
  EXPECT_EQ(file->node()->lastError, file->downloadError);
  EXPECT_EQ(testsupport::TempDir::read(copy), v1);
  EXPECT_EQ(nginxHits("/v2.bin"), 1u);

  // Purge: the copy and its folder go, and so do the cache entries.
  file->purge();
  // No loop runs between purge() and these checks, so everything has to be removed before it
  // returns.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(copy.parent_path()));
  EXPECT_FALSE(file->isDownloaded);
  EXPECT_TRUE(model->cachedPreviewedFiles().getFiles().empty());

  // Delete on the service: kind 3 both ways; a refusal carries the error.
  struct {
    json reply;
    int kind;
  } deletes[] = {{"deleted", 0}, {{{"errorCode", 350}, {"errorMessage", "gone"}}, 1000}};
  for (const auto& d : deletes) {
    script("delete", "s1", d.reply);
    rec.events.clear();
    file->remove();
    waitFor("3:s1");
    EXPECT_EQ(file->deleteError->errorKind(), d.kind);
    EXPECT_EQ(file->node()->lastError != nullptr, d.kind != 0);
  }
}

TEST_F(DocsFile, SyncFailuresWithAQueuedDownload) {
  // A failed sync with a current local copy files the copy as the
  // download's result; "item not found" purges it instead.
  const std::string body(2000, 'c');
  tmp.write("www/c.bin", body);
  script("listex", "p",
         json::array({{{"id", "p"}, {"type", "folder"}, {"isparent", true}, {"parentid", "a1"}, {"canupload", true}},
                      fileEntry("v1", "s1", "c.txt", "p", md5Of(body), body.size())}));
  script("getex", "s1", fileEntry("v1", "s1", "c.txt", "p", md5Of(body), body.size()));
  script("download", "v1", "http://127.0.0.1:" + std::to_string(port) + "/c.bin");
  auto folder = StowboxSystemElementFolder::initWithNode(StowboxNode::initWithID("p", StowboxNode::kFolder), model.get());
  model->addElement(folder);
  waitFor("1:p");
  auto file = std::dynamic_pointer_cast<StowboxSystemElementFile>(
      model->resolve(StowboxNode::initWithID("s1", StowboxNode::kFile)));
  ASSERT_TRUE(file);
  // Puts a good copy in place; both cases below start from it, so the one that purges it has to
  // come last.
  file->download();
  waitFor("8:s1");
  const fs::path copy = tmp / "Documents" / "dox" / "u1" / "s1" / "c.txt";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Code 500 gives sync kind 100, yet the download ends with 0 because the copy still fits the
  // last known details. Code 350 gives 1000 for both and removes the copy.
  struct {
    int code, kind;
    bool copyKept;
    int downloadKind;
  } cases[] = {{500, 100, true, 0}, {350, 1000, false, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    script("getex", "s1", {{"errorCode", c.code}, {"errorMessage", "scripted"}});
    rec.events.clear();
    file->download();
    waitFor("8:s1");
    // Notice 4 is absent because the sync failed and there were no new details to announce.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"8:s1"}));
    EXPECT_EQ(file->syncError->errorKind(), c.kind);
    EXPECT_EQ(file->downloadError->errorKind(), c.downloadKind);
    EXPECT_EQ(fs::exists(copy), c.copyKept);
  }
}

}  // namespace
