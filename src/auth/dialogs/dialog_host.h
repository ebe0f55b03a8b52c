#pragma once
// What the blocking dialogs need of the application: where to present from
// and whether a launch is under way. The application shell installs the
// hook; until then the dialogs present from the key window's root and see
// no launch. Also the main-thread hop and the entry log lines the dialogs
// share.

#include <functional>
#include <string>

#include "platform/ui/controllers.h"
#include "platform/ui/text.h"

// The launch pad's wait overlay while a store from a record or an account logs on.
inline constexpr const char* kSRStartOverlay = "SRStartOverlay";
inline constexpr const char* kSREndOverlay = "SREndOverlay";

struct DialogHost {
  // The application's root navigation controller (null: none yet).
  std::function<platform::ui::ViewController*()> rootNavigationController;
  std::function<bool()> isLaunchInProgress;
  // Whether a screen is the store editor, which dismisses what was presented
  // over it itself (without the hook: no screen is).
  std::function<bool(const platform::ui::ViewController*)> isStoreEditor;
};

// Replaces the hook; an empty member falls back as described above.
void setDialogHost(DialogHost host);

// Main thread only.
platform::ui::ViewController* dialogRootController();
bool dialogLaunchInProgress();
bool dialogIsStoreEditor(const platform::ui::ViewController* vc);
// The last screen presented above the root (the root itself when none is).
platform::ui::ViewController* dialogLastPresented();
// The controller a modal dialog is presented from: the last one presented
// above the root, its top screen when it is a navigation controller, and
// that screen's navigation controller when it has one. Null without a root.
platform::ui::ViewController* dialogPresenter();

// Runs fn on the main loop and waits for it (at once on the main thread).
void runOnMainThread(const std::function<void()>& fn);
bool onMainThread();

// An entry point's line at level 6: its arguments (callers leave secrets
// out), then the caller's call stack.
void logDialogEntry(const char* tag, const char* file, const char* function, int line, const std::string& arguments);

// The platform's keyboard type numbers (0 default, 1 ASCII, 2 numbers and
// punctuation, 3 URL, 4 number pad, 5 phone pad, 7 e-mail); others default.
platform::ui::KeyboardType keyboardTypeFromNumber(int number);
