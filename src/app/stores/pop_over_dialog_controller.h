#pragma once
// The favourite popover (JXPopOverDialogController): one button that adds an
// application of the last used store to the favourites (subscribes it and
// adds it to the store's recents) or removes it (unsubscribes it and drops
// it from the recents). The presenter sets the application before the view
// loads; the view binds to the last used store's own catalogue item and
// titles the button by the state it finds then.

#include <memory>

#include "platform/ui/controllers.h"
#include "store/store_links.h"

class Store;

namespace stores {
inline constexpr const char* kToggledFavorite = "JXPopOverDialogControllerToggledFavorite";
}  // namespace stores

class JXPopOverDialogController : public platform::ui::ViewController {
 public:
  // The interface file's button.
  std::shared_ptr<platform::ui::Button> favoriteButton;

  // The application concerned; after the view has loaded, the last used
  // store's instance of it, or none when that store has no such name.
  const std::shared_ptr<CatalogueApplication>& application() const { return application_; }
  void setApplication(std::shared_ptr<CatalogueApplication> application) { application_ = std::move(application); }
  const std::shared_ptr<Store>& store() const { return store_; }

  // Binds the screen to the last used store and titles the button; run once
  // when the view loads.
  void toggleFavoriteState();
  // The button's action: adds or removes the favourite, then posts
  // "JXPopOverDialogControllerToggledFavorite" whatever the store answered.
  void toggleFavoriteApp(platform::ui::Control& sender);

  void loadView() override;
  void viewDidLoad() override;
  // Portrait only.
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

 private:
  std::shared_ptr<CatalogueApplication> application_;
  std::shared_ptr<Store> store_;
};
