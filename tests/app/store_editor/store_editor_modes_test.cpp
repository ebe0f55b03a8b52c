// The store editor's modes and flow, driven as a person would: openers,
// the action button, address edits, text fields, dismissal and the
// delegate, the help choices and the support mail.

#include <fstream>

#include "app/store_editor/store_editor_links.h"
#include "auth/net/async_http.h"
#include "editor_fixture.h"
#include "platform/device_environment.h"
#include "platform/mail_composer.h"
#include "platform/main_loop.h"
#include "platform/url_opener.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

using StoreEditorModes = EditorTest;

TEST_F(StoreEditorModes, OpenersSetModeTitleActionAndToolbar) {
  struct Case {
    const char* what;
    std::function<Opening()> opening;
    std::string title;   // localised
    std::string action;  // the button's title
    bool save;
    bool toolbar;
    int config;
  };
  auto listed = [] {
    auto s = gatewayStore("Work");
    s->saaSToken = base::SecretString("saas");
    s->authToken = base::SecretString("auth");
    s->setLoggedIn(true);
    s->kqTunnelOpen = true;
    s->isOriginallyConnectingViaQn = true;
    return s;
  };
  auto unverified = [&] {
    auto s = listed();
    s->addressNotValidated = true;
    return s;
  };
  auto storeServices = [] {
    auto s = std::make_shared<Store>();
    s->name = "Services";
    s->address = "https://ds.example.com";
    s->useDSService = true;
    return s;
  };
  std::vector<Case> cases = {
      {"store list add", [] { return Opening{.newStore = true, .title = "AddProfileScreenTitleKey"}; },
       loc("EditStoreNewStoreTitleKey"), loc("NextButtonText"), false, true, 0},
      {"welcome screen, pushed", [] { return Opening{.newStore = true, .style = 1}; },
       loc("EditStoreNewStoreTitleKey"), loc("NextButtonText"), false, true, 0},
      {"edit", [&] { return Opening{.store = listed(), .editMode = true, .title = "Work"}; }, "Work",
       loc("SaveButtonText"), true, false, 13},
      {"edit, address not verified", [&] { return Opening{.store = unverified(), .editMode = true, .title = "Work"}; },
       "Work", loc("SaveButtonText"), true, false, 0},
      {"duplicate", [&] { return Opening{.store = listed(), .duplicateMode = true, .title = "Work"}; }, "Work",
       loc("SaveButtonText"), true, true, 3},
      {"add from URL", [&] {
         return Opening{.store = listed(), .addFromUrlMode = true, .manualSetup = true, .title = "Work"};
       }, "Work", loc("SaveButtonText"), true, true, 17},
      {"certificate warning", [&] {
         return Opening{.store = listed(), .editMode = true, .manualSetup = true, .bazarraCertWarning = true,
                        .title = "StoreAddStore"};
       }, loc("StoreAddStore"), loc("SaveButtonText"), true, false, 6},
      // The button is made Save before the working copy exists.
      {"edit, store services", [&] { return Opening{.store = storeServices(), .editMode = true, .title = "Services"}; },
       "Services", loc("SaveButtonText"), true, false, 20},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opening o = c.opening();
    auto& e = open(o);
    EXPECT_EQ(e.title(), c.title);
    ASSERT_TRUE(e.verifySaveButton());
    EXPECT_EQ(e.verifySaveButton()->title(), c.action);
    EXPECT_EQ(e.actionIsSave(), c.save);
    EXPECT_EQ(e.toolbarItems().empty(), !c.toolbar);
    if (c.toolbar) {
      ASSERT_EQ(e.toolbarItems().size(), 1u);
      EXPECT_EQ(e.toolbarItems()[0]->title(), loc("SettingsOptionsLabelKey"));
      EXPECT_EQ(e.toolbarItems()[0], EditStoreController::optionsButton());
    }
    EXPECT_EQ(e.tableConfigType(), c.config);
    EXPECT_EQ(int(shownRows().size()), int(EditStoreController::createCellDataArrays()[size_t(c.config)].size()));
    ASSERT_TRUE(e.storeCopy);
    if (o.store) {
      EXPECT_NE(e.storeCopy, o.store);
      EXPECT_FALSE(e.storeCopy->isLoggedIn());
      EXPECT_FALSE(e.storeCopy->kqTunnelOpen);
      EXPECT_FALSE(e.storeCopy->saaSToken);
      EXPECT_FALSE(e.storeCopy->authToken);
      EXPECT_EQ(e.verified, !o.store->addressNotValidated);
      // The handed-over store is left as it was.
      if (o.store->name == "Work") { EXPECT_TRUE(o.store->isLoggedIn()); }
      if (o.duplicateMode) {
        EXPECT_NE(e.storeCopy->storeUUID, o.store->storeUUID);
        EXPECT_EQ(e.storeCopy->name, "Work" + loc("EditStoreDuplicateStoreSuffixKey"));
        EXPECT_EQ(e.storeCopy->user.value_or(""), "");
      } else {
        EXPECT_EQ(e.storeCopy->storeUUID, o.store->storeUUID);
        // Logging the copy off keeps how it is reached.
        if (o.store->name == "Work") { EXPECT_TRUE(e.storeCopy->isOriginallyConnectingViaQn); }
      }
    } else {
      EXPECT_TRUE(e.newStore);
      EXPECT_FALSE(e.verified);
      EXPECT_EQ(StoreManager::sharedStoreManager().inProgressStore(), e.storeCopy);
    }
    e.cancel();
    settle();
    EXPECT_EQ(root->topViewController(), root->viewControllers().front().get());
    EXPECT_FALSE(root->presentedViewController());
  }
}

