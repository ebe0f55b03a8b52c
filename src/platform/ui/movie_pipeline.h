#pragma once
// The movie player's decoding: a GStreamer playbin for one address, its
// picture taken by an RGBA appsink (the latest frame, at its time on the
// pipeline's clock) and its sound by a 16-bit PCM appsink handed to the
// process's audio output (setMovieAudioOutput). GStreamer loads its own
// demuxers and decoders. Only http and https addresses are opened, all of
// them on the media probe's road (movie_http_source.h, fetchMediaRange);
// https trusts the system roots or, when SSL_CERT_FILE is set, that file. The end of the stream, an error, a preroll that does
// not finish and a movie whose picture and data both stop moving while
// playing are each reported once, from the pipeline's own watch thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/image.h"

namespace platform::ui {

// 16-bit interleaved PCM of the movie playing; frames = samples per channel.
struct MovieAudio {
  const int16_t* samples = nullptr;
  size_t frames = 0;
  int channels = 0;
  int rate = 0;
};
using MovieAudioOutput = std::function<void(const MovieAudio& audio)>;
// Sound reaches the output this long before its time: the output starts
// once it holds that much, and plays it at its time.
inline constexpr uint64_t kMovieSoundLeadNs = 150'000'000;
// What a movie file's reading holds at most: a window of the file, read by
// Range where its index puts the samples.
inline constexpr uint64_t kMovieWindowBytes = 8ull << 20;
// Where movie sound goes (none: it is dropped). Any thread; called on
// GStreamer's streaming threads.
void setMovieAudioOutput(MovieAudioOutput output);

class MoviePipeline {
 public:
  struct Events {
    std::function<void()> ended;                       // the stream's end was played
    std::function<void(const std::string&)> failed;    // why it cannot go on
  };
  // stallBound: how long a preroll, or a playing movie, may go with
  // neither its position nor its file's reading moving before it counts as
  // failed.
  MoviePipeline(std::string url, std::chrono::milliseconds stallBound, Events events);
  ~MoviePipeline();
  MoviePipeline(const MoviePipeline&) = delete;
  MoviePipeline& operator=(const MoviePipeline&) = delete;

  // False when the address is refused or no pipeline could be made (the
  // caller is not told through Events; error() says why).
  // Each new picture goes to picture, at the time it is shown, with its
  // place in the stream in seconds (the position's scale; -1 unknown).
  using PictureSink = std::function<void(std::shared_ptr<const Image>, double streamTime)>;
  bool start(bool playing, PictureSink picture = nullptr);
  void setPlaying(bool playing);
  // The position in seconds (0 before the first frame): the picture's while
  // the movie has one, so it waits where the picture waits for data.
  double position() const;
  bool finished() const { return finished_.load(); }
  const std::string& error() const { return error_; }

 private:
  struct Gst;
  void watch();
  void report(bool ended, const std::string& why);
  bool refuse(const std::string& why);
  std::string url_;
  std::chrono::milliseconds stallBound_;
  Events events_;
  std::unique_ptr<Gst> gst_;
  PictureSink picture_;
  std::atomic<bool> playing_{false}, finished_{false}, quit_{false}, prerolled_{false};
  // Held while the pipeline's state changes: a play from the caller never
  // follows the watch's stop and starts a finished pipeline again.
  std::mutex stateMu_;
  std::string error_;
  std::thread watcher_;
};

}  // namespace platform::ui
