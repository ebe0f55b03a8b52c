// The launch pad's documents tab over a logged-on model of the scripted
// file-sharing service: the switch and the logon, the tiles of the root and
// of a folder, search paging, the offline toggle, opening a document with
// the application its type is associated with, and the observers.
#include <gtest/gtest.h>

#include "../documents/docs_screens_fixture.h"
#include "app/controls/jx_switcher_control.h"
#include "app/documents/folder_info_view.h"
#include "app/launchpad/jx_launch_pad_view_controller.h"
#include "documents/model/stowbox_file.h"
#include "documents/qz/qz_items.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/catalogue/jx_application_services.h"
#include "store/store.h"
#include "store/store_manager.h"
#include "support/golden.h"

using namespace docstest;
namespace ui = platform::ui;

namespace {

nlohmann::json folderEntry(const std::string& id, const std::string& name, const std::string& parent) {
  return {{"id", id}, {"type", "folder"}, {"isparent", true}, {"displayname", name}, {"filename", name},
          {"parentid", parent}, {"canupload", true}};
}

nlohmann::json fileEntry(const std::string& id, const std::string& name, const std::string& parent) {
  return {{"id", id},         {"type", "file"},     {"streamid", id}, {"displayname", name},
          {"filename", name}, {"parentid", parent}, {"md5", "0"},     {"size", "10"},
          {"creationdate", "20240102030405"}};
}

}  // namespace

class DocsTab : public DocsScreensTest {
 protected:
  void SetUp() override {
    DocsScreensTest::SetUp();
    platform::DeviceEnvironment::current().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    for (const char* n : {"DocStoreLoginNotSuccessful"})
      tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          n, [this](const platform::Notification& note) { posted.push_back(note.name); }));
  }
  void TearDown() override {
    if (lp && lp->modalAppLaunchController) lp->modalAppLaunchController->cancelAppLaunch();
    settle(1000);
    if (lp && lp->isViewLoaded()) lp->view().removeFromSuperview();
    lp.reset();
    platform::DeviceEnvironment::current().setStatusBarOrientation(platform::InterfaceOrientation::Portrait);
    DocsScreensTest::TearDown();
  }
  // The launch pad made with the switch as given, on screen.
  JXLaunchPadViewController& makePad(bool switchOn) {
    platform::HostPrefs::standard().setBool(docs::kDocsFeatureEnabledKey, switchOn);
    lp = std::make_shared<JXLaunchPadViewController>();
    pad->view().addSubview(lp->viewPtr());
    settle();
    return *lp;
  }
  // A listed, last used store through the legacy gateway whose catalogue
  // lists the given applications.
  std::shared_ptr<Store> addStore(const std::string& name, const std::vector<std::string>& apps) {
    auto& manager = StoreManager::sharedStoreManager();
    Store s(Store::newUUID());
    s.name = name;
    s.address = "https://" + name + ".example.test/";
    s.useDSServiceViaLegacyKQEE = true;
    EXPECT_TRUE(manager.addStore(s));
    auto store = manager.storeForName(name);
    auto tree = std::make_shared<MorvathAppTreeNode>("");
    auto list = std::make_shared<MorvathAppTreeNode::Children>();
    for (auto& a : apps) {
      auto r = std::make_shared<MorvathAppResource>();
      r->fName = a;
      r->inName = "Store." + a;
      r->description = a;
      list->push_back(std::make_shared<MorvathAppTreeNode>(a, r));
    }
    tree->setMyChildren(list);
    store->applicationServices = JXApplicationServices::applicationServicesForStore(store.get());
    store->appTree = tree;
    dynamic_cast<JXApplicationServices&>(*store->applicationServices).parseAppTree(tree);
    manager.setLastUsedStore(store);
    return store;
  }
  std::vector<std::string> tileNames() {
    std::vector<std::string> out;
    for (auto& t : *lp->dataViewControllerList) {
      if (t->isDownloadDocsFolder) out.push_back("(downloads)");
      else if (auto e = model->resolve(t->myNode)) out.push_back(e->displayName);
      else out.push_back("?");
    }
    return out;
  }
  // A folder under the root filled from a listing with the given
  // children, as a sync fills it.
  StowboxFolderRef listedFolder(const std::string& id, const std::string& name, std::vector<nlohmann::json> children) {
    auto f = folder(id, name, "root");
    nlohmann::json a = nlohmann::json::array();
    a.push_back(folderEntry(id, name, "root"));
    for (auto& c : children) a.push_back(c);
    auto listing = qz::QZFolder::parseQZFolderUsingJSONValue(a, true);
    EXPECT_TRUE(listing);
    if (listing) f->populateWithQZFolder(*listing);
    EXPECT_EQ(f->numChildren, children.size());
    return f;
  }
  // The switcher's choice, as a tap on its button gives it.
  void chooseTab(int tag) {
    for (auto& b : lp->switcherControl->buttons())
      if (b->tag() == tag) lp->buttonPressed(*b);
  }
  bool buttonHidden(int tag) {
    for (auto& b : lp->switcherControl->buttons())
      if (b->tag() == tag) return b->hidden();
    return false;
  }

  std::shared_ptr<JXLaunchPadViewController> lp;
};