TEST_F(StoreEditorModes, InitWithStyleIsRefused) {
  EXPECT_FALSE(EditStoreController::initWithStyle(ui::TableViewStyle::Grouped));
}

TEST_F(StoreEditorModes, ChangedVerifiedAddressGoesBackToNextAndRestoringTheTextRestoresSave) {
  // A store handed over without an edit mode keeps its address editable;
  // verification has made the button Save.
  auto s = gatewayStore("Work");
  auto& e = open({.store = s, .title = "Work"});
  ASSERT_TRUE(e.verified);
  e.setActionButtonToSave();
  auto& address = field(kEditStoreCellAddress);
  ASSERT_TRUE(address.enabled());
  ASSERT_TRUE(driver.type(&address, "x"));
  EXPECT_EQ(address.text(), "https://store.example.comx");
  EXPECT_FALSE(e.verified);
  EXPECT_FALSE(e.actionIsSave());
  EXPECT_EQ(e.verifySaveButton()->title(), loc("NextButtonText"));
  EXPECT_EQ(e.title(), loc("EditStoreVerifyStoreTitleKey"));
  EXPECT_EQ(e.tableConfigType(), 0);
  EXPECT_TRUE(address.isFirstResponder());
  // The fresh copy is the store's, with the typed address.
  EXPECT_EQ(e.storeCopy->address, "https://store.example.comx");
  EXPECT_EQ(e.storeCopy->storeUUID, s->storeUUID);
  EXPECT_FALSE(e.newStore);

  ASSERT_TRUE(driver.deleteBackward());
  EXPECT_TRUE(e.verified);
  EXPECT_TRUE(e.actionIsSave());
  EXPECT_EQ(e.verifySaveButton()->title(), loc("SaveButtonText"));
  EXPECT_EQ(e.title(), "Work");
  EXPECT_EQ(e.tableConfigType(), 3);
  EXPECT_TRUE(address.isFirstResponder());
  EXPECT_EQ(s->address, "https://store.example.com");

  // A store-services copy keeps the button's title when it becomes Save.
  e.storeCopy->useDSService = true;
  ASSERT_TRUE(driver.type(&address, "y"));
  EXPECT_FALSE(e.actionIsSave());
  EXPECT_EQ(e.verifySaveButton()->title(), loc("NextButtonText"));
  e.storeCopy->useDSService = true;
  ASSERT_TRUE(driver.deleteBackward());
  EXPECT_TRUE(e.actionIsSave());
  EXPECT_EQ(e.verifySaveButton()->title(), loc("NextButtonText"));
}

