// The extended keys panel: its layout above the keyboard, the switches'
// option bits in the host's store, the offered mouse clicks, and the panel
// opened from the session keyboard's toolbar.

#include "sdk/screen/extended_keys_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/device_environment.h"
#include "platform/host_prefs.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "sdk/hostprefs_settings.h"
#include "sdk/input/keyboard_keys.h"
#include "sdk/input/keyboard_toolbar.h"
#include "sdk/input/session_keyboard_manager.h"
#include "sdk/zox_sdk_manager.h"
#include "sdk/zox_sdk_settings.h"
#include "input_support.h"
#include "shown_screen.h"
#include "support/golden.h"

namespace {

namespace ui = platform::ui;
using platform::UserInterfaceIdiom;

class CountingDelegate : public ZoxSdkExtendedKeysViewDelegate {
 public:
  void extendedKeysChanged() override { ++changed; }
  void extendedKeysViewWasDismissed() override { ++dismissed; }
  int changed = 0, dismissed = 0;
};

class ExtendedKeys : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    auto& env = platform::DeviceEnvironment::current();
    env.setIdiom(UserInterfaceIdiom::Pad);
    env.setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    ZoxSdkManager::sharedInstance().setDelegate(&store_);
    ZoxSdkSettings::sharedInstance().setKeyboardOptions(0);
    parent->setBackgroundColor(ui::Color::rgb(30, 60, 90));
  }
  void TearDown() override {
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
    TempDirTest::TearDown();
  }
  std::shared_ptr<ZoxSdkExtendedKeysView> panel(float keyboard = 352) {
    auto p = ZoxSdkExtendedKeysView::initWithTitle("Extended keys", keyboard, *parent);
    p->setUpdateDelegate(&delegate);
    p->layoutIfNeeded();
    return p;
  }
  uint64_t storedOptions() {
    return uint64_t(ZoxSdkManager::sharedInstance().getSettingsDoubleForKey("settings_keyboard_options"));
  }
  std::unique_ptr<platform::HostPrefs> prefs_ = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store_{*prefs_};
  std::shared_ptr<ui::View> parent = std::make_shared<ui::View>(ui::Rect{0, 0, 1024, 768});
  CountingDelegate delegate;
};

TEST_F(ExtendedKeys, TheListSitsAboveTheKeyboardAndImpossibleHeightsChangeNothing) {
  auto p = panel();
  const size_t rows = ZOXKeyboardKeys::sharedInstance().orderedKeys().size();
  // 0.326 x 768 beats 0.27 x 768.
  EXPECT_NEAR(p->tableWidth(), 250.368, 0.01);
  const double m = 250.368 * 0.03;
  EXPECT_NEAR(m, 7.51, 0.01);
  EXPECT_EQ(p->frame(), (ui::Rect{0, 0, 1024, 416}));
  // Many rows: the right edge, the whole height less the margins.
  ui::Rect list = p->myTable().frame();
  EXPECT_NEAR(list.origin.x, 1024 - 250.368 - m, 0.01);
  EXPECT_NEAR(list.origin.y, m, 0.01);
  EXPECT_NEAR(list.size.height, 416 - 2 * m, 0.01);
  EXPECT_EQ(p->shadowView().frame(), list);
  EXPECT_NEAR(p->myTable().cornerRadius(), 250.368 / 18, 0.01);
  EXPECT_EQ(p->myTable().numberOfRows(0), int(rows));
  testsupport::expectSnapshotMatchesGolden(*parent, "tests/sdk/golden/extended_keys_long.png");

  for (float bad : {-1.0f, 1025.0f}) {
    p->resizeViewWithKeyboardHeight(bad);
    EXPECT_EQ(p->frame(), (ui::Rect{0, 0, 1024, 416})) << bad;
    EXPECT_EQ(p->myTable().frame(), list) << bad;
  }

  // Few rows for the room: the left edge, just above the keyboard.
  auto tall = std::make_shared<ui::View>(ui::Rect{0, 0, 1024, 1800});
  tall->setBackgroundColor(ui::Color::rgb(30, 60, 90));
  auto s = ZoxSdkExtendedKeysView::initWithTitle("Extended keys", 100, *tall);
  s->layoutIfNeeded();
  const double content = s->cellHeight() * double(rows) + s->cellHeight() * 0.9;
  const double w = s->tableWidth(), sm = w * 0.03;
  EXPECT_NEAR(w, 1024 * 0.326, 0.01);
  EXPECT_NEAR(s->myTable().frame().origin.x, 0, 0.01);
  EXPECT_NEAR(s->myTable().frame().origin.y, 1700 - sm - content, 0.01);
  EXPECT_NEAR(s->myTable().frame().size.height, content, 0.01);
  testsupport::expectSnapshotMatchesGolden(*tall, "tests/sdk/golden/extended_keys_short.png");
}