TEST_F(DocsTab, TheSwitchAndTheStoresDocumentsApplicationDecideTheLogon) {
  // The post-logon step of a store through the legacy gateway: with the switch off the
  // documents are never opened; with it on, a store without the documents
  // application is refused at once.
  struct {
    const char* what;
    bool switchOn, documentsApp;
    size_t refused;
  } cases[] = {
      {"switch off, documents application", false, true, 0},
      {"switch on, no documents application", true, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    posted.clear();
    auto& p = makePad(c.switchOn);
    auto store = addStore(std::string("Store") + (c.switchOn ? "On" : "Off"), {"Writer"});
    if (c.documentsApp) store->stowboxURL = "https://docs.example.test/";
    store->setLoggedIn(true);
    p.storeLoggedOn(store);
    settle(500);
    EXPECT_EQ(count("DocStoreLoginSuccessful"), 0u);
    EXPECT_EQ(count("DocStoreLoginNotSuccessful"), c.refused);
    EXPECT_TRUE(buttonHidden(tabmanager::kAppsTab));
    EXPECT_TRUE(buttonHidden(tabmanager::kDataTab));
    // Tab 3 cannot be chosen without the switch: no documents grid exists
    // and the applications grid stays.
    p.showViewForTag(tabmanager::kDataTab);
    EXPECT_EQ(bool(p.docScrollViewController), c.switchOn);
    EXPECT_EQ(p.scrollViewController->view().hidden(), c.switchOn);
    if (!c.switchOn) {
      // A success told by someone else shows nothing with the switch off.
      platform::NotificationCenter::defaultCenter().post("DocStoreLoginSuccessful");
      EXPECT_TRUE(buttonHidden(tabmanager::kDataTab));
    }
    lp->view().removeFromSuperview();
    lp.reset();
  }
}

TEST_F(DocsTab, RootAndFolderTilesSearchPagingAndTheToggle) {
  auto& p = makePad(true);
  // The root: the user's own folder, three favourites (a file among them),
  // and a folder that is neither.
  auto mine = folder("md", "Zulu Docs", "root");
  mine->isMyDocs = true;
  favourite(mine);
  auto zeta = folder("z", "Zeta", "root");
  auto alpha = folder("a", "alpha", "root");
  auto memo = file("m", "Memo.txt", "root");
  for (auto& e : std::vector<StowboxElementRef>{zeta, alpha, memo}) favourite(e);
  folder("o", "Other", "root");
  // A folder of 30 files and one sub-folder.
  std::vector<nlohmann::json> children{{{"id", "sub"}, {"type", "folder"}, {"displayname", "Sub"}, {"filename", "Sub"}, {"parentid", "many"}}};
  for (int i = 0; i < 30; ++i) {
    char name[24];  // room for any int
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    children.push_back(fileEntry("s" + std::to_string(i), name, "many"));
  }
  auto big = listedFolder("many", "Many", children);

  chooseTab(tabmanager::kDataTab);
  EXPECT_EQ(p.docsViewType, 0);
  EXPECT_EQ(tileNames(), (std::vector<std::string>{"(downloads)", "Zulu Docs", "alpha", "Zeta", "Memo.txt"}));
  EXPECT_TRUE(p.folderInfoView->view().hidden());
  EXPECT_FALSE(p.searchDocsButton->hidden());
  EXPECT_TRUE(p.scrollViewController->view().hidden());
  EXPECT_FALSE(p.docScrollViewController->view().hidden());
  EXPECT_EQ(p.docScrollViewController->dataViewContainer->frame(), p.scrollViewBase->frame());

  // Inside a folder every child gets a tile, folders first; the panel shows
  // and the grid sits under it.
  model->userModel().qzMRUNode = big->node();
  platform::NotificationCenter::defaultCenter().post("JXDataNavigateIntoFolder");
  auto names = tileNames();
  ASSERT_EQ(names.size(), 31u);
  EXPECT_EQ(names.front(), "Sub");
  EXPECT_EQ(names[1], "f00.txt");
  EXPECT_EQ(names.back(), "f29.txt");
  EXPECT_FALSE(p.folderInfoView->view().hidden());
  auto base = p.scrollViewBase->frame();
  double h = std::trunc(p.folderInfoView->view().frame().size.height);
  // The grid starts below the panel (it then widens the container to its pages).
  EXPECT_EQ(p.docScrollViewController->dataViewContainer->frame().origin,
            (ui::Point{base.origin.x + 10, base.origin.y + h}));

  // Search paging: the page of the found element's index among its
  // parent's children, then its tile opens (a file's tile: its menu).
  struct {
    int index;
    bool portrait;
    int perPage, page;
  } searches[] = {{25, false, 15, 1}, {25, true, 16, 1}, {30, true, 16, 1}, {16, false, 15, 1}, {7, true, 16, 0}};
  for (const auto& s : searches) {
    SCOPED_TRACE(std::to_string(s.index) + (s.portrait ? " portrait" : " landscape"));
    platform::DeviceEnvironment::current().setStatusBarOrientation(
        s.portrait ? platform::InterfaceOrientation::Portrait : platform::InterfaceOrientation::LandscapeLeft);
    auto children = big->getChildren().value_or(std::vector<StowboxNodeRef>{});
    ASSERT_GT(children.size(), size_t(s.index));
    auto found = model->resolve(children[size_t(s.index)]);
    p.setSearchElementForView(found);
    p.setupFolderInfoViewAfterSearch();
    p.updateStoreDocuments(nullptr);
    EXPECT_TRUE(p.searchElement) << "the paging waits for the main queue";
    settle();
    EXPECT_EQ(p.docScrollViewController->itemsPerPage(), s.perPage);
    EXPECT_EQ(int(p.currentDocScrollViewPage), s.page);
    EXPECT_EQ(p.docScrollViewController->currentVisiblePage(), s.page);
    EXPECT_FALSE(p.searchElement);
    // The found file's tile opened its item menu; no other did.
    int opened = 0;
    for (auto& t : *p.dataViewControllerList) {
      if (!t->myPopoverController) continue;
      ++opened;
      EXPECT_TRUE(docs::sameNode(t->myNode, found->node()));
      t->myPopoverController->dismiss(false);
    }
    EXPECT_EQ(opened, 1);
  }
  // An element that is not among its parent's children, and one whose
  // parent does not resolve: cleared, no scroll.
  p.docScrollViewController->scrollToPage(0);
  p.currentDocScrollViewPage = 0;
  for (auto stray : {file("x", "Stray.txt", "many"), file("y", "Lost.txt", "nowhere")}) {
    p.setSearchElementForView(stray);
    p.updateStoreDocuments(nullptr);
    settle();
    EXPECT_FALSE(p.searchElement);
    EXPECT_EQ(p.currentDocScrollViewPage, 0u);
  }

  // The toggle: the offline files (view type 2), then back to the store
  // documents on the remembered page.
  platform::DeviceEnvironment::current().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
  auto offline = file("off1", "Kept.txt", "many");
  model->addToDownloadedFiles(offline->node(), 1700000000, 10);
  p.updateStoreDocuments(nullptr);
  p.docScrollViewController->scrollToPage(2);
  platform::NotificationCenter::defaultCenter().post("JXDataToggleDocsView");
  EXPECT_EQ(p.docsViewType, 2);
  EXPECT_EQ(tileNames(), std::vector<std::string>{"Kept.txt"});
  EXPECT_EQ(p.dataViewControllerList->front()->viewType, 2);
  EXPECT_TRUE(p.searchDocsButton->hidden());
  p.docsViewType = 1;  // changed elsewhere: the toggle still returns to the store
  platform::NotificationCenter::defaultCenter().post("JXDataToggleDocsView");
  EXPECT_EQ(p.docsViewType, 0);
  EXPECT_EQ(tileNames().size(), 31u);
  EXPECT_EQ(p.docScrollViewController->currentVisiblePage(), 2);
  platform::NotificationCenter::defaultCenter().post("JXDataToggleDocsView");
  EXPECT_EQ(p.docsViewType, 2);

  // Tab 1 brings the applications back; tab 3 the offline view it left.
  chooseTab(tabmanager::kAppsTab);
  EXPECT_FALSE(p.scrollViewController->view().hidden());
  EXPECT_TRUE(p.docScrollViewController->view().hidden());
  chooseTab(tabmanager::kDataTab);
  EXPECT_EQ(tileNames(), std::vector<std::string>{"Kept.txt"});

  // A current folder that went away falls back to the root.
  p.docsViewType = 0;
  model->userModel().qzMRUNode = StowboxNode::initWithID("gone", StowboxNode::kFolder);
  platform::NotificationCenter::defaultCenter().post("JXDataNavigateIntoFolder");
  EXPECT_TRUE(docs::sameNode(model->userModel().qzMRUNode, model->userModel().qzUserRootNode));
  EXPECT_EQ(tileNames().front(), "(downloads)");
}

TEST_F(DocsTab, ADocumentOpensWithTheAssociatedApplicationOnly) {
  auto& p = makePad(true);
  auto store = addStore("Docs", {"Writer", "Sheets"});
  store->fileTypeAssociation = std::make_shared<platform::ArchiveDictionary>();
  (*store->fileTypeAssociation)[".docx"] = std::string("Writer");
  (*store->fileTypeAssociation)[".xlsx"] = std::string("Missing App");
  auto report = file("r", "Report.docx", "root");
  report->internalName = "Report.docx";
  report->latestFileID = "v1";
  auto sheet = file("t", "Table.xlsx", "root");
  auto note = file("n", "Note.txt", "root");
  struct {
    StowboxFileRef doc;
    bool opens;
  } cases[] = {{note, false}, {sheet, false}, {report, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc->displayName);
    JXDataViewController tile(JXDataViewController::kLayout, c.doc->node());
    tile.delegate = &p;
    p.docScrollViewController->scrollView->addSubview(tile.viewPtr());
    p.editDocumentClicked(tile);
    ASSERT_EQ(bool(p.modalAppLaunchController), c.opens);
    tile.view().removeFromSuperview();
    if (!c.opens) continue;
    auto& launch = *p.modalAppLaunchController;
    auto app = launch.launchApplication.lock();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->friendlyAppName(), "Writer");
    EXPECT_TRUE(launch.doxLaunch);
    ASSERT_TRUE(c.doc->localFilePath());
    EXPECT_EQ(launch.commandLineParameter, c.doc->localFilePath());
    auto path = std::filesystem::path(*c.doc->localFilePath());
    auto file = launch.updateRXPfile("[A]\nLongCommandLine=\n");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("\\\\Client\\C$\\Report.docx\n"), std::string::npos) << *file;
    EXPECT_NE(file->find("MountPoint=" + path.parent_path().string()), std::string::npos) << *file;
  }
}