TEST_F(StoreEditorModes, UserWithBackslashGreysTheDomainAndReturnMovesOrClosesTheKeyboard) {
  auto s = gatewayStore();
  s->allowSavePassword = true;
  auto& e = openForEditing(s);
  ASSERT_EQ(e.tableConfigType(), 13);
  auto& user = field(kEditStoreCellUsername);
  auto& domain = field(kEditStoreCellDomain);
  user.setText("");
  ASSERT_TRUE(driver.type(&user, "dom\\user"));
  EXPECT_FALSE(domain.enabled());
  EXPECT_EQ(domain.textColor(), EditStoreController::kDisabledTextColor);
  EXPECT_EQ(domain.text(), "dom");
  ASSERT_TRUE(driver.deleteBackward(5));
  EXPECT_EQ(user.text(), "dom");
  EXPECT_TRUE(domain.enabled());
  EXPECT_EQ(domain.textColor(), ui::Color::black());

  // Return: from the user name to the password, from the last field nowhere.
  struct Case {
    int from;
    int focus;  // -1: the keyboard closes
  };
  for (auto c : {Case{kEditStoreCellUsername, kEditStoreCellPassword}, Case{kEditStoreCellDescription,
                                                                            kEditStoreCellUsername},
                 Case{kEditStoreCellDomain, -1}}) {
    SCOPED_TRACE(c.from);
    ASSERT_TRUE(field(c.from).becomeFirstResponder());
    ASSERT_TRUE(driver.pressReturn());
    settle();
    if (c.focus < 0) {
      EXPECT_FALSE(window.firstResponder());
      EXPECT_FALSE(window.keyboardVisible());
    } else {
      EXPECT_TRUE(field(c.focus).isFirstResponder());
    }
  }
  EXPECT_EQ(e.validateCount(), 0);
  // Fields that ended editing are in the copy.
  EXPECT_EQ(e.storeCopy->user, "dom");
}

TEST_F(StoreEditorModes, ReturnInTheAddressStartsVerificationUnlessSetUpByHand) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    auto& e = open({.newStore = true, .manualSetup = manual});
    auto& address = field(kEditStoreCellAddress);
    EXPECT_TRUE(address.isFirstResponder());
    EXPECT_EQ(address.traits().returnKeyType, ui::ReturnKeyType::Next);
    ASSERT_TRUE(driver.type(&address, "store.example.com"));
    ASSERT_TRUE(driver.pressReturn());
    driver.runPending();
    EXPECT_EQ(e.validateCount(), manual ? 0 : 1);
    EXPECT_EQ(e.storeCopy->address, "store.example.com");
    e.cancel();
    settle();
  }
}

TEST_F(StoreEditorModes, DelegateIsToldOnTabletsAndInTheWarningModeButNeverForANewStore) {
  struct Case {
    const char* what;
    bool phone;
    bool warning;
    bool newStore;
    bool saved;
    int calls;  // 0 none, 1 cancelled, 2 saved
  };
  for (auto c : std::vector<Case>{{"phone, edit", true, false, false, false, 0},
                                  {"phone, edit saved", true, false, false, true, 0},
                                  {"phone, warning", true, true, false, false, 1},
                                  {"phone, warning saved", true, true, false, true, 2},
                                  {"tablet, edit", false, false, false, false, 1},
                                  {"tablet, edit saved", false, false, false, true, 2},
                                  {"tablet, new store", false, false, true, false, 0},
                                  {"phone, new store", true, false, true, false, 0}}) {
    SCOPED_TRACE(c.what);
    if (c.phone) usePhone();
    delegate.calls.clear();
    auto s = c.newStore ? nullptr : gatewayStore();
    auto& e = open({.store = s, .newStore = c.newStore, .editMode = !c.newStore, .manualSetup = c.warning,
                    .bazarraCertWarning = c.warning});
    if (c.saved && c.warning) {
      e.storeCopy->ignoreCertErrors = true;
      e.validateBazarraCertificateSetup();
    } else {
      e.savedSucessfully = c.saved;
      if (c.saved) e.dismissEditStoreController(); else e.cancel();
    }
    settle();
    EXPECT_FALSE(root->presentedViewController());
    ASSERT_EQ(int(delegate.calls.size()), c.calls ? 1 : 0);
    if (c.calls) {
      EXPECT_EQ(delegate.calls[0].saved, c.calls == 2);
      EXPECT_EQ(delegate.calls[0].editor, &e);
      EXPECT_EQ(delegate.calls[0].store, s);
    }
    editor.reset();
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    window.setFrame({0, 0, 1024, 768});
    root->view().setFrame(window.bounds());
  }
}

