// The gesture-to-action table: the default bindings, archives that bind less
// (an action without a gesture, names of another language, unreadable or
// empty files), and the write and read round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/private_files.h"
#include "sdk/input/gestures_manager.h"
#include "support/temp_dir.h"

namespace {

namespace ui = platform::ui;

class SessionGestures : public testsupport::TempDirTest {
 protected:
  GesturesManager& m = GesturesManager::sharedInstance();
  std::string name(const char* key) { return GestureLocalizedName(key); }
  std::string boundTo(const char* actionKey) {
    auto a = m.findActionByName(name(actionKey));
    if (!a) return "<no action>";
    return a->gesture ? a->gesture->description : "<none>";
  }
  void writeArchive(const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(platform::makePrivateDirectories(GesturesManager::archivePath().parent_path()));
    ASSERT_EQ(platform::writeFileAtomically(GesturesManager::archivePath(), bytes), "");
  }
  // An action list in which action i is bound to the gesture named names[i] (empty: none).
  std::vector<uint8_t> archiveOf(const std::vector<std::pair<std::string, std::string>>& actions) {
    platform::ArchiveArray list;
    for (auto& [action, gesture] : actions) {
      auto a = std::make_shared<JXAction>();
      a->actionName = action;
      if (!gesture.empty()) {
        a->gesture = std::make_shared<JXGesture>();
        a->gesture->description = gesture;
        a->gesture->used = true;
      }
      list.push_back(std::shared_ptr<platform::Archivable>(a));
    }
    return platform::KeyedArchiver::archive(list);
  }
  std::vector<std::pair<std::string, std::string>> defaults() {
    m.resetGestures();
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& a : m.actionArray()) out.push_back({a->actionName, a->gesture ? a->gesture->description : ""});
    std::filesystem::remove(GesturesManager::archivePath());
    return out;
  }
};

TEST_F(SessionGestures, DefaultTableBindsActionKToGestureK) {
  m.readGestures();
  ASSERT_EQ(m.actionArray().size(), 7u);
  ASSERT_EQ(m.gesturesArray().size(), 15u);
  EXPECT_EQ(name(kGestureLeftArrowLabelKey), "Left Arrow");
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(m.actionArray()[k]->gesture, m.gesturesArray()[k]) << k;
    EXPECT_TRUE(m.gesturesArray()[k]->used) << k;
  }
  for (size_t k = 7; k < 15; ++k) EXPECT_FALSE(m.gesturesArray()[k]->used) << k;
  // Every name is distinct: names are identity.
  for (size_t i = 0; i < 15; ++i)
    for (size_t j = i + 1; j < 15; ++j) EXPECT_NE(m.gesturesArray()[i]->description, m.gesturesArray()[j]->description);

  auto* hold = dynamic_cast<ui::LongPressGestureRecognizer*>(m.gesturesArray()[0]->gesture.get());
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->minimumPressDurationMs, 250u);
  auto* twoTap = dynamic_cast<ui::TapGestureRecognizer*>(m.gesturesArray()[1]->gesture.get());
  ASSERT_NE(twoTap, nullptr);
  EXPECT_EQ(twoTap->numberOfTouchesRequired, 2);
  EXPECT_EQ(boundTo(kGestureAltTabLabelKey), name("GestureTwoFingerTapKey"));
  EXPECT_EQ(boundTo(kGestureToggleKeyboardLabelKey), name("GestureThreeFingerTapKey"));
  EXPECT_EQ(boundTo(kGestureLeftArrowLabelKey), name("GestureSwipeLeftKey"));
  struct Swipe {
    size_t index;
    int fingers;
    unsigned direction;
  } swipes[] = {{3, 1, ui::kSwipeLeft}, {6, 1, ui::kSwipeDown}, {8, 2, ui::kSwipeRight}, {13, 3, ui::kSwipeUp}};
  for (const Swipe& s : swipes) {
    auto* g = dynamic_cast<ui::SwipeGestureRecognizer*>(m.gesturesArray()[s.index]->gesture.get());
    ASSERT_NE(g, nullptr) << s.index;
    EXPECT_EQ(g->numberOfTouchesRequired, s.fingers) << s.index;
    EXPECT_EQ(g->direction, s.direction) << s.index;
    EXPECT_FALSE(g->cancelsTouchesInView) << s.index;
  }
  // Allowed gestures by action, as gesture numbers.
  std::vector<std::vector<int>> allowed = {{1, 2, 3}, {}, {}, {4, 8, 12}, {5, 9, 13}, {6, 10, 14}, {7, 11, 15}};
  for (size_t k = 0; k < 7; ++k) {
    std::vector<int> got;
    for (auto& g : m.actionArray()[k]->allowedGestures)
      for (size_t i = 0; i < 15; ++i)
        if (m.gesturesArray()[i] == g) got.push_back(int(i) + 1);
    EXPECT_EQ(got, allowed[k]) << k;
  }
  // Reading never writes the file; each read makes fresh recognisers.
  EXPECT_FALSE(std::filesystem::exists(GesturesManager::archivePath()));
  auto first = m.gesturesArray()[0]->gesture;
  m.readGestures();
  EXPECT_NE(m.gesturesArray()[0]->gesture, first);
}

