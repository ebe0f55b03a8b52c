#pragma once
// Drive scripts: what a person would do on the screen, one step a line, for
// PortivoiPad --drive. Words are separated by blanks; a word with blanks is
// written in double quotes (\" and \\ inside); a line starting with # is a
// comment.
//   tap TEXT            tap the view labelled TEXT (or the bar button titled TEXT, also one
//                       of a popover's, the side panel's or a screen's own bar, or the tab
//                       bar item titled TEXT)
//   delete TEXT         swipe the shown row labelled TEXT to delete and confirm
//   type FIELD TEXT     type TEXT into the field FIELD (identifier, label or placeholder)
//   alert BUTTON        answer the alert on screen with BUTTON
//   wait TEXT [S]       wait until a view labelled TEXT shows, not covered, an alert with TEXT
//                       in its title or message is up, or a bar button titled TEXT is on a
//                       navigation bar or toolbar (S seconds, default 10)
//   session CODE [S]    wait until the session has reported launch status CODE
//   keyboard up|down [S]  wait until the soft keyboard is up (or down)
//   mouse connected|gone [S]  wait until the Bluetooth mouse is connected (or not)
//   press KEYS          press keys on the hardware keyboard (attached from then on):
//                       modifiers and one key joined by "+" ("Control+c", "Shift+Tab", "Shift+Option")
//   settle [S]          wait until no animation, screen change or page load runs,
//                       no session notice slides away and no busy overlay ("Please wait…") shows
//   movie [S]           wait until the top-most movie view on screen (a session's, a
//                       player's) shows a picture of its movie
//   movieview L T R B N [S]  wait until the session's movie view shows where its host put it:
//                       the frame from (L, T) to (R, B), clipped to N rectangles
//   movieview hidden [S]  wait until no movie view shows
//   page PREFIX [S]     wait until a shown web view has loaded (and drawn) a page whose
//                       address starts with PREFIX ("file:" for a preview's local copy)
//   pause S             let S seconds pass, alerts up or not (another device acts meanwhile)
//   snapshot NAME.png   write the screen into the screens folder (an alert up included)
//   open URL            hand the application a URL
//   background          send the application to the background
//   foreground          bring it back and make it active
//   quit                end the run here
//   drag X1 Y1 X2 Y2    one finger down at window point (X1, Y1), moved to (X2, Y2) in ten
//                       steps 16 ms apart, and lifted
//   swipe TEXT DIR      a quick swipe from the centre of the view labelled TEXT, 120 points
//                       left, right, up or down in three steps 16 ms apart
//   edgepan EDGE D      one finger from the window's EDGE (left, right, top, bottom) D points
//                       inwards, in five steps 16 ms apart
//   scroll TEXT D       move the list that shows TEXT up by D points (its later rows come into
//                       sight), as a finger does
//   rotate portrait|landscape
//                       turn the device, as its sensors and the interface do
//   display attach WxH  plug in an external display of that one mode
//   display detach      unplug it
//   display snapshot NAME.png
//                       write what the external display shows into the screens folder

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {
class Window;
}

struct DriveStep {
  enum class Kind { Tap, TapAt, Type, Alert, Wait, Session, Keyboard, Settle, Snapshot, Open, Background, Foreground, Quit,
              LongPress, SwipeAt, Press, Drag, Detail, Delete, Swipe, EdgePan, Pause, Pull, Scroll, Display, Rotate,
              Device, Asleep, Mouse, Movie, Enabled, Wiped, MovieView, Page, CrashForTest };
  Kind kind;
  std::vector<std::string> args;
  double seconds = 10;
  int line = 0;
  std::string text;  // the line as written, for reports
  int status = -1;   // the launch status a session step waits for
  double x = 0, y = 0;  // a tapat step's window point
  double x2 = 0, y2 = 0;  // where a drag step ends
  int fingers = 1;      // and how many fingers tap
  int times = 1;  // how often a scroll step moves its list on; a movieview step's mask rectangles
  unsigned direction = 0;  // a swipeat or swipe step's direction (platform::ui::SwipeDirection),
                           // an edgepan step's edge (platform::ui::RectEdge)
  double distance = 0;     // how far an edgepan goes
  std::string key;        // a press step's key (empty: modifiers alone)
  unsigned modifiers = 0;  // and its toolkit modifier bits
};

// nullopt on a line that is no step, with "line N: why" in *error.
std::optional<std::vector<DriveStep>> parseDriveScript(std::string_view text, std::string* error = nullptr);

struct DriveResult {
  int exitCode = 0;  // 0 all steps done (or quit), 7 a step failed or an alert was left unanswered
  std::string message;
  std::vector<std::filesystem::path> snapshots;
};

struct DriveHooks {
  // Whether the session has reported a launch status (session steps fail
  // without it).
  std::function<bool(int status)> sessionReported;
  // Whether the Bluetooth mouse is connected (mouse steps fail without it).
  std::function<bool()> mouseConnected;
  // The whole drive's bound; 0: none beyond each wait's own.
  double timeoutSeconds = 0;
  // When set: the monotonic time (ms) the bound counts from, the program's
  // start, so that the program ends at its bound whatever came first.
  uint64_t startedMs = 0;
  // A drive that ends while an action still blocks in a loop of its own
  // (a logon form nobody will answer) cannot return before that action
  // does: this gets the result at once (the program may end there).
  std::function<void(const DriveResult&)> endedInsideAction;
};

// Runs the steps on the window through the toolkit's test driver, on the
// main loop; a line per step on out.
DriveResult runDriveScript(const std::vector<DriveStep>& steps, platform::ui::Window& window,
                           const std::filesystem::path& screensDir, FILE* out, DriveHooks hooks = {});
