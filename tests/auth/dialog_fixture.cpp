/*
 * Puts a navigation screen on a key window driven by a manual clock, and lets pending animations
 * finish before that clock is taken away.
 */
#include "dialog_fixture.h"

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
