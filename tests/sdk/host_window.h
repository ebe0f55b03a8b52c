#pragma once
// The host's side of an SDK test: a tablet, the manager, and a key window
// whose root controller is the parent the session screen is presented on.

#include <memory>

#include "platform/device_environment.h"
#include "platform/ui/controllers.h"
#include "sdk/zox_sdk_manager.h"

struct HostWindow {
  HostWindow() {
    platform::DeviceEnvironment::current().setIdiom(platform::UserInterfaceIdiom::Pad);
    manager = &ZoxSdkManager::sharedInstance();
    app = manager->zoxSdkAppDelegate();
    window = std::make_unique<platform::ui::Window>(platform::DeviceEnvironment::current().screenBounds().size);
    root = std::make_shared<platform::ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  ZoxSdkManager* manager = nullptr;
  ZoxSdkAppDelegate* app = nullptr;
  std::unique_ptr<platform::ui::Window> window;
  std::shared_ptr<platform::ui::ViewController> root;
};