// The black view behind the list casts the panel's shadow: down and to the
// left of the list, blurred, and the list hides the view itself.
class ViewShadowExtendedKeys : public ExtendedKeys {};
TEST_F(ViewShadowExtendedKeys, TheListCastsItsShadowDownAndToTheLeft) {
  auto p = panel();
  ui::View& shadow = p->shadowView();
  EXPECT_EQ(shadow.alpha(), 1);
  EXPECT_EQ(shadow.shadowOpacity(), 0.8);
  EXPECT_EQ(shadow.shadowOffset(), (ui::Size{-12, 12}));
  EXPECT_EQ(shadow.shadowRadius(), 32);
  platform::Image img = ui::renderSnapshot(*parent);
  const ui::Rect list = p->myTable().frame();
  const int midY = int(list.midY());
  auto blue = [&](double x, double y) { return int(img.pixel(int(x), int(y))[2]); };
  // The background's blue is 90: darker where the shadow falls.
  EXPECT_LT(blue(list.minX() - 6, midY), 60);
  EXPECT_LT(blue(list.minX() - 6, midY), blue(list.minX() - 40, midY));
  EXPECT_LT(blue(list.minX() - 40, midY), 90);
  EXPECT_EQ(blue(list.minX() - 150, midY), 90);
  // The offset leaves the right margin lighter than the left one.
  EXPECT_GT(blue(list.maxX() + 3, midY), blue(list.minX() - 3, midY));
  // The list itself, not the black view, shows inside its frame.
  EXPECT_GT(blue(list.midX(), list.maxY() - 4), 200);
}

TEST_F(ExtendedKeys, SwitchesSetOnlyTheirBitAndTheStoreReadsItBack) {
  auto p = panel();
  const uint64_t low = 0xA5A5A5A5u;
  ZoxSdkSettings::sharedInstance().setKeyboardOptions(low);
  ui::Switch s;
  struct Step {
    int key;
    bool on;
    uint64_t want;
  } steps[] = {
      {33, true, low | (uint64_t(1) << 33)},
      {40, true, low | (uint64_t(1) << 33) | (uint64_t(1) << 40)},
      {40, false, low | (uint64_t(1) << 33)},
      {0, false, (low & ~uint64_t(1)) | (uint64_t(1) << 33)},
      {33, false, low & ~uint64_t(1)},
  };
  int n = 0;
  for (const Step& st : steps) {
    s.setTag(st.key);
    s.setOn(st.on);
    p->switchMoved(s);
    EXPECT_EQ(ZoxSdkSettings::sharedInstance().keyboardOptions(), st.want) << st.key << " " << st.on;
    EXPECT_EQ(storedOptions(), st.want) << st.key << " " << st.on;
    EXPECT_EQ(delegate.changed, ++n);
  }
}

