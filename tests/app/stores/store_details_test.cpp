// The store details screen as the tablet's account switcher opens it (its
// row's detail button): sections by kind of store, deletion with and without
// the question, the editor in both modes and the one-editor rule, opening the
// store, and the share mail's profile link read back by Python and by the
// launcher's "createprofile".
#include "app/stores/jx_store_item_view_controller.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "app/launch/app_launcher.h"
#include "app/launch/custom_url.h"
#include "app/launchpad/jx_account_switcher_view_controller.h"
#include "app/launchpad/launch_pad_fixture.h"
#include "app/store_editor/edit_store_controller.h"
#include "app/web/web_interface_store_view_controller.h"
#include "auth/token/device.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/mail_composer.h"
#include "store/store_links.h"
#include "support/golden.h"
#include "support/peer.h"

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

// Expected texts come from the same lookup as the screen's, so the checks name keys and do not
// depend on the wording.
std::string loc(const std::string& key) { return platform::localizedString(key); }

// A section of the table: its header and how many rows it has.
struct Section {
  std::string header;
  int rows;
  bool operator==(const Section&) const = default;
};

// Lets a failed comparison print sections as {"header", rows} instead of raw bytes. It has to
// stand in the namespace of Section to be found.
std::ostream& operator<<(std::ostream& o, const Section& s) { return o << "{\"" << s.header << "\", " << s.rows << "}"; }

class StoreDetailsTest : public LaunchPadTest {
 protected:
  void SetUp() override {
    LaunchPadTest::SetUp();
    // The device environment is shared by the whole process and several tests change its version,
    // so the value found here is put back in TearDown().
    savedVersion = env().systemVersion();
    // The empty name observes every notification, and the set keeps the two that matter here.
    // Senders are stored as bare addresses to compare with; a store may be gone by then, so they
    // must not be dereferenced.
    token = platform::NotificationCenter::defaultCenter().addObserver("", [this](const platform::Notification& n) {
      static const std::set<std::string> kNames = {"DeleteStore", "CancelAsyncHTTP"};
      if (kNames.count(n.name)) posted.push_back({n.name, n.sender});
    });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The hook set by the opening test captures that test's locals by reference, so it must not
    // outlive the test.
    storeLinks().checkForDeviceState = nullptr;
    env().setSystemVersion(savedVersion);
    env().setIdiom(platform::UserInterfaceIdiom::Pad);
    LaunchPadTest::TearDown();
  }
  static platform::DeviceEnvironment& env() { return platform::DeviceEnvironment::current(); }

  std::shared_ptr<Store> listed(const std::string& name) { return addStore(name, root({leaf("Notepad")})); }

  // The switcher in its popover, then the detail button of the store's row.
  JXStoreItemViewController* openDetails(const std::string& name) {
    // A switcher that is already up is used as it stands, so a test that needs a new one dismisses
    // the popover first.
    if (!pad().accountsNavController) pad().changeStore();
    settle();
    auto* switcher = pad().jxAccountSwitcherViewController.get();
    if (!switcher) return nullptr;
    auto row = StoreManager::sharedStoreManager().storeIndexForName(name);
    // ASSERT cannot be used in a function that returns a value. A failure here goes on, so callers
    // have to check the returned pointer themselves.
    EXPECT_GE(row, 0) << name;
    EXPECT_TRUE(driver->tapDetailButton(*switcher->tableView, {0, int(row)}));
    settle();
    if (!pad().accountsNavController) return nullptr;
    // Null when some other screen is on top, for instance when the tap did not push the details.
    return dynamic_cast<JXStoreItemViewController*>(pad().accountsNavController->topViewController());
  }
  static std::vector<Section> sections(JXStoreItemViewController& s) {
    std::vector<Section> out;
    for (int i = 0; i < s.tableView->numberOfSections(); ++i)
      out.push_back({s.tableView->headerTitle(i), s.tableView->numberOfRows(i)});
    return out;
  }
  static ui::Button* deleteButton(JXStoreItemViewController& s) {
    // The section is asked for each time because its index moves: it is 1 after the actions alone
    // and 2 when a device section comes first. The button is then found by its tag among the
    // cell's subviews.
    auto* cell = s.tableView->cellForRow({s.deleteSection(), 0});
    if (!cell) return nullptr;
    for (auto& v : cell->contentView().subviews())
      if (v->tag() == storeitem::kDeleteButtonTag) return dynamic_cast<ui::Button*>(v.get());
    return nullptr;
  }
  std::vector<std::pair<std::string, const void*>> posted;
  platform::NotificationCenter::Token token = 0;
  std::string savedVersion;
};

