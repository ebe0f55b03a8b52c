#include "auth/dialogs/dialog_host.h"

#include <mutex>

#include "platform/main_loop.h"
#include "platform/thread.h"
#include "runtime/log/orv_log.h"

namespace {
std::mutex gHostMu;
DialogHost gHost;

DialogHost host() {
  std::lock_guard<std::mutex> lock(gHostMu);
  return gHost;
}
}  // namespace

void setDialogHost(DialogHost h) {
  std::lock_guard<std::mutex> lock(gHostMu);
  gHost = std::move(h);
}

platform::ui::ViewController* dialogRootController() {
  DialogHost h = host();
  if (h.rootNavigationController) return h.rootNavigationController();
  auto* w = platform::ui::Window::keyWindow();
  return w ? w->rootViewController() : nullptr;
}

bool dialogLaunchInProgress() {
  DialogHost h = host();
  return h.isLaunchInProgress && h.isLaunchInProgress();
}

bool dialogIsStoreEditor(const platform::ui::ViewController* vc) {
  DialogHost h = host();
  return vc && h.isStoreEditor && h.isStoreEditor(vc);
}

platform::ui::ViewController* dialogLastPresented() {
  platform::ui::ViewController* last = dialogRootController();
  while (last && last->presentedViewController()) last = last->presentedViewController();
  return last;
}

platform::ui::ViewController* dialogPresenter() {
  platform::ui::ViewController* last = dialogLastPresented();
  if (!last) return nullptr;
  platform::ui::ViewController* top = last;
  if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(last))
    if (nav->topViewController()) top = nav->topViewController();
  if (auto* nav = top->navigationController()) return nav;
  return top;
}

bool onMainThread() { return platform::MainLoop::main().isLoopThread(); }

void runOnMainThread(const std::function<void()>& fn) {
  if (onMainThread()) fn();
  else platform::MainLoop::main().sync(fn);
}

void logDialogEntry(const char* tag, const char* file, const char* function, int line, const std::string& arguments) {
  // Symbolising the stack costs; skip it when the line would be dropped.
  if (OrvLogGetLogLevel() < 6) return;
  OrvLog(tag, 6, 2, file, function, line, "%@", arguments.c_str());
  std::string stack;
  for (const auto& frame : platform::callStackSymbols()) stack += "\n" + frame;
  OrvLog(tag, 6, 2, file, function, line, "Call stack: %@.", stack.c_str());
}

platform::ui::KeyboardType keyboardTypeFromNumber(int number) {
  using K = platform::ui::KeyboardType;
  switch (number) {
    case 1: return K::ASCIICapable;
    case 2: return K::NumbersAndPunctuation;
    case 3: return K::URL;
    case 4: return K::NumberPad;
    case 5: return K::PhonePad;
    case 7: return K::EmailAddress;
    default: return K::Default;
  }
}
