#pragma once
// Stand-ins for the device's media screens.
// - ImagePickerController: the camera screen. It records how it was set up
//   (source, camera, movie-only, quality, duration limit); a test takes a
//   picture or a movie with it, or, with the camera as its source, its
//   "Take Picture" (or "Record") button takes the camera stand-in's next
//   one; either goes to its delegate, as "Cancel" does.
// - MoviePlayerController: the movie player, over a GStreamer pipeline
//   (movie_pipeline.h): its view draws the picture at the pipeline's
//   position, its sound goes to the movie audio output, and it reports the
//   stream's end and its failures to its observers by itself. Made with a
//   Clock, it decodes nothing and its position runs on that clock while it
//   plays (tests drive it).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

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
  // The shutter found nothing usable (why: for the user); taken as a cancel
  // unless the delegate says more.
  virtual void imagePickerDidFail(ImagePickerController& picker, const std::string& why) {
    imagePickerDidCancel(picker);
  }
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
  // has none or it cannot be read, which the delegate hears as a failure.
  bool shoot();

 protected:
  void loadView() override;
  void viewDidLayoutSubviews() override;

 private:
  void placeButtons();
  std::shared_ptr<View> shutter_, cancel_;
};

class MoviePipeline;

class MoviePlayerView : public View {
 public:
  std::string url;
  void draw(Painter& p) const override;
  // The picture shown (none: the view's background only); any thread.
  void setPicture(std::shared_ptr<const Image> picture);
  std::shared_ptr<const Image> picture() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Image> picture_;
};

class MoviePlayerController {
 public:
  // Playback states as the player reports them.
  enum State : int32_t { kStopped = 0, kPlaying = 1, kPaused = 2 };
  // Finish reasons of the playback-finished notification.
  enum FinishReason : int32_t { kPlaybackEnded = 0, kPlaybackError = 1, kUserExited = 2 };

  // A null clock is the process clock, read at each use.
  explicit MoviePlayerController(std::string contentUrl, Clock* clock = nullptr);
  ~MoviePlayerController();
  std::string contentUrl() const;
  // A new URL starts from position 0, stopped.
  void setContentUrl(std::string url);
  // Opens the content and prerolls it (paused at its first picture).
  void prepareToPlay();
  bool isPreparedToPlay() const { return prepared_ > 0; }
  int preparedCount() const { return prepared_; }
  bool isPlaying() const { return state_ == kPlaying; }
  bool isPaused() const { return state_ == kPaused; }
  void play();
  void pause();
  void stop();
  int32_t playbackState() const { return state_; }
  // The pipeline's position in seconds (with a Clock: seconds played).
  double currentPlaybackTime() const;
  // Where in the stream the picture shown lies, in seconds (-1: none
  // shown); any thread.
  double shownPictureTime() const { return shownTime_.load(); }
  // How long a start, or a playing position that does not move, may take
  // before playback fails (kPlaybackError).
  void setStallBound(std::chrono::milliseconds bound) { stallBound_ = bound; }
  // What went wrong, one line per failure, oldest first.
  std::vector<std::string> errorLog() const;
  // 0 unknown (a file), 2 streaming.
  std::atomic<int32_t> movieSourceType{0};
  // The playback-finished notification with its reason (kPlaybackEnded,
  // kPlaybackError, kUserExited); any thread may add and remove.
  uint64_t addPlaybackFinishedObserver(std::function<void(int32_t reason)> observer);
  void removePlaybackFinishedObserver(uint64_t token);
  bool hasPlaybackFinishedObserver() const;
  // The playback ends (or fails, or the user leaves): stopped, observers
  // told. The pipeline calls it itself at the stream's end or a failure.
  void finishPlayback(int32_t reason);
  bool controlsShown() const { return controls_; }
  void setControlsShown(bool shown) { controls_ = shown; }
  // The player's own view.
  MoviePlayerView& view() { return *view_; }
  std::shared_ptr<MoviePlayerView> viewPtr() { return view_; }

 private:
  Clock& clk() const { return clock_ ? *clock_ : clock(); }
  // Starts a pipeline for the URL when there is none (mu_ held); false
  // when the URL is refused (stopped, logged; the caller tells observers).
  bool openLocked(bool playing);
  std::unique_ptr<MoviePipeline> takePipelineLocked();
  void finished(uint64_t generation, int32_t reason, const std::string& why);
  void tell(int32_t reason);
  mutable std::mutex mu_;
  std::unique_ptr<MoviePipeline> pipeline_;
  uint64_t generation_ = 0;
  std::chrono::milliseconds stallBound_{15000};
  std::vector<std::string> errors_;
  Clock* clock_;
  std::string url_;
  std::atomic<int32_t> state_{kStopped};
  uint64_t playedNs_ = 0, startedNs_ = 0;
  std::atomic<int> prepared_{0};
  std::atomic<double> shownTime_{-1};
  bool controls_ = true;
  uint64_t nextToken_ = 1;
  std::map<uint64_t, std::function<void(int32_t)>> observers_;
  std::shared_ptr<MoviePlayerView> view_ = std::make_shared<MoviePlayerView>();
};

}  // namespace platform::ui
