#pragma once
// The multimedia screens a developer opens from the diagnostics overlay: a
// player for one media address, a "not implemented" popup, and a border
// that frames a player area and lets touches through.

#include <memory>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/controls.h"
#include "platform/ui/media_views.h"

class MediaPlayerViewController : public platform::ui::ViewController {
 public:
  explicit MediaPlayerViewController(std::string url);
  void viewDidLoad() override;
  void initMoviePlayer();
  void doneButtonHandler();
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  std::shared_ptr<platform::ui::MoviePlayerController> moviePlayer;
  std::shared_ptr<platform::ui::View> moviePlayerContainerView;
  std::shared_ptr<platform::ui::Label> urlLabel;
  std::string url;

 protected:
  void loadView() override;
};

class PopupViewController : public platform::ui::ViewController {
 public:
  explicit PopupViewController(std::string nibName) : nibName_(std::move(nibName)) {}
  void onDoneButton();
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

 protected:
  void loadView() override;

 private:
  std::string nibName_;
};

class QuavaPlayerBorderView : public platform::ui::View {
 public:
  explicit QuavaPlayerBorderView(const platform::ui::Rect& frame);
  float borderWidth = 3.0f;
  void draw(platform::ui::Painter& p) const override;
  bool pointInside(platform::ui::Point) const override { return false; }
};
