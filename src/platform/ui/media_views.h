#pragma once
// Stand-ins for the device's media screens.
// - ImagePickerController: the camera screen. It records how it was set up
//   (source, camera, movie-only, quality, duration limit); a test takes a
//   picture or a movie with it, or, with the camera as its source, its
//   "Take Picture" (or "Record") button takes the camera stand-in's next
//   one; either goes to its delegate, as "Cancel" does.
// - MoviePlayerController: the movie player. It records its content URL,
//   whether it plays and its view's frame; its view is drawn light grey
//   with the URL, like WebView. No media is decoded here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controllers.h"

namespace platform::ui {

class ImagePickerController;

enum class ImagePickerSourceType { PhotoLibrary, Camera, SavedPhotosAlbum };
enum class ImagePickerCameraDevice { Rear, Front };
enum class VideoQuality { High, Medium, Low };

struct PickedMedia {
  std::shared_ptr<const Image> image;  // a picture
  std::string movieUrl;                // a movie's file, else empty
  std::vector<uint8_t> exif;           // a picture's EXIF block, when it has one
};

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void imagePickerDidFinishPickingMedia(ImagePickerController& picker, const PickedMedia& media) = 0;
  virtual void imagePickerDidCancel(ImagePickerController& picker) {}
};

class ImagePickerController : public ViewController {
 public:
  ImagePickerSourceType sourceType = ImagePickerSourceType::PhotoLibrary;
  ImagePickerCameraDevice cameraDevice = ImagePickerCameraDevice::Rear;
  bool moviesOnly = false;
  VideoQuality videoQuality = VideoQuality::Medium;
  double videoMaximumDurationS = 0;  // 0: no limit
  ImagePickerControllerDelegate* delegate = nullptr;

  // What the user does on the screen.
  void takePicture(std::shared_ptr<const Image> image, std::vector<uint8_t> exif = {});
  void takeMovie(const std::string& fileUrl);
  void cancel();
  // The shutter: the chosen camera's next picture or movie; false when it
  // has none (nothing reaches the delegate then).
  bool shoot();

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;

 private:
  void placeButtons();
  std::shared_ptr<View> shutter_, cancel_;
};

class MoviePlayerView : public View {
 public:
  std::string url;
  void draw(Painter& p) const override;
};

class MoviePlayerController {
 public:
  explicit MoviePlayerController(std::string contentUrl);
  const std::string& contentUrl() const { return url_; }
  void setContentUrl(std::string url);
  bool isPlaying() const { return playing_; }
  bool isPaused() const { return paused_; }
  void play() { playing_ = true, paused_ = false; }
  void pause() { playing_ = false, paused_ = true; }
  void stop() { playing_ = false, paused_ = false; }
  // Readies the content for playing; counted, as nothing is decoded here.
  void prepareToPlay() { ++prepared_; }
  int preparedCount() const { return prepared_; }
  // 0 unknown (a file), 2 streaming.
  int32_t movieSourceType = 0;
  // The playback-finished notification, with its reason: 0 the end was
  // reached, 1 an error, 2 the user left. One observer; null removes it.
  void setPlaybackFinishedObserver(std::function<void(int reason)> observer) { finished_ = std::move(observer); }
  bool hasPlaybackFinishedObserver() const { return bool(finished_); }
  // The player's end of playback (the stand-in's driver calls it).
  void finishPlayback(int reason);
  bool controlsShown() const { return controls_; }
  void setControlsShown(bool shown) { controls_ = shown; }
  // The player's own view.
  MoviePlayerView& view() { return *view_; }
  std::shared_ptr<MoviePlayerView> viewPtr() { return view_; }

 private:
  std::string url_;
  bool playing_ = false, paused_ = false, controls_ = true;
  int prepared_ = 0;
  std::function<void(int)> finished_;
  std::shared_ptr<MoviePlayerView> view_ = std::make_shared<MoviePlayerView>();
};

}  // namespace platform::ui