std::shared_ptr<Device> namedDevice(const std::string& name) {
  return std::make_shared<Device>(name, "tablet", "Pad", "17.0", "id-1");
}

TEST_F(StoreDetailsTest, SectionsByKindOfStore) {
  start();
  const std::string actions = loc("StoreItemActionsLabel");
  const std::string device = loc("DeviceNameLabel") + ": Ann's tablet";
  // The wanted sections in table order. A store behind the legacy gateway has three action rows,
  // because it has no row for sharing, and the others have four. The device section is a header
  // with no rows, and it needs both the legacy gateway and a device with a name.
  struct Case {
    const char* name;
    std::function<void(Store&)> setUp;
    std::vector<Section> want;
  } cases[] = {
      {"Classic", [](Store&) {}, {{actions, 4}, {"", 1}}},
      {"Services", [](Store& s) { s.useDSService = true; }, {{actions, 4}, {"", 1}}},
      // A named device shows only on a store reached through the legacy gateway.
      {"ServicesDevice",
       [](Store& s) {
         s.useDSService = true;
         s.registeredDevice = namedDevice("Ann's tablet");
       },
       {{actions, 4}, {"", 1}}},
      {"LegacyDevice",
       [](Store& s) {
         s.useDSServiceViaLegacyKQEE = true;
         s.registeredDevice = namedDevice("Ann's tablet");
       },
       {{device, 0}, {actions, 3}, {"", 1}}},
      {"LegacyUnnamed",
       [](Store& s) {
         s.useDSServiceViaLegacyKQEE = true;
         s.registeredDevice = std::make_shared<Device>();
       },
       {{actions, 3}, {"", 1}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stores stay listed from case to case, so the last one is opened from a list of five;
    // openDetails() finds the row by name. The set-up comes before the screen opens, so the screen
    // is built from the finished store.
    auto store = listed(c.name);
    c.setUp(*store);
    auto* details = openDetails(c.name);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->title(), c.name);
    EXPECT_EQ(sections(*details), c.want);
    auto* edit = details->tableView->cellForRow({details->actionsSection(), 0});
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->textLabel().text(), loc("StoreEditStore"));
    EXPECT_EQ(edit->accessoryType(), ui::AccessoryType::None);
    // Duplicate and Open come after Share, the last two rows.
    int rows = c.want[details->actionsSection()].rows;
    // With four rows the order is edit, share, duplicate, open. With three, duplicate is row 1 and
    // open row 2, which is why the last two are counted from the end.
    if (rows == 4) {
      EXPECT_EQ(details->tableView->cellForRow({details->actionsSection(), 1})->textLabel().text(),
                loc("StoreShareSettings"));
    }
    EXPECT_EQ(details->tableView->cellForRow({details->actionsSection(), rows - 2})->textLabel().text(),
              loc("StoreDuplicateStore"));
    EXPECT_EQ(details->tableView->cellForRow({details->actionsSection(), rows - 1})->textLabel().text(),
              loc("StoreOpenStore"));
    auto* button = deleteButton(*details);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->currentTitle(), loc("StoreDeleteStore"));
    EXPECT_EQ(button->currentTitleColor(), ui::Color::red());
    EXPECT_EQ(button->frame().size.height, 50);
    EXPECT_EQ(details->tableView->cellForRow({details->deleteSection(), 0})->selectionStyle(),
              ui::CellSelectionStyle::None);
    // The presented popover takes the size the screen prefers: the table's
    // content under the bar.
    auto* nav = details->navigationController();
    // The preferred size leaves the bar out and the popover's height includes it: a content of 400
    // under a bar of 44 would give 375 by 400 preferred and a popover 444 high.
    double content = details->tableView->contentSize().height;
    // The fixture's tablet lies in landscape.
    EXPECT_EQ(details->preferredContentSize(), (ui::Size{375, content}));
    EXPECT_EQ(pad().accountsPopover()->popoverContentSize().height,
              content + nav->navigationBar().frame().size.height);
    pad().dismissAccountSwitcherPopover();
    settle();
  }
  // Before system 8 the switcher hands over its popover controller: 319 by
  // 279 as the screen comes, then the table's width by the content and bar.
  pad().dismissAccountSwitcherPopover();
  settle();
  // Has to be set before the screen opens, since the switcher hands over its popover controller on
  // the way there.
  env().setSystemVersion("7.1");
  auto* details = openDetails("Classic");
  ASSERT_TRUE(details);
  ASSERT_TRUE(details->popoverController);
  EXPECT_EQ(details->popoverController, pad().accountsPopover());
  // openDetails() has settled by now, so this sees the final size and not the 319 by 279 of the
  // start.
  EXPECT_EQ(details->popoverController->popoverContentSize(),
            (ui::Size{details->tableView->frame().size.width,
                      details->tableView->contentSize().height +
                          details->navigationController()->navigationBar().frame().size.height}));
}