TEST_F(DocsTab, RemovingAFavouriteAndTheTwoAnimations) {
  auto& p = makePad(true);
  std::vector<StowboxFolderRef> favs;
  for (int i = 0; i < 20; ++i) {
    auto f = folder("fav" + std::to_string(100 + i), "Fav " + std::to_string(100 + i), "root");
    favourite(f);
    favs.push_back(f);
  }
  chooseTab(tabmanager::kDataTab);
  ASSERT_EQ(tileNames().size(), 21u);  // downloads + 20: two pages of 20 at the root
  ASSERT_EQ(p.docScrollViewController->pageCount(), 2);
  p.docScrollViewController->scrollToPage(1);
  EXPECT_EQ(p.currentDocScrollViewPage, 1u);
  EXPECT_EQ(p.pageControl->currentPage(), 1);
  // Removing the last tile leaves one page: the grid steps back.
  model->removeFromFavoriteFolders(favs.back()->node());
  auto last = p.dataViewControllerList->back();
  p.deleteFavoriteForDataViewController(last.get());
  EXPECT_FALSE(model->resolve(favs.back()->node()));
  EXPECT_EQ(tileNames().size(), 20u);
  EXPECT_EQ(p.currentDocScrollViewPage, 0u);
  EXPECT_EQ(p.docScrollViewController->currentVisiblePage(), 0);

  // The folder flies to the favourites on the loop's clock, then the store
  // documents are rebuilt.
  auto row = std::make_shared<ui::View>(ui::Rect{0, 200, 300, 44});
  auto star = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  row->addSubview(star);
  size_t before = p.view().subviews().size();
  auto fav = folder("late", "Late", "root");
  favourite(fav);
  platform::NotificationCenter::defaultCenter().post("DOXBladeViewToggledFavorite", star.get());
  EXPECT_EQ(p.view().subviews().size(), before + 1);
  auto flying = p.view().subviews().back();
  EXPECT_EQ(flying->frame().origin, (ui::Point{6, 209}));
  settle(400);
  EXPECT_EQ(tileNames().size(), 21u);
  auto mid = JXLaunchPadViewController::favoriteFlightPoint({6, 209}, 200, 0.5);
  EXPECT_DOUBLE_EQ(mid.x, 0.25 * 6 + 0.5 * 90 + 0.25 * 512);
  EXPECT_DOUBLE_EQ(mid.y, 0.25 * 209 + 0.5 * 130 + 0.25 * 384);
  settle(600);
  EXPECT_EQ(p.view().subviews().size(), before);

  // A tile flies into the folder panel; then the current folder is entered.
  auto big = folder("plain", "Plain", "root");
  model->userModel().qzMRUNode = big->node();
  auto tile = p.dataViewControllerList->at(1);
  posted.clear();
  platform::NotificationCenter::defaultCenter().post("JXDataAnimateNavigatingIntoFolder", tile.get());
  EXPECT_EQ(count("JXDataNavigateIntoFolder"), 0u);
  settle(600);
  EXPECT_EQ(count("JXDataNavigateIntoFolder"), 1u);
  EXPECT_EQ(p.view().subviews().size(), before);
  EXPECT_FALSE(p.folderInfoView->view().hidden()) << "the folder it entered shows its panel";

  model->userModel().qzMRUNode = model->userModel().qzUserRootNode;
  // The model's favourites refresh rebuilds the store documents only on
  // the documents tab in the store view and without an error.
  struct {
    int viewType;
    int errorKind;
    bool rebuilt;
  } refreshes[] = {{0, 0, true}, {0, StowboxError::kNoNetworkConnectivity, false}, {2, 0, false}};
  for (const auto& r : refreshes) {
    SCOPED_TRACE(std::to_string(r.viewType) + "/" + std::to_string(r.errorKind));
    p.docsViewType = r.viewType;
    p.dataViewControllerList->clear();
    model->notifyModelListeners(StowboxError::createWithKind(r.errorKind), 2);
    settle();
    EXPECT_EQ(!p.dataViewControllerList->empty(), r.rebuilt);
  }
}

TEST_F(DocsTab, PicturesOfTheRootAndOfAFolderWithItsPanel) {
  auto& p = makePad(true);
  auto mine = folder("md", "Ann's Documents", "root");
  mine->isMyDocs = true;
  favourite(mine);
  for (const char* name : {"Projects", "Budgets"}) favourite(folder(std::string("f") + name, name, "root"));
  std::vector<nlohmann::json> children;
  for (const char* name : {"Minutes.docx", "Plan.pdf", "Budget.xlsx"})
    children.push_back(fileEntry(std::string("c") + name, name, "proj"));
  auto proj = listedFolder("proj", "Project X", children);
  p.view().setFrame({0, 0, 1024, 768});
  chooseTab(tabmanager::kDataTab);
  settle(500);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/docs_tab_root.png");
  model->userModel().qzMRUNode = proj->node();
  platform::NotificationCenter::defaultCenter().post("JXDataNavigateIntoFolder");
  settle(500);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/docs_tab_folder.png");
}
