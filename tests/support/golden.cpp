#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/ui/snapshot.h"
#include "support/source_dir.h"

namespace testsupport {

void expectSnapshotMatchesGolden(platform::ui::View& root, const std::string& goldenPath) {
  platform::Image shot = platform::ui::renderSnapshot(root);
  auto golden = sourcePath(goldenPath);
  EXPECT_EQ(shot.savePng(golden.stem().string() + ".actual.png"), "");
  if (std::getenv("PORTIVO_UPDATE_GOLDEN")) {
    ASSERT_EQ(shot.savePng(golden), "");
  }
  std::string error;
  auto expected = platform::Image::load(golden, &error);
  ASSERT_TRUE(expected) << error;
  // Glyph edges may move by a shade between FreeType builds: a channel may
  // differ by up to 16 and at most 0.1 % of the pixels by more.
  platform::ui::ImageDifference d = platform::ui::compareImages(shot, *expected, 16);
  EXPECT_FALSE(d.sizeMismatch);
  EXPECT_LE(d.differingPixels, shot.width * shot.height / 1000) << "max channel delta " << d.maxChannelDelta;
}

}  // namespace testsupport
