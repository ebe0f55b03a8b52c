// The drive language's page step: it goes on once a shown web view has
// loaded a page at the address asked for, and not while it loads, while it
// is hidden, or for another address.
#include <gtest/gtest.h>

#include "app/drive_script.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/web_view.h"
#include "drive_step_window.h"

namespace {

namespace ui = platform::ui;

TEST(DriveScriptPage, TheStepTakesAnAddressAndItsSeconds) {
  std::string why;
  auto steps = parseDriveScript("page file:\npage http://127.0.0.1 30\n", &why);
  ASSERT_TRUE(steps) << why;
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].kind, DriveStep::Kind::Page);
  EXPECT_EQ((*steps)[0].args, std::vector<std::string>{"file:"});
  EXPECT_DOUBLE_EQ((*steps)[0].seconds, 10);
  EXPECT_EQ((*steps)[1].args, std::vector<std::string>{"http://127.0.0.1"});
  EXPECT_DOUBLE_EQ((*steps)[1].seconds, 30);
  for (const char* bad : {"page", "page file: 0", "page file: x", "page file: 3 4"})
    EXPECT_FALSE(parseDriveScript(bad, &why)) << bad;
}

struct PageCase {
  const char* name;
  const char* url;  // what the view loads
  bool finished;    // its load ends (later, from the main loop)
  bool hidden;
  bool passes;
};

TEST(DriveScriptPage, ItGoesOnOnlyOnceTheShownViewHasLoadedThePage) {
  const PageCase cases[] = {
      {"a shown file page loaded", "file:///tmp/b.txt", true, false, true},
      {"still loading", "file:///tmp/b.txt", false, false, false},
      {"loaded but hidden", "file:///tmp/b.txt", true, true, false},
      {"another address", "about:blank", true, false, false},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::DriveStepWindow w;
    auto web = std::make_shared<ui::WebView>();
    web->setFrame({0, 44, 1024, 724});
    web->setHidden(c.hidden);
    w.root->view().addSubview(web);
    web->loadRequest({c.url});
    if (c.finished) platform::MainLoop::main().post([&] { web->finishLoad(); });
    w.expectStep("page file:", c.passes, "no shown web view showed a page at file:");
  }
}

}  // namespace