TEST_F(StoreDetailsTest, DeleteWithSeveralStoresPostsAtOnceAndTheLastAsksFirst) {
  start();
  // Three stores, so that one can go through the button and one through the manager, leaving Acme
  // as the last. The pointers held here also keep the addresses valid for comparing with the
  // senders.
  auto a = listed("Acme"), b = listed("Beta"), c = listed("Core");
  auto* details = openDetails("Beta");
  ASSERT_TRUE(details);
  ASSERT_TRUE(driver->tap(deleteButton(*details)));
  EXPECT_FALSE(driver->visibleAlert());
  // Checked before settling: the notification is posted within the tap itself, with no question in
  // between.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (std::pair<std::string, const void*>{"DeleteStore", b.get()}));
  settle();
  EXPECT_EQ(StoreManager::sharedStoreManager().storeNameList(), (std::vector<std::string>{"Acme", "Core"}));
  // The launch pad went back to the switcher's list.
  EXPECT_TRUE(dynamic_cast<JXAccountSwitcherViewController*>(pad().accountsNavController->topViewController()));
  // Goes past the screen, straight to the manager, just to bring the list down to one store.
  StoreManager::sharedStoreManager().deleteStore(c, nullptr);
  settle();

  // The last store: the question, in the order of each kind of alert.
  struct Case {
    // The system version picks the kind of alert: the newer one lists the delete button first, the
    // older one Cancel.
    const char* version;
    std::vector<std::string> buttons;
  } cases[] = {
      {"9.3", {loc("StoreDeleteStoreDeleteButtonLabelKey"), loc("CancelButtonText")}},
      {"7.1", {loc("CancelButtonText"), loc("StoreDeleteStoreDeleteButtonLabelKey")}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.version);
    env().setSystemVersion(k.version);
    posted.clear();
    details = openDetails("Acme");
    ASSERT_TRUE(details);
    // The row taps as the button does.
    ASSERT_TRUE(driver->tapRow(*details->tableView, {details->deleteSection(), 0}));
    auto* alert = driver->visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), loc("StoreDeleteStoreWarningTitleKey"));
    EXPECT_EQ(alert->message(), loc("StoreDeleteStoreWarningMessageKey"));
    std::vector<std::string> buttons;
    for (int i = 0; i < alert->numberOfButtons(); ++i) buttons.push_back(alert->buttonTitleAtIndex(i));
    EXPECT_EQ(buttons, k.buttons);
    // Chosen by title, because Cancel is button 1 on 9.3 and button 0 on 7.1.
    ASSERT_TRUE(driver->chooseAlertButton(loc("CancelButtonText")));
    settle();
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 1u);
    // After Cancel nothing was posted, the store is still listed and the very same details screen
    // is on top.
    EXPECT_EQ(pad().accountsNavController->topViewController(), details);
    pad().dismissAccountSwitcherPopover();
    settle();
  }
  // The version is still 7.1 from the last case, so the confirmed deletion runs through the older
  // alert. TearDown() puts the version back.
  details = openDetails("Acme");
  ASSERT_TRUE(driver->tap(deleteButton(*details)));
  ASSERT_TRUE(driver->chooseAlertButton(loc("StoreDeleteStoreDeleteButtonLabelKey")));
  // The loop's last pass left posted empty, so the one entry comes from this confirmation.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second, a.get());
  settle();
  EXPECT_EQ(StoreManager::sharedStoreManager().storeCount(), 0u);
  EXPECT_TRUE(welcomeOnTop());
}