TEST_F(ExtendedKeys, RowsFollowTheOrderedKeysWithTheirTitlesAndBits) {
  const auto& keys = ZOXKeyboardKeys::sharedInstance();
  const uint32_t second = keys.orderedKeys().at(1);
  ZoxSdkSettings::sharedInstance().setKeyboardOptions(uint64_t(1) << second);
  auto p = panel();
  ui::TableView& t = p->myTable();
  ASSERT_EQ(t.numberOfRows(0), int(keys.orderedKeys().size()));
  for (int r = 0; r < t.numberOfRows(0); ++r) {
    const uint32_t k = keys.orderedKeys()[size_t(r)];
    ui::TableViewCell* cell = t.cellForRow({0, r});
    ASSERT_NE(cell, nullptr);
    auto* sw = dynamic_cast<ui::Switch*>(cell->accessoryView().get());
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->tag(), int(k)) << r;
    EXPECT_EQ(cell->textLabel().text(), keys.button(k)->buttonTitle()) << r;
    EXPECT_EQ(sw->isOn(), k == second) << r;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZoxSdkExtendedKeysView::init(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ExtendedKeysView :: init  is NOT implemented\n Please use:\ninitWithTitle: andKeyboardHeight: inView:\n");
}

TEST_F(ExtendedKeys, OfferedClicksAreTakenLikeTapsOnATabletAndRefusedOnAPhone) {
  enum class Where { Below, LeftOfList, Close, FirstSwitch, ListElsewhere };
  struct Case {
    Where where;
    bool phone;
    bool taken, dismissed, toggled;
  } cases[] = {
      {Where::Below, false, false, false, false},        {Where::LeftOfList, false, true, true, false},
      {Where::Close, false, true, true, false},          {Where::FirstSwitch, false, true, false, true},
      {Where::ListElsewhere, false, true, false, false}, {Where::LeftOfList, true, false, false, false},
      {Where::Close, true, false, false, false},         {Where::FirstSwitch, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.where) * 10 + c.phone);
    platform::DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Pad);
    platform::DeviceEnvironment::current().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    ZoxSdkSettings::sharedInstance().setKeyboardOptions(0);
    delegate = {};
    auto p = panel();
    if (c.phone) platform::DeviceEnvironment::current().setIdiom(UserInterfaceIdiom::Phone);
    const ui::Rect list = p->myTable().frame();
    const ui::Rect close = p->closeButton().frame();
    ui::TableViewCell* first = p->myTable().cellForRow({0, 0});
    ASSERT_NE(first, nullptr);
    auto* sw = dynamic_cast<ui::Switch*>(first->accessoryView().get());
    ui::Point at;
    switch (c.where) {
      case Where::Below: at = {list.origin.x + 10, p->frame().size.height + 1}; break;
      case Where::LeftOfList: at = {list.origin.x - 1, 100}; break;
      case Where::Close: at = {list.origin.x + close.maxX(), list.origin.y + close.maxY()}; break;  // its corner
      case Where::FirstSwitch:
        at = {list.origin.x + sw->frame().origin.x + 1,
              list.origin.y + first->frame().origin.y + sw->frame().origin.y + 1};
        break;
      case Where::ListElsewhere: at = {list.origin.x + 20, list.origin.y + first->frame().origin.y + 5}; break;
    }
    EXPECT_EQ(p->interceptMouseClickAt(at), c.taken);
    EXPECT_EQ(delegate.dismissed, c.dismissed ? 1 : 0);
    EXPECT_EQ(p->superview() == nullptr, c.dismissed);
    EXPECT_EQ(sw->isOn(), c.toggled);
    EXPECT_EQ(delegate.changed, c.toggled ? 1 : 0);
    const uint32_t k = ZOXKeyboardKeys::sharedInstance().orderedKeys()[0];
    EXPECT_EQ((ZoxSdkSettings::sharedInstance().keyboardOptions() >> k) & 1, c.toggled ? 1u : 0u);
    p->dismissExtendedKeysView();
    EXPECT_EQ(delegate.dismissed, 1);  // once, whatever closed it
  }
}