TEST_F(StoreEditorModes, AScreenPresentedOverTheEditorIsNoDismissal) {
  auto& e = openForEditing(gatewayStore());
  notes.clear();
  editorNav()->presentViewController(std::make_shared<ui::ViewController>(), true);
  settle();
  EXPECT_TRUE(delegate.calls.empty());
  editorNav()->dismissViewController(true);
  settle();
  EXPECT_EQ(notes, (std::vector<std::string>{kEditStoreControllerWillAppearNotification, kDismissEditStore}));
  e.cancel();
  settle();
  EXPECT_EQ(delegate.calls.size(), 1u);
}

TEST_F(StoreEditorModes, TheThreeNotificationsInOrder) {
  auto& e = openNew();
  EXPECT_EQ(storeLinks().editStoreController(), &e);
  ASSERT_TRUE(driver.tapItem(*e.cancelButton()));
  settle();
  EXPECT_EQ(notes, (std::vector<std::string>{kEditStoreControllerWillAppearNotification, kDismissEditStore,
                                             kEditStoreControllerDidDismiss}));
  e.viewDidUnload();
  EXPECT_EQ(storeLinks().editStoreController(), nullptr);
  // An editor that goes without unloading leaves no pointer behind.
  auto& other = openNew();
  EXPECT_EQ(storeLinks().editStoreController(), &other);
  other.cancel();
  settle();
  editor.reset();
  EXPECT_EQ(storeLinks().editStoreController(), nullptr);
}

TEST_F(StoreEditorModes, SupportMailGoesToTheOutbox) {
  auto& e = openNew();
  auto options = EditStoreController::optionsButton();
  ASSERT_TRUE(options);
  ASSERT_TRUE(driver.tapItem(*options));
  auto* sheet = driver.visibleActionSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->numberOfButtons(), 4);
  EXPECT_EQ(sheet->buttonTitleAtIndex(0), loc("EditStoreErrorManualModeButtonKey"));
  EXPECT_EQ(sheet->buttonTitleAtIndex(1), loc("SettingsRequestHelpFromSupportLabelKey"));
  EXPECT_EQ(sheet->buttonTitleAtIndex(2), loc("SettingsHelpLabelKey"));
  EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->cancelButtonIndex()), loc("CancelButtonText"));
  ASSERT_TRUE(driver.chooseActionSheetButton(loc("SettingsRequestHelpFromSupportLabelKey")));
  auto* composer = e.mailComposer();
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->subject(), loc("SettingsRequestHelpFromSupportLabelKey"));
  ASSERT_EQ(composer->send(), platform::MailComposeResult::Sent);
  EXPECT_TRUE(std::filesystem::exists(composer->outboxFile()));
  EXPECT_EQ(composer->outboxFile().parent_path(), platform::MailComposer::outboxDirectory());
  driver.runPending();
  EXPECT_FALSE(e.mailComposer());
}