EditStoreController* presentedEditor(ui::NavigationController& nav) {
  // The editor comes inside a navigation controller of its own, as its first screen. Null stands
  // for no sheet, an empty one, or a sheet that shows something else.
  auto* sheet = dynamic_cast<ui::NavigationController*>(nav.presentedViewController());
  if (!sheet || sheet->viewControllers().empty()) return nullptr;
  return dynamic_cast<EditStoreController*>(sheet->viewControllers().front().get());
}

TEST_F(StoreDetailsTest, EditAndDuplicateOpenTheEditorInTheirModeCancelKeepsTheScreen) {
  start();
  auto store = listed("Acme");
  listed("Beta");
  struct Case {
    const char* name;
    bool duplicate;
  } cases[] = {{"edit row", false}, {"duplicate", true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* details = openDetails("Acme");
    ASSERT_TRUE(details);
    // Taken anew in each case, because the popover is dismissed at the end of the one before.
    auto& nav = *pad().accountsNavController;
    if (c.duplicate)
      details->cloneStore();
    else
      ASSERT_TRUE(driver->tapRow(*details->tableView, {details->actionsSection(), 0}));
    settle();
    // Set in both modes, so it does not tell a duplicate from an edit; the editor's two flags do.
    EXPECT_TRUE(details->clonedStore);
    auto* editor = presentedEditor(nav);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->editMode, !c.duplicate);
    EXPECT_EQ(editor->duplicateMode, c.duplicate);
    // Also in duplicate mode the editor is given the listed store itself, and so its title is the
    // original's name.
    EXPECT_EQ(editor->store, store);
    EXPECT_EQ(editor->title(), "Acme");
    EXPECT_EQ(nav.presentedViewController()->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
    ASSERT_TRUE(driver->tapItem(*editor->cancelButton()));
    settle();
    EXPECT_FALSE(nav.presentedViewController());
    EXPECT_EQ(nav.topViewController(), details);
    pad().dismissAccountSwitcherPopover();
    settle();
  }
}

TEST_F(StoreDetailsTest, ASecondEditorDismissesTheFirstAndASavePopsTheScreen) {
  start();
  auto store = listed("Acme");
  store->useWebInterface = true;
  listed("Beta");
  auto* details = openDetails("Acme");
  ASSERT_TRUE(details);
  // The save's web-interface store closes the switcher's popover as well.
  auto navKeep = pad().accountsNavController;
  auto& nav = *navKeep;
  details->editStore();
  settle();
  ASSERT_TRUE(presentedEditor(nav));
  // Another screen's editor comes up (it says so as it appears): ours goes
  // at once.
  auto other = EditStoreController::initWithPresentationStyle(0);
  // The sender is what tells the two editors apart: the notification carries an editor that is not
  // the one on screen, so ours has to give way. The other one is never presented.
  platform::NotificationCenter::defaultCenter().post(kDismissEditStore, other.get());
  settle();
  EXPECT_FALSE(nav.presentedViewController());
  EXPECT_EQ(nav.topViewController(), details);

  // A save (the web-interface store needs no logon) closes the screen too.
  details->editStore();
  settle();
  auto* editor = presentedEditor(nav);
  ASSERT_TRUE(editor);
  auto& name = editor->topCellForCellIdentifier(kEditStoreCellDescription).textField();
  // The typed text is added to the name already there, so "Acme" becomes "Acme Two", the name
  // looked up at the end.
  ASSERT_TRUE(driver->type(&name, " Two"));
  ASSERT_TRUE(editor->actionIsSave());
  ASSERT_TRUE(driver->tapItem(*editor->verifySaveButton()));
  settle();
  EXPECT_FALSE(nav.presentedViewController());
  // Cancel leaves the details on top, but after a save they are popped and the switcher's list is
  // back.
  EXPECT_TRUE(dynamic_cast<JXAccountSwitcherViewController*>(nav.topViewController()));
  EXPECT_TRUE(StoreManager::sharedStoreManager().storeForName("Acme Two"));
}

// The phone's editor reports no save: the screen takes the listed store of
// its identity again when it comes back, so it shows and deletes the rename.
TEST_F(StoreDetailsTest, AfterARenameThePhoneScreenShowsAndDeletesTheListedStore) {
  // The launcher is not started here. The test builds its own phone-sized window and navigation
  // stack, with the details pushed on a plain root screen.
  env().setIdiom(platform::UserInterfaceIdiom::Phone);
  auto& manager = StoreManager::sharedStoreManager();
  for (const char* n : {"Acme", "Beta"}) {
    // Each store gets a UUID of its own. That identity survives the rename and is how the listed
    // store is found again below.
    Store s(Store::newUUID());
    s.name = n;
    s.address = std::string("https://") + n + ".example.test/";
    ASSERT_TRUE(manager.addStore(s));
  }
  auto stale = manager.storeForName("Acme");
  auto window = std::make_unique<ui::Window>(ui::Size{320, 568});
  auto details = std::make_shared<JXStoreItemViewController>();
  details->store = stale;
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  ui::TestDriver phone(*window, &clock);
  nav->pushViewController(details, false);
  settle();
  // An editor's save puts its copy in the list.
  auto copy = stale->copy();
  // The list now holds the copy, while the screen still points at the object from before the
  // rename.
  copy->name = "Acme Renamed";
  ASSERT_TRUE(manager.updateStore(copy, *stale));
  // Covering the screen and uncovering it makes it appear again, which is when it looks up the
  // listed store. Without this round trip it would go on with the stale object.
  auto cover = std::make_shared<ui::ViewController>();
  nav->pushViewController(cover, false);
  settle();
  nav->popViewController(false);
  settle();
  EXPECT_EQ(details->title(), "Acme Renamed");
  EXPECT_EQ(details->store, manager.storeForName("Acme Renamed"));
  // Two stores are listed, so the row posts at once and no question has to be answered.
  ASSERT_TRUE(phone.tapRow(*details->tableView, {details->deleteSection(), 0}));
  ASSERT_EQ(posted.size(), 1u);
  // The sender has to be the listed copy and not the stale object; both share the UUID used for
  // this lookup.
  auto doomed = manager.storeForUUID(stale->storeUUID);
  EXPECT_EQ(posted[0].second, doomed.get());
  // The notification only asks for the deletion; here the test carries it out itself.
  manager.deleteStore(doomed, nullptr);
  settle();
  EXPECT_EQ(manager.storeNameList(), std::vector<std::string>{"Beta"});
  nav.reset();
  details.reset();
  window.reset();
}

TEST_F(StoreDetailsTest, WhileOpeningOnlyTheFirstSectionAndCancelPostsAFailedOpenUnlocks) {
  start();
  auto store = listed("Acme");
  // The legacy gateway and a named device give the screen three sections to begin with, so a drop
  // to one is visible.
  store->useDSServiceViaLegacyKQEE = true;
  store->registeredDevice = namedDevice("Ann's tablet");
  listed("Beta");
  auto* details = openDetails("Acme");
  ASSERT_TRUE(details);
  std::vector<Section> during;
  bool cancelShown = false;
  auto before = details->navigationItem().rightBarButtonItems;
  // The logon's first step fails after a person pressed Cancel.
  storeLinks().checkForDeviceState = [&](Store&) {
    during = sections(*details);
    auto& right = details->navigationItem().rightBarButtonItems;
    cancelShown = right.size() == 1 && right[0]->title() == loc("CancelButtonText");
    // Tapped in the middle of the opening, as a person would. It posts CancelAsyncHTTP without a
    // sender, and that has to be the only notification recorded.
    if (cancelShown) driver->tapItem(*right[0]);
    return false;
  };
  details->openStore();
  EXPECT_EQ(during, (std::vector<Section>{{loc("DeviceNameLabel") + ": Ann's tablet", 0}}));
  EXPECT_TRUE(cancelShown);
  EXPECT_EQ(posted, (std::vector<std::pair<std::string, const void*>>{{"CancelAsyncHTTP", nullptr}}));
  EXPECT_FALSE(details->openingStore);
  // The Cancel button replaced the bar's items during the opening, and the ones from before have
  // to return.
  EXPECT_EQ(details->navigationItem().rightBarButtonItems, before);
  EXPECT_EQ(sections(*details).size(), 3u);
  EXPECT_EQ(pad().accountsNavController->topViewController(), details);
  // Without a device section the actions are the one section.
  store->registeredDevice = nullptr;
  storeLinks().checkForDeviceState = [&](Store&) {
    during = sections(*details);
    return false;
  };
  details->openStore();
  EXPECT_EQ(during, (std::vector<Section>{{loc("StoreItemActionsLabel"), 3}}));
}

TEST_F(StoreDetailsTest, AWebInterfaceStorePushesTheSharedWebViewAnotherPopsIt) {
  start();
  auto web = listed("Site");
  web->useWebInterface = true;
  auto plain = listed("Plain");
  plain->setLoggedIn(false);
  auto shared = JXWebPortivoViewController::sharedInstance();
  // This screen is made by hand and is on no navigation stack: opening the store works on the
  // launcher's own stack, where the shared web view is pushed.
  auto details = std::make_shared<JXStoreItemViewController>();
  details->store = web;
  details->openStore();
  settle();
  EXPECT_EQ(nav().topViewController(), shared.get());
  // The web view on top and another web store: it stays and loads.
  details->openStore();
  settle();
  EXPECT_EQ(nav().topViewController(), shared.get());
  // A store that is no web-interface store, once logged on, takes it away.
  details->store = plain;
  // Called directly and not through openStore(), so Plain, which is logged off, needs no logon to
  // get to this step.
  details->transitionToStore();
  settle();
  EXPECT_NE(nav().topViewController(), shared.get());
}

TEST_F(StoreDetailsTest, SnapshotsOfAGatewayStoreADeviceSectionAndTheLastStoreQuestion) {
  start();
  auto gateway = listed("Gateway");
  gateway->useGateway = true;
  gateway->kqType = 3;
  gateway->gatewayAuth = 3;
  auto legacy = listed("Legacy");
  legacy->useDSServiceViaLegacyKQEE = true;
  legacy->registeredDevice = namedDevice("Ann's tablet");
  auto& window = *delegate->window();
  ASSERT_TRUE(openDetails("Gateway"));
  settle(600);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_details_gateway.png");
  pad().dismissAccountSwitcherPopover();
  settle();
  ASSERT_TRUE(openDetails("Legacy"));
  settle(600);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_details_device.png");
  pad().dismissAccountSwitcherPopover();
  settle();
  // Legacy is now the only store, so the delete button brings up the question instead of posting.
  StoreManager::sharedStoreManager().deleteStore(gateway, nullptr);
  settle();
  auto* details = openDetails("Legacy");
  ASSERT_TRUE(details);
  ASSERT_TRUE(driver->tap(deleteButton(*details)));
  settle(600);
  testsupport::expectSnapshotMatchesGolden(window, "tests/app/golden/store_details_last_store.png");
  // Answered so that the test does not end with the question still open.
  ASSERT_TRUE(driver->chooseAlertButton(loc("CancelButtonText")));
}

// --- the share mail

std::string run(const std::string& cmd) {
  // Errors are merged into the output, so a script that fails shows its message in the text the
  // caller compares. The exit status is not used.
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Python reads the outbox file: subject, recipients, the body's type, the
// link in the body, and each key of the link's query with its value.
std::string parseShareMail(const fs::path& file) {
  // The pattern ends the link at white space or "<", so a space left unescaped would cut it short.
  // Blank values are kept so that an empty key such as d= would still be printed.
  const std::string script =
      "import sys, re, email, email.policy, urllib.parse\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print('subject=' + m['subject'])\n"
      "print('to=' + str(m['to']))\n"
      "b = m.get_body(('html',))\n"
      "print('type=' + b.get_content_type())\n"
      "url = re.search(r'ridavozizurov://[^\\s<]+', b.get_content()).group(0)\n"
      "for k, v in urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query, keep_blank_values=True):\n"
      "    print(k + '=' + v)\n";
  // The quoted heredoc mark keeps the shell from expanding anything in the script, which arrives
  // as one argument of -c. The file's path becomes sys.argv[1]; it stands in single quotes, so it
  // must not contain one.
  return run("python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\" '" + file.string() + "'");
}

class ShareProfileTest : public StoreDetailsTest {};

TEST_F(ShareProfileTest, TheUrlByKindOfStore) {
  struct Case {
    const char* kind;
    std::function<void(Store&)> setUp;
    // What follows pname in the link. Store services carry ds=1, or the gateway's keys in its
    // place, and never a domain. A web interface store has wi=1 and no domain, and a classic store
    // always has d, even when it is empty.
    const char* tail;
  } cases[] = {
      {"store services without gateway", [](Store& s) { s.useDSService = true; }, "&ds=1"},
      {"web interface", [](Store& s) { s.useWebInterface = true; }, "&wi=1&gw=0"},
      {"classic with domain", [](Store& s) { s.domain = "corp"; }, "&d=corp&gw=0"},
      {"classic without domain", [](Store&) {}, "&d=&gw=0"},
      {"gateway, no authentication",
       [](Store& s) {
         s.useGateway = true;
         s.kqType = 3;
         // With authentication 1 the link says gw=0 although the store uses a gateway, and gwt and
         // gwa are left out.
         s.gatewayAuth = 1;
         s.domain = "corp";
       },
       "&d=corp&gw=0"},
      {"enterprise gateway, token",
       [](Store& s) {
         s.useGateway = true;
         s.kqType = 3;
         s.gatewayAuth = 3;
       },
       "&d=&gw=1&gwt=2&gwa=2"},
      {"advanced gateway, domain and token",
       [](Store& s) {
         s.useGateway = true;
         s.kqType = 2;
         // The numbers in the link are not the store's own: type 2 becomes gwt=1 and
         // authentication 5 becomes gwa=3. In the other cases type 3 gives 2 while 1 and 0 both
         // give 0, and authentication 3 gives 2 while 2 and 4 both give 1.
         s.gatewayAuth = 5;
       },
       "&d=&gw=1&gwt=1&gwa=3"},
      {"standard gateway, domain",
       [](Store& s) {
         s.useGateway = true;
         s.kqType = 1;
         s.gatewayAuth = 2;
       },
       "&d=&gw=1&gwt=0&gwa=1"},
      {"store services behind a gateway",
       [](Store& s) {
         s.useDSService = true;
         s.useGateway = true;
         s.kqType = 0;
         s.gatewayAuth = 4;
       },
       "&gw=1&gwt=0&gwa=1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The store is never listed: the link is made from the store's fields alone.
    Store s(Store::newUUID());
    s.name = "Acme";
    s.address = "https://acme.example.test/Citrix";
    c.setUp(s);
    EXPECT_EQ(JXStoreItemViewController::profileUrlForStore(s),
              std::string("ridavozizurov://createprofile?s=https%3A%2F%2Facme.example.test%2FCitrix&pname=Acme") +
                  c.tail);
  }
}

TEST_F(ShareProfileTest, TheMailCarriesALinkThatReadsBackToTheSameStore) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  start();
  // Values that would add or replace keys of the link unescaped.
  const std::string name = "R&D = +1 café&s=evil.example&gw=0";
  const std::string address = "https://acme.example.test/a b?x=1&y=é";
  const std::string domain = "corp&wi=1";
  auto store = listed("Acme");
  // Changed on the listed object itself, so openDetails() has to look for the new name.
  store->name = name;
  store->address = address;
  store->domain = domain;
  store->useGateway = true;
  store->kqType = 2;
  store->gatewayAuth = 3;
  listed("Beta");
  auto* details = openDetails(name);
  ASSERT_TRUE(details);
  // Row 1 is the share row, as the store does not go through the legacy gateway and so has four
  // actions.
  ASSERT_TRUE(driver->tapRow(*details->tableView, {details->actionsSection(), 1}));
  settle();
  auto* composer = details->mailComposer();
  ASSERT_TRUE(composer);
  auto* sheet = pad().accountsNavController->presentedViewController();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->modalPresentationStyle(), ui::ModalPresentationStyle::FormSheet);
  ASSERT_EQ(composer->send(), platform::MailComposeResult::Sent);
  // The path is taken before settling, because the composer is gone once its sheet has closed.
  fs::path file = composer->outboxFile();
  settle();
  EXPECT_FALSE(details->mailComposer());
  EXPECT_FALSE(pad().accountsNavController->presentedViewController());

  // The mail has no recipient, which Python prints as None. Type 2 reads back as gwt=1 and
  // authentication 3 as gwa=2. Each key appears once and no wi shows up, so nothing leaked out of
  // the name or the domain.
  EXPECT_EQ(parseShareMail(file), "subject=" + loc("ShareSettingsEmailSubjectKey") +
                                      "\nto=None\ntype=text/html\ns=" + address + "\npname=" + name + "\nd=" + domain +
                                      "\ngw=1\ngwt=1\ngwa=2\n");
  // The launcher's command makes the same store of it.
  std::string url = JXStoreItemViewController::profileUrlForStore(*store);
  // Turns the link's numbers back into the store's own: gwt=1 is type 2 again and gwa=2 is
  // authentication 3.
  auto made = JXAppLauncher::storeFromCreateProfileUrl(CustomUrl(url));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, name);
  EXPECT_EQ(made->address, address);
  EXPECT_EQ(made->domain, domain);
  EXPECT_TRUE(made->useGateway);
  EXPECT_EQ(made->kqType, 2);
  EXPECT_EQ(made->gatewayAuth, 3);
  // The domain contains "&wi=1", so a web interface store here would mean that the text had been
  // read as a key.
  EXPECT_FALSE(made->useWebInterface);
}

