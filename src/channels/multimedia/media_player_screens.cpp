/*
 * Builds three small screens in code. In the player screen loadView makes the label, buttons and
 * black container, and viewDidLoad then puts a movie player into that container, so the views must
 * exist first. The popup shows a fixed text and a button that takes it off its parent. The border
 * view paints a yellow frame and nothing inside it.
 */
#include "channels/multimedia/media_player_screens.h"

namespace ui = platform::ui;

namespace {

// The action is copied into the button's target. The callers' actions hold a bare this, so a
// controller has to outlive any tap on its buttons.
std::shared_ptr<ui::Button> button(const std::string& title, const ui::Rect& frame, std::function<void()> action) {
  auto b = std::make_shared<ui::Button>();
  b->setFrame(frame);
  b->setTitle(title);
  b->addTarget([action](ui::Control&) { action(); }, ui::kEventTouchUpInside);
  return b;
}

}  // namespace

MediaPlayerViewController::MediaPlayerViewController(std::string u) : url(std::move(u)) {}

void MediaPlayerViewController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 640, 480});
  root->setBackgroundColor(ui::Color::white());
  urlLabel = std::make_shared<ui::Label>(ui::Rect{12, 8, 464, 28});
  urlLabel->setFont(ui::Font::system(14));
  root->addSubview(urlLabel);
  // Our player draws no controls of its own: its play and pause are here.
  root->addSubview(button("Play", {484, 6, 72, 32}, [this] {
    // The button exists from loadView on, the player only from viewDidLoad; a tap in between does
    // nothing.
    if (!moviePlayer) return;
    if (moviePlayer->isPlaying())
      moviePlayer->pause();
    else
      moviePlayer->play();
  }));
  root->addSubview(button("Done", {560, 6, 72, 32}, [this] { doneButtonHandler(); }));
  moviePlayerContainerView = std::make_shared<ui::View>(ui::Rect{12, 44, 616, 424});
  moviePlayerContainerView->setBackgroundColor(ui::Color::black());
  root->addSubview(moviePlayerContainerView);
  setView(root);
}

void MediaPlayerViewController::viewDidLoad() {
  moviePlayer = std::make_shared<ui::MoviePlayerController>(std::string());
  moviePlayer->view().setFrame(moviePlayerContainerView->bounds());
  initMoviePlayer();
  moviePlayerContainerView->addSubview(moviePlayer->viewPtr());
  urlLabel->setText(url);
}

void MediaPlayerViewController::initMoviePlayer() {
  // Embedded, not started: the person presses play.
  moviePlayer->setContentUrl(url);
  moviePlayer->prepareToPlay();
}

void MediaPlayerViewController::doneButtonHandler() {
  // A closed screen plays on no more.
  if (moviePlayer) moviePlayer->stop();
  // This takes the view off the screen but keeps the player object, stopped, in moviePlayer.
  view().removeFromSuperview();
}

void PopupViewController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 500, 500});
  root->setBackgroundColor(ui::Color::white());
  root->setBorderColor(ui::Color::gray());
  root->setBorderWidth(1);
  auto text = std::make_shared<ui::Label>(ui::Rect{20, 200, 460, 40});
  text->setText("Not implemented yet");
  text->setTextAlignment(ui::TextAlignment::Center);
  root->addSubview(text);
  root->addSubview(button("Done", {214, 440, 72, 36}, [this] { onDoneButton(); }));
  setView(root);
}

void PopupViewController::onDoneButton() { view().removeFromSuperview(); }

QuavaPlayerBorderView::QuavaPlayerBorderView(const ui::Rect& frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::clear());
}

// Four bars along the edges, overlapping in the corners. For a 100 by 50 view and a width of 3,
// the bottom bar starts at y 47 and the right bar at x 97. A width of zero or less draws nothing.
void QuavaPlayerBorderView::draw(ui::Painter& p) const {
  const double w = bounds().size.width, h = bounds().size.height, b = borderWidth;
  if (b <= 0) return;
  const ui::Color yellow = ui::Color::rgb(255, 255, 0);
  p.fillRect({0, 0, w, b}, yellow);
  p.fillRect({0, 0, b, h}, yellow);
  p.fillRect({0, h - b, w, b}, yellow);
  p.fillRect({w - b, 0, b, h}, yellow);
}