TEST_F(StoreEditorModes, SupportMailNotAvailableAlertPerDevice) {
  for (bool phone : {false, true}) {
    SCOPED_TRACE(phone);
    if (phone) usePhone();
    // Nothing can be composed where the outbox cannot be made.
    auto outbox = platform::MailComposer::outboxDirectory();
    std::filesystem::create_directories(outbox.parent_path());
    std::filesystem::remove_all(outbox);
    std::ofstream(outbox) << "in the way";
    ASSERT_FALSE(platform::MailComposer::canSendMail());
    auto& e = openNew();
    ASSERT_TRUE(driver.tapItem(*EditStoreController::optionsButton()));
    ASSERT_TRUE(driver.chooseActionSheetButton(loc("SettingsRequestHelpFromSupportLabelKey")));
    driver.runPending();
    EXPECT_FALSE(e.mailComposer());
    EXPECT_EQ(alertTitle(), loc("AddProfileEmailNotAvailableTitleKey"));
    EXPECT_EQ(alertMessage(), loc(phone ? "AddProfileEmailNotAvailableiPhoneMessageKey"
                                        : "AddProfileEmailNotAvailableMessageKey"));
    ASSERT_TRUE(driver.chooseAlertButton(loc("DismissButtonText")));
    e.cancel();
    settle();
    std::filesystem::remove(outbox);
  }
}

TEST_F(StoreEditorModes, HelpChoicesManualSetUpAndHelpPage) {
  auto& e = openNew();
  ASSERT_TRUE(driver.tapItem(*EditStoreController::optionsButton()));
  ASSERT_TRUE(driver.chooseActionSheetButton(loc("EditStoreErrorManualModeButtonKey")));
  EXPECT_TRUE(e.manualSetup);
  EXPECT_TRUE(e.actionIsSave());
  EXPECT_EQ(e.tableConfigType(), 16);
  EXPECT_EQ(field(kEditStoreCellAddress).placeholder(), loc("AddressFieldPlaceholderKey"));

  platform::UrlOpener::shared().clearRefusedURLs();
  settle();
  ASSERT_TRUE(driver.tapItem(*EditStoreController::optionsButton()));
  ASSERT_TRUE(driver.chooseActionSheetButton(loc("SettingsHelpLabelKey")));
  EXPECT_EQ(platform::UrlOpener::shared().refusedURLs(), (std::vector<std::string>{loc("HelpURL")}));

  // Cancel does nothing.
  settle();
  ASSERT_TRUE(driver.tapItem(*EditStoreController::optionsButton()));
  ASSERT_TRUE(driver.chooseActionSheetButton(loc("CancelButtonText")));
  EXPECT_TRUE(e.manualSetup);
  EXPECT_FALSE(e.mailComposer());
}

TEST_F(StoreEditorModes, ManualSetUpAfterAnUntrustedCertificate) {
  auto& e = openNew();
  ASSERT_TRUE(driver.type(&field(kEditStoreCellAddress), "store.example.com"));
  ASSERT_TRUE(driver.pressReturn());
  // As the verification shows it while the certificate prompt is up.
  e.validationHasBegun();
  ASSERT_TRUE(e.navigationItem().rightBarButtonItems.empty());
  platform::NotificationCenter::defaultCenter().post(kDoManualSetupForServerWithInvalidCert);
  EXPECT_TRUE(e.manualSetup);
  EXPECT_TRUE(e.actionIsSave());
  // The editor is back, with its Save button.
  EXPECT_EQ(e.title(), loc("EditStoreNewStoreTitleKey"));
  ASSERT_EQ(e.navigationItem().rightBarButtonItems.size(), 1u);
  EXPECT_EQ(e.navigationItem().rightBarButtonItems[0]->title(), loc("SaveButtonText"));
  EXPECT_EQ(e.storeCopy->address, "https://store.example.com");
  EXPECT_EQ(field(kEditStoreCellAddress).text(), "https://store.example.com");
  // An address with a scheme stays as it is.
  e.doManualSetupForServerWithInvalidCert();
  EXPECT_EQ(e.storeCopy->address, "https://store.example.com");
  // A store-services copy's set-up sheet says Save too.
  e.storeCopy->useDSService = true;
  e.setActionButtonToNext();
  e.doManualSetupForServerWithInvalidCert();
  EXPECT_TRUE(e.actionIsSave());
  ASSERT_EQ(e.navigationItem().rightBarButtonItems.size(), 1u);
  EXPECT_EQ(e.navigationItem().rightBarButtonItems[0]->title(), loc("SaveButtonText"));
}

