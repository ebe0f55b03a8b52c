/*
 * Shows whether an application is a favourite of the last used store and flips that state on a
 * press. Loading the view builds the button, then looks up the store's own item by the name of the
 * application the presenter set, so that must be set first. A press works on the store and item
 * bound at that moment, even if another store has become the last used one since.
 */
#include "app/stores/pop_over_dialog_controller.h"

#include "app/app_log.h"
#include "platform/localized_strings.h"
#include "platform/notification_center.h"
#include "store/apps/morvath_app_resource.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace ui = platform::ui;

namespace {

constexpr ui::Size kContentSize{260, 60};

// The first item of the store's flat catalogue with that unique name
// (JXApplicationServices applicationForUniqueName:).
std::shared_ptr<CatalogueApplication> applicationForUniqueName(const Store& store, const std::string& name) {
  // A store without application services yields no item, just as an unknown name does.
  if (!store.applicationServices) return nullptr;
  for (auto& app : store.applicationServices->fullAppList())
    if (app && app->uniqueAppName() == name) return app;
  return nullptr;
}

// A favourite is an application its store marks recent (JXApplication isRecent).
bool isRecent(const CatalogueApplication& app) {
  auto resource = app.appResource();
  return resource && resource->recent;
}

}  // namespace

void JXPopOverDialogController::loadView() {
  auto v = std::make_shared<ui::View>(ui::Rect{{0, 0}, kContentSize});
  v->setBackgroundColor(ui::Color::white());
  favoriteButton = std::make_shared<ui::Button>(ui::ButtonType::System);
  favoriteButton->setFrame({10, 8, kContentSize.width - 20, kContentSize.height - 16});
  favoriteButton->setTitleColor(ui::Color::tint());
  favoriteButton->addTarget([this](ui::Control& sender) { toggleFavoriteApp(sender); }, ui::kEventTouchUpInside);
  v->addSubview(favoriteButton);
  setPreferredContentSize(kContentSize);
  setView(v);
}

void JXPopOverDialogController::viewDidLoad() { toggleFavoriteState(); }

bool JXPopOverDialogController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return o == platform::InterfaceOrientation::Portrait;
}

void JXPopOverDialogController::toggleFavoriteState() {
  store_ = StoreManager::sharedStoreManager().lastUsedStore();
  std::string name = application_ ? application_->uniqueAppName() : std::string();
  // The name is read before this line overwrites application_. The presenter may have passed
  // another instance, while the recent flag has to be read from the store's own item.
  application_ = store_ ? applicationForUniqueName(*store_, name) : nullptr;
  bool favourite = application_ && isRecent(*application_);
  APP_LOG(6, "Entry. application: %s favourite: %d", name.c_str(), favourite ? 1 : 0);
  favoriteButton->setTitle(
      platform::localizedString(favourite ? "AppDetailRemoveFavoriteButtonLabelKey" : "AddFavoriteScreenTitleKey"));
}

void JXPopOverDialogController::toggleFavoriteApp(ui::Control&) {
  // With no application bound (the store has none of that name) a press
  // has nothing to act on; it is still announced.
  if (store_ && application_) {
    if (isRecent(*application_)) {
      // The recents follow the subscription: when the store refuses to unsubscribe, the item stays
      // in them. The add branch keeps the same order.
      if (store_->unSubscribe(*application_)) store_->removeRecent(*application_);
    } else if (store_->subscribe(*application_)) {
      store_->addRecent(*application_, true);
    }
  }
  platform::NotificationCenter::defaultCenter().post(stores::kToggledFavorite);
}