TEST_F(SessionGestures, ArchivesBindWhatTheirNamesMatch) {
  auto table = defaults();
  auto noAltTab = table;
  noAltTab[1].second.clear();
  auto foreign = table;
  for (auto& [a, g] : foreign) a = "fr:" + a, g = g.empty() ? g : "fr:" + g;
  auto swapped = table;  // right click on the three-finger tap, keyboard on none
  swapped[0].second = table[2].second;
  swapped[2].second.clear();

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> expected;  // the bound gesture of each default action
  } cases[] = {
      {"defaults", archiveOf(table), {table[0].second, table[1].second, table[2].second, table[3].second,
                                      table[4].second, table[5].second, table[6].second}},
      {"Alt+Tab without a gesture", archiveOf(noAltTab),
       {table[0].second, "<none>", table[2].second, table[3].second, table[4].second, table[5].second,
        table[6].second}},
      {"another language", archiveOf(foreign),
       {"<no action>", "<no action>", "<no action>", "<no action>", "<no action>", "<no action>", "<no action>"}},
      {"rebound", archiveOf(swapped), {table[2].second, table[1].second, "<none>", table[3].second, table[4].second,
                                       table[5].second, table[6].second}},
      // An unreadable or empty archive gives the default table.
      {"not an archive", {'b', 'p', 'l', 'i', 's', 't'}, {table[0].second, table[1].second, table[2].second,
                                                          table[3].second, table[4].second, table[5].second,
                                                          table[6].second}},
      {"empty list", archiveOf({}), {table[0].second, table[1].second, table[2].second, table[3].second,
                                     table[4].second, table[5].second, table[6].second}},
      {"empty file", {}, {table[0].second, table[1].second, table[2].second, table[3].second, table[4].second,
                          table[5].second, table[6].second}},
      {"root not a list", platform::KeyedArchiver::archive(platform::ArchiveValue("x")),
       {table[0].second, table[1].second, table[2].second, table[3].second, table[4].second, table[5].second,
        table[6].second}},
  };
  const char* keys[] = {kGestureRightClickLabelKey,     kGestureAltTabLabelKey,     kGestureToggleKeyboardLabelKey,
                        kGestureLeftArrowLabelKey,      kGestureRightArrowLabelKey, kGestureMouseWheelUpLabelKey,
                        kGestureMouseWheelDownLabelKey};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeArchive(c.bytes);
    m.readGestures();
    ASSERT_EQ(m.gesturesArray().size(), 15u);
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(boundTo(keys[k]), c.expected[k]) << keys[k];
    // Bound gestures are the table's own objects, with recognisers, marked used.
    for (auto& a : m.actionArray())
      if (a->gesture) {
        EXPECT_EQ(m.findGestureByName(a->gesture->description), a->gesture);
        EXPECT_TRUE(a->gesture->used);
        EXPECT_NE(a->gesture->gesture, nullptr);
      }
  }
}

TEST_F(SessionGestures, ResetWritesAnOwnerOnlyArchiveThatReadsBack) {
  m.resetGestures();
  auto path = GesturesManager::archivePath();
  ASSERT_TRUE(std::filesystem::exists(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bytes = platform::readFile(path);
  ASSERT_TRUE(bytes);
  base::Error error;
  auto list = GesturesManager::decodeActionList(*bytes, &error);
  ASSERT_TRUE(list) << error.description();
  ASSERT_EQ(list->size(), 7u);
  EXPECT_EQ((*list)[3]->actionName, name(kGestureLeftArrowLabelKey));
  ASSERT_NE((*list)[3]->gesture, nullptr);
  EXPECT_EQ((*list)[3]->gesture->description, name("GestureSwipeLeftKey"));
  EXPECT_TRUE((*list)[3]->gesture->used);
  EXPECT_TRUE((*list)[3]->allowedGestures.empty());
  // A gesture cleared of its binding, then the archive read again.
  m.actionArray()[1]->gesture->clearGesture();
  m.actionArray()[1]->gesture.reset();
  m.writeGestures();
  m.readGestures();
  EXPECT_EQ(boundTo(kGestureAltTabLabelKey), "<none>");
  EXPECT_FALSE(m.findGestureByName(name("GestureTwoFingerTapKey"))->used);
  EXPECT_EQ(boundTo(kGestureRightClickLabelKey), name("GestureTapAndHoldKey"));
}

TEST(SessionGesturesCell, LayoutMovesTheTitleWhenNoGestureIsAssigned) {
  JXGesturesCell cell(ui::CellStyle::Default, "gesture");
  cell.setFrame({0, 0, 600, 90});
  cell.layoutSubviews();
  EXPECT_EQ(cell.actionTitle->frame().origin.y, 35);
  cell.assignedGesture->setText("Two Finger Tap");
  cell.layoutSubviews();
  EXPECT_EQ(cell.actionTitle->frame().origin.y, 20);
  EXPECT_EQ(cell.gestureButton->frame().origin.x, 350);
  EXPECT_EQ(cell.clearButton, nullptr);
}

}  // namespace
