#pragma once
// The launch pad's tiles are JXAppViewController tiles: AppViewTile holds
// one, shows its view and relays its events to the launch pad.

#include <memory>

#include "app/launchpad/jx_app_view_controller.h"
#include "app/launchpad/launch_pad_tile.h"

class AppViewTile : public LaunchPadTile, public JXAppViewControllerDelegate {
 public:
  AppViewTile();
  JXAppViewController& tile() { return *tile_; }

  void startWiggleAnimation() override { sync(); tile_->startWiggleAnimation(); }
  void stopWiggleAnimation() override { sync(); tile_->stopWiggleAnimation(); }
  bool isWiggling() const override { return tile_->isWiggling(); }
  void updateAppRunningState() override { sync(); tile_->updateAppRunningState(); }
  void launchSessionFromAppView() override { sync(); tile_->launchSessionFromAppView(); }
  void startActivityIndicator() override;
  void stopActivityIndicator() override;
  void loadView() override;
  void viewWillAppear(bool animated) override { tile_->viewWillAppear(animated); }

  // The tile's events, for the launch pad.
  bool answers(Operation op) const override;
  void appClicked(JXAppViewController&) override { if (delegate) delegate->appClicked(*this); }
  void cancelLogin() override { if (delegate) delegate->cancelLogin(); }
  void deleteFavoriteForAppViewController(JXAppViewController&) override;
  void startWiggleAnimationForAppViewRemoval() override {
    if (delegate) delegate->startWiggleAnimationForAppViewRemoval();
  }
  void disableView() override { if (delegate) delegate->disableView(); }
  void enableView() override { if (delegate) delegate->enableView(); }

  // Installs AppViewTile as the launch pad's tile maker.
  static void install();

 private:
  // The owner sets application and store name on this holder.
  void sync();
  std::shared_ptr<JXAppViewController> tile_;
};
