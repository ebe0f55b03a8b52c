#pragma once
// What the launch pad needs of one favourite tile and what a tile tells it.
// The tile controller (with its launch checks) implements LaunchPadTile and
// installs its maker into launchPadTiles(); without a maker the launch pad
// shows no tiles and says so once in the log.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controllers.h"

class JXApplication;
class LaunchPadTile;

// The tile's events (every one optional for the tile to send).
class LaunchPadTileDelegate {
 public:
  virtual ~LaunchPadTileDelegate() = default;
  // The tile passed its launch checks: a remote application or desktop.
  virtual void appClicked(LaunchPadTile& tile) {}
  virtual void cancelLogin() {}
  virtual void deleteFavoriteForAppViewController(LaunchPadTile& tile) {}
  virtual void startWiggleAnimationForAppViewRemoval() {}
  virtual void disableView() {}
  virtual void enableView() {}
};

class LaunchPadTile : public platform::ui::ViewController {
 public:
  std::shared_ptr<JXApplication> application;
  std::string storeName;
  LaunchPadTileDelegate* delegate = nullptr;  // not owned

  // Removal mode: the delete badge shows and a tap does not launch.
  virtual void startWiggleAnimation() = 0;
  virtual void stopWiggleAnimation() = 0;
  virtual bool isWiggling() const = 0;
  virtual void updateAppRunningState() = 0;
  // The tap: the tile's checks, ending in appClicked.
  virtual void launchSessionFromAppView() = 0;
  // The tile's activity indicator.
  virtual void startActivityIndicator() = 0;
  virtual void stopActivityIndicator() = 0;
};

struct LaunchPadTiles {
  // A tile from a layout resource name ("" for the class's default).
  std::function<std::shared_ptr<LaunchPadTile>(const std::string& layout)> make;
};
LaunchPadTiles& launchPadTiles();
