#include "app/launchpad/app_view_tile.h"

#include "platform/ui/controls.h"
#include "platform/ui/view.h"

AppViewTile::AppViewTile() : tile_(JXAppViewController::appView()) { tile_->delegate = this; }

void AppViewTile::sync() {
  tile_->application = application;
  tile_->storeName = storeName;
}

// A container of the tile's own view, which stays the tile's.
void AppViewTile::loadView() {
  sync();
  auto inner = tile_->viewPtr();
  // The launch pad is dark: its tiles' names are light to be read there.
  if (tile_->appTitle) tile_->appTitle->setTextColor(platform::ui::Color::white());
  auto v = std::make_shared<platform::ui::View>(inner->frame());
  inner->setFrame({{0, 0}, inner->frame().size});
  v->addSubview(inner);
  setView(v);
}

void AppViewTile::startActivityIndicator() {
  if (tile_->activityIndicator) tile_->activityIndicator->startAnimating();
}

void AppViewTile::stopActivityIndicator() {
  if (tile_->activityIndicator) tile_->activityIndicator->stopAnimating();
}

bool AppViewTile::answers(Operation op) const {
  return op != Operation::RemoveFavorite && op != Operation::ShowInfo;
}

void AppViewTile::deleteFavoriteForAppViewController(JXAppViewController&) {
  if (delegate) delegate->deleteFavoriteForAppViewController(*this);
}

void AppViewTile::install() {
  launchPadTiles().make = [](const std::string&) { return std::make_shared<AppViewTile>(); };
}