// On the session screen: the toolbar's button opens the panel, a switch
// puts its key on the toolbar, the close button ends the panel.
class ExtendedKeysScreen : public shown_screen::ShownScreenTest {
 protected:
  void SetUp() override {
    ShownScreenTest::SetUp();
    ZoxSdkManager::sharedInstance().setDelegate(&store_);
  }
  void TearDown() override {
    ShownScreenTest::TearDown();
    ZoxSdkManager::sharedInstance().setDelegate(nullptr);
  }
  std::unique_ptr<platform::HostPrefs> prefs_ = platform::HostPrefs::inMemory();
  HostPrefsSettingsDelegate store_{*prefs_};
};

TEST_F(ExtendedKeysScreen, TheToolbarOpensThePanelAndASwitchPutsItsKeyOnTheToolbar) {
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3, 1024, 768);
  SessionKeyboardManager& kb = *s.keyboardManager();
  KeyboardToolbar* toolbar = kb.specialKeysToolbar();
  ASSERT_NE(toolbar, nullptr);
  ZoxSdkSettings::sharedInstance().setKeyboardOptions(0);
  toolbar->refresh();
  auto* more = dynamic_cast<ui::Button*>(toolbar->extendedKeysBarButton()->customView().get());
  ASSERT_NE(more, nullptr);
  toolbar->extendedKeysKeyPress(more);
  ASSERT_TRUE(kb.extendedKeysPopoverVisible());
  EXPECT_TRUE(more->selected());
  auto* panel = dynamic_cast<ZoxSdkExtendedKeysView*>(kb.getExtendedKeysView());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->superview(), &s.view());
  EXPECT_EQ(panel->tableTitle(), "Extended keys");
  const uint32_t k = ZOXKeyboardKeys::sharedInstance().orderedKeys()[0];
  EXPECT_EQ(toolbar->itemForTag(int(k)), nullptr);
  ui::Switch on;
  on.setTag(int(k));
  on.setOn(true);
  panel->switchMoved(on);
  EXPECT_NE(toolbar->itemForTag(int(k)), nullptr);  // refreshed
  panel->closeButton().sendActions(ui::kEventTouchUpInside);
  EXPECT_FALSE(kb.extendedKeysPopoverVisible());
  EXPECT_FALSE(more->selected());
}

// The arrow keys go to the session menu's arrow pad, and a hardware Ctrl+C to
// the engine, both as the engine's key events.
TEST_F(ExtendedKeysScreen, ArrowKeysAndHardwareKeysReachTheEngine) {
  EngineWindow engineWindow{};
  auto saved = Sdk_inputCalls();
  Sdk_inputCalls() = {inputtest::recUnicode, inputtest::recScan, inputtest::recRelease, inputtest::recDown,
                      inputtest::recUp,      inputtest::recMove, inputtest::recWheel};
  Wnd_setCurrent(&engineWindow);
  Eng_setFlag(ENG_FLAG_CONNECTED);
  SessionViewController& s = screen(UserInterfaceIdiom::Pad, 3, 1024, 768);
  host_->window->addSubview(s.viewPtr());
  host_->window->layoutPass();
  inputtest::sent();
  ArrowKeys arrows;
  for (auto* b : {arrows.upButton.get(), arrows.leftButton.get(), arrows.downButton.get(), arrows.rightButton.get()})
    b->sendActions(ui::kEventTouchUpInside);
  EXPECT_EQ(inputtest::sent(),
            (std::vector<std::string>{"key 0 126 0", "key 0 123 0", "key 0 125 0", "key 0 124 0"}));
  host_->window->setHardwareKeyboardAttached(true);
  s.touchToShowKeyboard({10, 10});
  ASSERT_TRUE(host_->window->pressKey("c", ui::kModifierControl));
  ASSERT_TRUE(host_->window->pressKey("Tab", ui::kModifierShift));
  // The modifier character's key goes down and up around each.
  EXPECT_EQ(inputtest::sent(), (std::vector<std::string>{"mod 4 down", "key 99 8 4096", "mod 4 up", "mod 5 down",
                                                          "key 9 48 512", "mod 5 up"}));
  Wnd_clearCurrent(&engineWindow);
  Eng_clearFlag(ENG_FLAG_CONNECTED);
  Sdk_inputCalls() = saved;
}

}  // namespace