TEST_F(StoreEditorModes, OldSystemsShowTheActionButtonWithALabelAndASecondTapOpensTheMail) {
  platform::DeviceEnvironment::current().setSystemVersion("6.1");
  auto& e = openNew();
  ASSERT_EQ(e.toolbarItems().size(), 2u);
  EXPECT_EQ(e.toolbarItems()[0]->systemItem(), ui::BarButtonSystemItem::Action);
  auto label = std::dynamic_pointer_cast<ui::Label>(e.toolbarItems()[1]->customView());
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), loc("SettingsOptionsLabelKey"));
  EXPECT_EQ(label->frame().size, (ui::Size{490, 42}));
  EXPECT_EQ(label->textColor(), ui::Color::gray());
  ASSERT_TRUE(driver.tapItem(*EditStoreController::optionsButton()));
  ASSERT_TRUE(driver.visibleActionSheet());
  ASSERT_TRUE(driver.tapItem(*EditStoreController::optionsButton()));
  EXPECT_FALSE(driver.visibleActionSheet());
  EXPECT_TRUE(e.mailComposer());
}

TEST_F(StoreEditorModes, RequestToEditTheCurrentStorePresentsAnEditor) {
  auto saved = storeLinks();
  installStoreEditorLinks();
  auto s = gatewayStore("Current");
  platform::NotificationCenter::defaultCenter().post(kEditCurrentStore, s.get(), {{"store", s}});
  settle();
  auto* nav = dynamic_cast<ui::NavigationController*>(root->presentedViewController());
  ASSERT_TRUE(nav);
  auto* e = dynamic_cast<EditStoreController*>(nav->topViewController());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->editMode);
  EXPECT_EQ(e->title(), "Current");
  EXPECT_EQ(e->delegate, &StoreManager::sharedStoreManager());
  EXPECT_EQ(e->store, s);
  // Cancel: the manager hears of it and dismisses what was presented.
  ASSERT_TRUE(driver.tapItem(*e->cancelButton()));
  settle();
  EXPECT_FALSE(root->presentedViewController());
  storeLinks().presentStoreEditor = saved.presentStoreEditor;
  storeLinks().dismissStoreEditor = saved.dismissStoreEditor;
}

TEST_F(StoreEditorModes, CertificateWarningRequestPushesOverAPresentedScreen) {
  auto saved = storeLinks();
  installStoreEditorLinks();
  struct Answers : EditStoreControllerDelegate {
    void EditStoreControllerStoreSaved(const void*, const std::shared_ptr<Store>&) override {}
    void EditStoreControllerEditStoreCancelled(const void*, const std::shared_ptr<Store>&) override {}
  } answers;
  StoreEditorRequest request;
  request.store = gatewayStore("Imported");
  request.bazarraCertWarning = true;
  request.manualSetup = true;
  request.pushOverPresented = true;
  request.title = "Add";
  request.delegate = &answers;
  // Nothing presented: a navigation controller of its own, style 0.
  storeLinks().presentStoreEditor(request);
  settle();
  auto* nav = dynamic_cast<ui::NavigationController*>(root->presentedViewController());
  ASSERT_TRUE(nav);
  auto* e = dynamic_cast<EditStoreController*>(nav->topViewController());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->bazarraCertWarning);
  EXPECT_TRUE(e->manualSetup);
  EXPECT_EQ(e->presentedModally, 0);
  EXPECT_EQ(e->delegate, &answers);
  // Over it a second request is pushed onto that navigation, style 1.
  storeLinks().presentStoreEditor(request);
  settle();
  auto* pushed = dynamic_cast<EditStoreController*>(nav->topViewController());
  ASSERT_TRUE(pushed);
  EXPECT_NE(pushed, e);
  EXPECT_NE(pushed->presentedModally, 0);
  EXPECT_FALSE(nav->presentedViewController());
  root->dismissViewController(false);
  settle();
  storeLinks().presentStoreEditor = saved.presentStoreEditor;
  storeLinks().dismissStoreEditor = saved.dismissStoreEditor;
}

}  // namespace
