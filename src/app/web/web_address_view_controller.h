#pragma once
// The web address entry: a one-field screen for the address of a store's
// web-interface site. It checks the address, remembers it in the user
// defaults and opens it in the web store view, or asks the shown one to
// reload it. Main thread.

#include <memory>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"
#include "platform/ui/text.h"

class ApplicationDelegate;

class WebAddressViewController : public platform::ui::ViewController, public platform::ui::TextFieldDelegate {
 public:
  static constexpr const char* kWebInterfaceKey = "web_interface";
  static constexpr const char* kWebInterfaceUrlKey = "web_interface_url";
  static constexpr const char* kReloadNotification = "ReloadWI";  // user info "object": the address
  // The address pattern, as the predicate engine reads it.
  static constexpr const char* kAddressPattern =
      R"((http|https)://((\w)*|([0-9]*)|([-|_])*)+([\.|/]((\w)*|([0-9]*)|([-|_])*))+)";

  static std::shared_ptr<WebAddressViewController> initWithNibName(const std::string& nibName);

  // The whole text matches the pattern, on an engine whose time grows with
  // the text's length alone (the pattern's nested repeats would make a
  // backtracking one take years over a few dozen characters).
  static bool validateUrl(const std::string& text);
  // The open action: sender is the bar item pressed, none for Return.
  void openWISite(platform::ui::BarButtonItem* sender);
  void dismissView();
  // Deleting text holds the screen in its popover.
  bool textViewShouldChangeText(const std::string& replacement);
  bool isModalInPopover() const { return modalInPopover_; }

  // --- ViewController, TextFieldDelegate
  void loadView() override;
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

  const std::shared_ptr<platform::ui::TextField>& webAddress() const { return webAddress_; }

 private:
  WebAddressViewController() = default;
  platform::ui::NavigationController* rootNav() const;

  ApplicationDelegate* appDelegate_ = nullptr;
  std::shared_ptr<platform::ui::TextField> webAddress_;
  bool modalInPopover_ = false;
};
