// The started application in a window on a virtual X display: what the
// window shows is the screen's snapshot, pixel for pixel; the mouse taps
// and the keyboard types as a person on the device would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/store_editor/edit_store_controller.h"
#include "../launchpad/launch_pad_fixture.h"
#include "platform/ui/desktop_window.h"
#include "platform/ui/snapshot.h"
#include "support/xvfb.h"

namespace ui = platform::ui;

namespace {

class WindowBackend : public LaunchPadTest {
 protected:
  void SetUp() override {
    std::string why = display.start();
    ASSERT_TRUE(why.empty()) << why;
    setenv("DISPLAY", display.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    LaunchPadTest::SetUp();
  }
  void TearDown() override {
    window.reset();
    LaunchPadTest::TearDown();
    unsetenv("DISPLAY");
    display.stop();
  }
  // Serves the loop (the manual clock moving) until cond holds; events from
  // the X server come when they come, so this is bounded in real time.
  template <typename Cond>
  bool serveUntil(Cond cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      settle(20);
    }
    return true;
  }
  // The window as the X server shows it, after a present.
  platform::Image shown() {
    window->present();
    std::string why;
    auto image = display.capture(window->nativeId(), &why);
    EXPECT_TRUE(image) << why;
    return image.value_or(platform::Image{});
  }
  void expectShownAsSnapshot(const char* what) {
    settle();
    platform::Image picture = shown();
    platform::Image snapshot = ui::renderSnapshot(*delegate->window());
    ui::ImageDifference d = ui::compareImages(snapshot, picture, 0);
    EXPECT_FALSE(d.sizeMismatch) << what << ": window " << picture.width << "x" << picture.height << ", snapshot "
                                 << snapshot.width << "x" << snapshot.height;
    EXPECT_EQ(d.differingPixels, 0) << what << " (largest channel difference " << d.maxChannelDelta << ")";
  }
  std::string id() const { return std::to_string(window->nativeId()); }

  testsupport::XvfbDisplay display;
  std::unique_ptr<ui::DesktopWindow> window;
};

EditStoreController* presentedEditor(ui::NavigationController& nav) {
  auto* sheet = dynamic_cast<ui::NavigationController*>(nav.presentedViewController());
  return sheet ? dynamic_cast<EditStoreController*>(sheet->topViewController()) : nullptr;
}

TEST_F(WindowBackend, TheWelcomeShowsAsItsSnapshotAClickAddsAnAccountAndTypingFillsTheAddress) {
  start();
  ASSERT_TRUE(welcomeOnTop());
  std::string why;
  window = ui::DesktopWindow::open(*delegate->window(), {}, &why);
  ASSERT_TRUE(window) << why;
  EXPECT_EQ(window->drawingPath(), "gles2");
  EXPECT_EQ(delegate->window()->frame().size.width, 1024);
  EXPECT_EQ(delegate->window()->frame().size.height, 768);
  EXPECT_TRUE(delegate->window()->hardwareKeyboardAttached());
  expectShownAsSnapshot("the welcome");

  // A left click is a tap at the button.
  ui::View* add = driver->findShownByLabel("Add Account");
  ASSERT_TRUE(add);
  ui::Point at = add->convertPoint(add->bounds().center(), nullptr);
  ASSERT_EQ(display.xdotool("mousemove --window " + id() + " " + std::to_string(int(at.x)) + " " +
                            std::to_string(int(at.y)) + " click 1"),
            0);
  ASSERT_TRUE(serveUntil([&] { return presentedEditor(nav()) != nullptr; })) << "the click opened no editor";
  EditStoreController* editor = presentedEditor(nav());
  EXPECT_TRUE(editor->newStore);
  settle();
  auto* field = dynamic_cast<ui::TextField*>(delegate->window()->firstResponder());
  ASSERT_TRUE(field) << "the editor gave the address field no keyboard";
  EXPECT_EQ(editor->activeField(), field);
  expectShownAsSnapshot("the editor");

  // Keys typed on the desktop's keyboard, Shift and a Backspace among them.
  ASSERT_EQ(display.xdotool("windowfocus --sync " + id()), 0);
  ASSERT_EQ(display.xdotool("type --delay 20 'Acme.example.testx'"), 0);
  ASSERT_EQ(display.xdotool("key BackSpace"), 0);
  ASSERT_TRUE(serveUntil([&] { return field->text() == "Acme.example.test"; }))
      << "the address field holds \"" << field->text() << "\"";
  expectShownAsSnapshot("the typed address");
}

TEST_F(WindowBackend, ResizingTheWindowResizesAndTurnsTheDevice) {
  start();
  std::string why;
  window = ui::DesktopWindow::open(*delegate->window(), {{800, 600}}, &why);
  ASSERT_TRUE(window) << why;
  EXPECT_EQ(delegate->window()->frame().size.width, 800);
  // The longer side becomes the height: the device stands up.
  ASSERT_EQ(display.xdotool("windowsize --sync " + id() + " 600 900"), 0);
  ASSERT_TRUE(serveUntil([&] { return delegate->window()->frame().size.height == 900; }));
  EXPECT_EQ(delegate->window()->frame().size.width, 600);
  EXPECT_EQ(platform::DeviceEnvironment::current().statusBarOrientation(), platform::InterfaceOrientation::Portrait);
  // The device's screen is the window's (what a session asks the host for).
  EXPECT_EQ(platform::DeviceEnvironment::current().screenBounds(), (ui::Rect{0, 0, 600, 900}));
  expectShownAsSnapshot("the turned welcome");
  // Larger, the same way up: no turn, and the screen follows again.
  ASSERT_EQ(display.xdotool("windowsize --sync " + id() + " 700 1000"), 0);
  ASSERT_TRUE(serveUntil([&] { return delegate->window()->frame().size.height == 1000; }));
  EXPECT_EQ(platform::DeviceEnvironment::current().statusBarOrientation(), platform::InterfaceOrientation::Portrait);
  EXPECT_EQ(platform::DeviceEnvironment::current().screenBounds(), (ui::Rect{0, 0, 700, 1000}));
  expectShownAsSnapshot("the larger welcome");
}

}  // namespace
