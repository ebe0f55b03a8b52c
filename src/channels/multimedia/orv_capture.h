#pragma once
// Webcam capture: the capture handler of a capture context, its streams
// (video drives the camera through the encoder object; audio captures
// nothing), the user's permission prompt and the process-wide permission
// state. Times are read from the process clock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/multimedia/orv_video_encoder.h"
#include "channels/multimedia/quava_session_manager.h"

// What the capture code reads of the settings; the SDK installs it.
struct QuavaWebcamSettings {
  bool (*webcamUsePermitted)() = nullptr;
  uint32_t (*webcamSelectedEncoder)() = nullptr;
  bool (*frontCameraUsePermitted)() = nullptr;
};
void Quava_setWebcamSettings(const QuavaWebcamSettings* settings);

class OrvVideoStrm;
// The permission prompt: shown on the main loop; the answer goes back to
// the stream's alertClickedButtonAtIndex (0 no, 1 yes). The platform's
// alert unless a test puts its own in front.
class OrvWebcamPrompt {
 public:
  virtual ~OrvWebcamPrompt() = default;
  virtual void show(const std::shared_ptr<OrvVideoStrm>& stream, const std::string& title, const std::string& message,
                    const std::string& no, const std::string& yes) = 0;
  // Takes the prompt of stream away by code (button index), if it is up;
  // null: the prompts whose streams are gone.
  virtual void dismiss(OrvVideoStrm* stream, int index) = 0;
};
void OrvWebcam_setPrompt(OrvWebcamPrompt* prompt);

// The process-wide permission state (flags shared with the waiting thread).
struct OrvWebcamPermission {
  static std::atomic<bool> granted;
  static std::atomic<bool> askedOnce;
  // Wall-clock seconds; 0: never.
  static std::atomic<double> lastOrientationChange;
  static std::atomic<double> lastPermissionCheck;
  static void reset();
  static double now();
};

class OrvStrm {
 public:
  OrvStrm(const MmaStrmContext* context, const _DADAZ_MEDIA_PROPERTY_TYPE* prop, const std::vector<uint8_t>* rawFormat,
          const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
  virtual ~OrvStrm() = default;
  virtual bool initializeDevice() { return true; }
  virtual bool checkStreamStatus() { return true; }
  virtual void startStreaming() {}
  virtual void startStreamingWithFlag(bool) {}
  virtual void stopStreaming() {}
  virtual void deinitializeDevice() {}
  virtual void sendCaptureResponse() {}
  virtual void getUserPermission() {}

  MmaStrmContext context;
  _DADAZ_MEDIA_PROPERTY_TYPE mediaProp;
  std::vector<uint8_t> rawFormat;
  _DADAZ_MEDIA_PROPERTY_ALLOCATOR bufferRequirements;
  int streamType = 0;  // 0 video, 1 audio
};

class OrvAudioStrm : public OrvStrm {
 public:
  using OrvStrm::OrvStrm;
  static bool isFormatIosSupported(const _DADAZ_GUID& subtype);
};

class OrvVideoStrm : public OrvStrm, public std::enable_shared_from_this<OrvVideoStrm> {
 public:
  OrvVideoStrm(const MmaStrmContext* context, const _DADAZ_MEDIA_PROPERTY_TYPE* prop,
               const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
  ~OrvVideoStrm() override;
  // Subtypes the client captures, by the setting webcamSelectedEncoder.
  static bool isFormatIosSupported(const _DADAZ_GUID& subtype);

  bool initializeDevice() override;
  bool checkStreamStatus() override;
  void startStreaming() override;
  void startStreamingWithFlag(bool flag) override;
  void stopStreaming() override;
  void deinitializeDevice() override;
  void sendCaptureResponse() override;
  void getUserPermission() override;
  // The prompt's answer (main loop): 0 refuses, any other index accepts.
  void alertClickedButtonAtIndex(int index);
  void deviceOrientationDidChange(int orientation);

  uint32_t status() const { return status_.load(); }
  bool promptShown() const { return alertShown_.load(); }
  bool waitingThreadRunning() const { return waiting_.load(); }
  OrvaneVideoEncoder* vidEncoder() const { return encoder_.get(); }
  // The encoder settings of a new video stream.
  static constexpr int kWidth = 352, kHeight = 288, kFrameRate = 15;

 private:
  void startShowView();
  void startWaitingThread();
  void waitingThreadMain(uint64_t startNs);

  std::unique_ptr<TransportDelegate> transport_;
  std::unique_ptr<OrvaneVideoEncoder> encoder_;
  std::atomic<uint32_t> status_{0};
  // Shared with the waiting thread and the main loop.
  std::atomic<bool> isProgramatically_{false}, playCmdReceived_{false}, terminateThread_{false},
      calledByThread_{false}, alertShown_{false}, waiting_{false};
  int uiDevOrientation_ = 1;
  uint64_t orientationObserver_ = 0;
  std::thread waitingThread_;
};

class OrvCaptureHandler : public ContextHandler {
 public:
  OrvCaptureHandler(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                    const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator);
  ~OrvCaptureHandler() override;
  void addStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                 const std::vector<uint8_t>* rawFormat, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) override;
  int32_t destroyStream(uint32_t minor) override;
  int32_t controlStream(uint32_t minor, uint32_t command, const MmaControlData* data) override;
  void sendCaptureResponse(uint32_t minor, uint32_t status) override;
  int32_t isStreamRunning(uint32_t minor) override;
  std::shared_ptr<OrvStrm> stream(uint32_t minor);

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<OrvStrm>> streams_;
};

// The capture response's elements for a video stream of this encoder type.
std::vector<MmaElement> OrvCaptureResponseElements(int encoderType, int width, int height, int frameRate,
                                                   const std::vector<uint8_t>& theoraMediaType);
