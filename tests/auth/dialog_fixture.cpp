#include "dialog_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "platform/ui/snapshot.h"

using namespace platform::ui;

void DialogTest::SetUp() {
  platform::setClock(&clock);
  auto home = std::make_shared<ViewController>();
  home->setTitle("Stores");
  root = std::make_shared<NavigationController>(home);
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  driver.runPending();
}

void DialogTest::TearDown() {
  settle();
  platform::setClock(nullptr);
}

void DialogTest::settle() { driver.advance(kTransitionMs + kKeyboardAnimationMs); }

void expectSnapshotMatchesGolden(Window& window, const std::string& name) {
  platform::Image shot = renderSnapshot(window);
  const char* src = std::getenv("PORTIVO_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  auto golden = std::filesystem::path(src) / "tests/auth/golden" / (name + ".png");
  EXPECT_EQ(shot.savePng(name + ".actual.png"), "");
  if (std::getenv("PORTIVO_UPDATE_GOLDEN")) {
    ASSERT_EQ(shot.savePng(golden), "");
  }
  std::string error;
  auto expected = platform::Image::load(golden, &error);
  ASSERT_TRUE(expected) << error;
  // Glyph edges may move by a shade between FreeType builds.
  ImageDifference d = compareImages(shot, *expected, 16);
  EXPECT_FALSE(d.sizeMismatch);
  EXPECT_LE(d.differingPixels, shot.width * shot.height / 1000) << "max channel delta " << d.maxChannelDelta;
}
