#pragma once
// What the stream writer needs of the session screen and its movie player.
// By default it is the screen the SDK hands over through
// QuavaScreenCallouts (the one seam for the movie view and player, which
// client-side fetch uses too); a test may put a screen of its own first.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "channels/multimedia/quava_session_manager.h"
#include "runtime/host_helpers.h"

class QuavaMovieScreen {
 public:
  virtual ~QuavaMovieScreen() = default;
  // The main thread: posted, or run and waited for.
  virtual void runOnMain(std::function<void()> task) = 0;
  virtual void runOnMainSync(const std::function<void()>& task) = 0;
  // The rest on the main thread only.
  virtual std::string contentUrl() = 0;
  // Sets the URL and prepares to play.
  virtual void setContentUrl(const std::string& url) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual void showMovieView() = 0;
  virtual void hideMovieView() = 0;
  virtual void setMovieViewClipping(const std::vector<QuavaMovieRect>& rects) = 0;
  // The player the acknowledgement timer reads; null without a screen.
  virtual const MoviePlayer* player() = 0;
  // Where in the stream the picture on screen lies, in seconds (-1: none).
  virtual double shownPictureTime() { return -1; }
  // The player's playback-finished notification with its reason (0: the
  // playback ended). A token for the removal.
  virtual uint64_t addPlaybackFinishedObserver(std::function<void(int32_t reason)> observer) = 0;
  virtual void removePlaybackFinishedObserver(uint64_t token) = 0;
  // What the player's failures were, oldest first (any thread).
  virtual std::vector<std::string> errorLog() { return {}; }
  // The settings' video bit rate; 2 turns acknowledgement by position off.
  virtual uint32_t videoBitRate() = 0;
};

// A screen of the caller's own in front of the callouts' (tests); null
// removes it. The caller keeps it alive.
void Quava_setMovieScreen(QuavaMovieScreen* screen);
// The screen put in front, else the callouts' one; null without either.
QuavaMovieScreen* Quava_movieScreen();
