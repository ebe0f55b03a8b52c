#pragma once
// What the session screen keeps of the host's device requests and of the
// movie view: the controllers of the last requests (each replaced by the
// next of its kind) and the image picker's pending presentation, which
// stops with the screen.

#include <memory>

#include "channels/multimedia/diagnostics_view_controller.h"
#include "channels/multimedia/http/movie_placeholder.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/media_views.h"
#include "sdk/mobile_device_ui.h"
#include "sdk/screen/session_view_controller.h"

struct SessionViewController::DeviceRequests {
  ~DeviceRequests();

  int orientationFlags = 0, supportedOrientationFlags = 0, currentDisplayOrientationLockValue = 0;
  bool isRotationLocked = false;

  std::shared_ptr<ComboBoxVC> comboBoxController;
  std::shared_ptr<platform::ui::PopoverController> comboPopoverController;
  std::shared_ptr<PickerCtl> pctl;
  std::shared_ptr<PhoneAndTextManager> phoneAndTextManager;
  std::shared_ptr<platform::ui::ViewController> textMessageComposer;
  std::shared_ptr<NotificationManager> notificationManager;
  std::shared_ptr<CameraViewController> cameraViewController;
  std::shared_ptr<CapturePictureViewController> capturePictureViewController;
  std::shared_ptr<CaptureVideoViewController> captureVideoViewController;
  std::shared_ptr<platform::ui::ImagePickerController> imagePickerController;
  // The 0.25 s retry of the image picker until the screen has appeared.
  platform::MainLoop::TimerId presentRetry = 0;

  // The movie view: the player's controller and the view that carries it.
  std::shared_ptr<platform::ui::MoviePlayerController> mvController;
  std::shared_ptr<platform::ui::View> movieView;
  // The multimedia overlay, while the Logs settings' switch is on.
  std::shared_ptr<DiagnosticsViewController> overlay;
};

// The movie player's content: the multimedia code's loopback playlist.
inline constexpr const char* kMovieContentUrl = kQuavaPlaceholderMovieUrl;