TEST_F(ShareProfileTest, WithoutMailTheAlertNamesTheDevice) {
  start();
  auto store = listed("Acme");
  listed("Beta");
  fs::path outbox = platform::MailComposer::outboxDirectory();
  struct Case {
    platform::UserInterfaceIdiom idiom;
    const char* messageKey;
  } cases[] = {
      {platform::UserInterfaceIdiom::Pad, "AddProfileEmailNotAvailableMessageKey"},
      {platform::UserInterfaceIdiom::Phone, "AddProfileEmailNotAvailableiPhoneMessageKey"},
  };
  // The parent has to exist for the plain file to be written in the outbox's place, and an outbox
  // that is already there has to go first.
  fs::create_directories(outbox.parent_path());
  fs::remove_all(outbox);
  // Nothing can be composed where the outbox cannot be made.
  std::ofstream(outbox) << "in the way";
  auto* details = openDetails("Acme");
  ASSERT_TRUE(details);
  for (auto& c : cases) {
    SCOPED_TRACE(c.messageKey);
    // The screen was opened once, as on the tablet, and only the idiom changes between the taps,
    // so the message is chosen at the moment of the tap.
    env().setIdiom(c.idiom);
    ASSERT_TRUE(driver->tapRow(*details->tableView, {details->actionsSection(), 1}));
    EXPECT_FALSE(details->mailComposer());
    auto* alert = driver->visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), loc("AddProfileEmailNotAvailableTitleKey"));
    EXPECT_EQ(alert->message(), loc(c.messageKey));
    ASSERT_EQ(alert->numberOfButtons(), 1);
    ASSERT_TRUE(driver->chooseAlertButton(loc("DismissButtonText")));
    settle();
    EXPECT_FALSE(pad().accountsNavController->presentedViewController());
  }
  env().setIdiom(platform::UserInterfaceIdiom::Pad);
  // The plain file would go on keeping the outbox from being made.
  fs::remove(outbox);
}

}  // namespace
