/*
 * Creates the webcam streams of a capture context and holds each video stream back until the user
 * has allowed the camera. OrvCaptureHandler::addStream builds a stream, files it under its minor
 * id and then asks for permission, which may wait on a helper thread before the prompt is posted
 * to the main loop. The answer returns through alertClickedButtonAtIndex: a refusal sends an abort
 * response, while an acceptance resumes capture once the run command has also arrived. The
 * permission flags and times belong to the process, so an answer given for one stream affects how
 * the next one is treated. Streams are shared pointers, because the main loop reaches them through
 * weak references that may have expired by then.
 */
#include "channels/multimedia/orv_capture.h"

#include <chrono>
#include <condition_variable>

#include "base/bytes.h"
#include "channels/multimedia/mm_vd.h"
#include "channels/multimedia/quava_log.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/thread.h"
#include "platform/ui/alert.h"

namespace {

// Only the pointers are kept, so an installed settings object or prompt must outlive its use here.
// Both are atomic because the waiting thread reads the settings while another thread may install
// them.
std::atomic<const QuavaWebcamSettings*> gSettings{nullptr};
std::atomic<OrvWebcamPrompt*> gPrompt{nullptr};

// Without settings, or without this callback, the answer is no.
bool webcamUsePermitted() {
  const QuavaWebcamSettings* s = gSettings;
  return s && s->webcamUsePermitted && s->webcamUsePermitted();
}
// Without settings the result is 0, which isFormatIosSupported takes as H.264 only.
uint32_t webcamSelectedEncoder() {
  const QuavaWebcamSettings* s = gSettings;
  return s && s->webcamSelectedEncoder ? s->webcamSelectedEncoder() : 0;
}

// {A99F116C-DFFA-412C-95DE-725F99874826}
const _DADAZ_GUID kTheoraFormat{0xA99F116C, 0xDFFA, 0x412C, {0x95, 0xDE, 0x72, 0x5F, 0x99, 0x87, 0x48, 0x26}};

// The platform's alert, its answer taken back to the stream.
class AlertPrompt : public OrvWebcamPrompt, public platform::ui::AlertViewDelegate {
 public:
  void show(const std::shared_ptr<OrvVideoStrm>& stream, const std::string& title, const std::string& message,
            const std::string& no, const std::string& yes) override {
    auto alert = std::make_shared<platform::ui::AlertView>(title, message, this, no, std::vector<std::string>{yes});
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The entry goes in before the alert is shown, so a callback finds its stream by the alert's
      // address however early it comes.
      shown_[alert.get()] = {stream, alert};
    }
    platform::ui::AlertView::showUntilDismissed(alert);
  }
  // A stream being destroyed can no longer be found by pointer, since its weak references have
  // expired by the time its destructor runs. That is why the destructor passes null, which selects
  // entries with expired streams.
  void dismiss(OrvVideoStrm* stream, int index) override {
    std::shared_ptr<platform::ui::AlertView> alert;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& [a, e] : shown_)
        if (stream ? e.stream.lock().get() == stream : e.stream.expired()) alert = e.alert;
    }
    // Called with mu_ released: the delegate callbacks below lock the same non-recursive mutex and
    // would deadlock if they ran inside this call.
    if (alert) alert->dismissWithClickedButtonIndex(index, false);
  }
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override {
    std::shared_ptr<OrvVideoStrm> stream;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = shown_.find(&a);
      if (it != shown_.end()) stream = it->second.stream.lock();
    }
    // The stream is called outside the lock, and the local shared pointer keeps it alive until the
    // answer has been handled.
    if (stream) stream->alertClickedButtonAtIndex(index);
  }
  void didDismissWithButtonIndex(platform::ui::AlertView& a, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    // This is the one place where entries leave the map; a click alone leaves the entry in place
    // until the dismissal is reported.
    shown_.erase(&a);
  }

 private:
  struct Entry {
    // Weak, so an open prompt does not keep its stream, and with it the encoder, alive.
    std::weak_ptr<OrvVideoStrm> stream;
    std::shared_ptr<platform::ui::AlertView> alert;
  };
  std::mutex mu_;
  std::map<platform::ui::AlertView*, Entry> shown_;
};

OrvWebcamPrompt& prompt() {
  if (OrvWebcamPrompt* p = gPrompt) return *p;
  static AlertPrompt platformAlert;
  return platformAlert;
}

}  // namespace

void Quava_setWebcamSettings(const QuavaWebcamSettings* settings) { gSettings = settings; }
void OrvWebcam_setPrompt(OrvWebcamPrompt* p) { gPrompt = p; }

std::atomic<bool> OrvWebcamPermission::granted{false};
std::atomic<bool> OrvWebcamPermission::askedOnce{false};
std::atomic<double> OrvWebcamPermission::lastOrientationChange{0};
std::atomic<double> OrvWebcamPermission::lastPermissionCheck{0};

void OrvWebcamPermission::reset() {
  granted = false;
  askedOnce = false;
  lastOrientationChange = 0;
  lastPermissionCheck = 0;
}

double OrvWebcamPermission::now() {
  return std::chrono::duration<double>(platform::clock().wallTime().time_since_epoch()).count();
}

// --- streams ----------------------------------------------------------

OrvStrm::OrvStrm(const MmaStrmContext* c, const _DADAZ_MEDIA_PROPERTY_TYPE* prop, const std::vector<uint8_t>* raw,
                 const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  if (c) {
    // The context is kept for later responses, which bring their own elements, so those that came
    // with the request are dropped.
    context = *c;
    context.Elements.clear();
  }
  if (prop) mediaProp = *prop;
  if (raw) rawFormat = *raw;
  if (allocator) bufferRequirements = *allocator;
}

bool OrvAudioStrm::isFormatIosSupported(const _DADAZ_GUID& subtype) {
  return subtype == DadazSubtype(0x1610) || subtype == DadazSubtype(0xFF) || subtype == DadazSubtype(0x55);
}

bool OrvVideoStrm::isFormatIosSupported(const _DADAZ_GUID& subtype) {
  static std::atomic<int> counter{0};
  const uint32_t h264[] = {DadazFourCC('A', 'V', 'C', '1'), DadazFourCC('H', '2', '6', '4'),
                           DadazFourCC('h', '2', '6', '4'), DadazFourCC('X', '2', '6', '4'),
                           DadazFourCC('x', '2', '6', '4')};
  bool isH264 = false;
  for (uint32_t f : h264) isH264 = isH264 || subtype == DadazSubtype(f);
  bool isTheora = subtype == kDadazCaptureTheora;
  uint32_t encoder = webcamSelectedEncoder();
  // Setting 0 accepts the H.264 codes, 1 Theora, 2 either; a setting of 3 or more accepts nothing.
  // The counter serves only the log line.
  bool supported = encoder == 0 ? isH264 : encoder == 1 ? isTheora : encoder == 2 ? (isH264 || isTheora) : false;
  QuavaLog("%s - Encoder :: %d - Counter :: %d - Supported :: %d", "+[OrvVideoStrm isFormatIosSupported:]",
           int(encoder), ++counter, int(supported));
  return supported;
}

OrvVideoStrm::OrvVideoStrm(const MmaStrmContext* c, const _DADAZ_MEDIA_PROPERTY_TYPE* prop,
                           const std::vector<uint8_t>* raw, const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator)
    : OrvStrm(c, prop, raw, allocator) {
  // Anything but the Theora subtype, a missing property included, gets the H.264 encoder.
  int type = prop && prop->MinorMediaType == kDadazCaptureTheora ? kOrvEncoderTheora : kOrvEncoderH264;
  encoder_ = std::make_unique<OrvaneVideoEncoder>(kWidth, kHeight, kFrameRate, type);
  transport_ = std::make_unique<TransportDelegate>(context);
  encoder_->setDelegate(transport_.get());
  encoder_->setupAndStartCaptureSession();
  streamType = 0;
  // The orientation at creation is the reference for deviceOrientationDidChange and is not updated
  // later. A stream created at 1 records a turn to 3, but not the turn back to 1.
  uiDevOrientation_ = int(platform::DeviceEnvironment::current().deviceOrientation());
  orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kDeviceOrientationDidChangeNotification,
      [this](auto&) { deviceOrientationDidChange(int(platform::DeviceEnvironment::current().deviceOrientation())); });
}

OrvVideoStrm::~OrvVideoStrm() {
  // The observer's callback and the waiting thread both hold a bare this, so the observer is
  // removed and the thread joined before any member goes away.
  platform::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
  terminateThread_ = true;
  if (waitingThread_.joinable()) waitingThread_.join();
  // A prompt still up has nobody to answer to: take it away.
  if (alertShown_) platform::MainLoop::main().post([] { prompt().dismiss(nullptr, 0); });
  // Frames stop before the transport that carries their samples goes.
  encoder_.reset();
  transport_.reset();
}

bool OrvVideoStrm::initializeDevice() {
  // The constructor has already set up a session; this builds a new one after deinitializeDevice
  // tore it down.
  if (!encoder_->hasCaptureSession()) encoder_->setupAndStartCaptureSession();
  return true;
}

bool OrvVideoStrm::checkStreamStatus() { return encoder_->checkCaptureSessionStatus(); }

void OrvVideoStrm::startStreamingWithFlag(bool flag) {
  // Records that the run command came, even while permission is still open. Whichever comes
  // second, the command or the grant, resumes the capture; the grant passes false so that it does
  // not count as a command.
  if (flag) playCmdReceived_ = true;
  if (OrvWebcamPermission::granted && playCmdReceived_) encoder_->resumeCaptureSession();
}

void OrvVideoStrm::startStreaming() {
  if (OrvWebcamPermission::granted && playCmdReceived_) encoder_->resumeCaptureSession();
  else QuavaLog("Skipping streming for now");
}

void OrvVideoStrm::stopStreaming() {
  terminateThread_ = true;
  if (alertShown_) {
    // The next prompt must not be skipped as if the device had just turned.
    OrvWebcamPermission::lastOrientationChange = 1000.0;
    // Set before the dismissal is posted, so that the resulting answer 0 is recognised as the
    // program's own and sends no abort response.
    isProgramatically_ = true;
    std::weak_ptr<OrvVideoStrm> weak = weak_from_this();
    platform::MainLoop::main().post([weak] {
      if (auto self = weak.lock()) prompt().dismiss(self.get(), 0);
    });
  }
  encoder_->pauseCaptureSession();
}

void OrvVideoStrm::deinitializeDevice() {
  terminateThread_ = true;
  encoder_->stopAndTearDownCaptureSession();
}

// Decides between prompting now, prompting after a delay, and reusing an earlier answer. The first
// check of the process counts as 10 s since the last, so it starts the waiting thread, which calls
// back here about 500 ms later and shows the prompt. A stream added 2 s after the previous check
// prompts at once, one added 8 s after it waits first.
void OrvVideoStrm::getUserPermission() {
  const double now = OrvWebcamPermission::now();
  // A time of 0, meaning never, or the 1000.0 set by stopStreaming lies so far before the present
  // wall time that the difference is well over 5 s and the prompt is not skipped.
  if (now - OrvWebcamPermission::lastOrientationChange.load() < 5.0) {
    QuavaLog("Skip showing alert after orientation change");
    terminateThread_ = true;
    return;
  }
  // With the setting on, each new stream asks again and any earlier grant is withdrawn first. With
  // it off, the user is asked until one answer is recorded, and later streams follow that answer.
  if (webcamUsePermitted() || !OrvWebcamPermission::askedOnce) {
    OrvWebcamPermission::granted = false;
    // The time since the previous check: 10 s for the first of the process.
    double last = OrvWebcamPermission::lastPermissionCheck.exchange(now);
    double since = last == 0 ? 10.0 : now - last;
    if (calledByThread_ || since <= 5.0) startShowView();
    else startWaitingThread();
    return;
  }
  if (OrvWebcamPermission::granted) return;
  // Refused earlier and not to be asked again: the abort response goes out without a prompt.
  status_ = DADAZ_E_ABORT;
  sendCaptureResponse();
}

void OrvVideoStrm::startWaitingThread() {
  // Assigning to a std::thread that is still joinable terminates the process, so an earlier
  // thread, even a finished one, is joined first.
  if (waitingThread_.joinable()) waitingThread_.join();
  waiting_ = true;
  // Rounds count from now, so a manual clock's step passes them however
  // late the thread starts.
  uint64_t start = platform::clock().monotonicNs();
  waitingThread_ = std::thread([this, start] { waitingThreadMain(start); });
}

void OrvVideoStrm::waitingThreadMain(uint64_t start) {
  platform::setCurrentThreadName("webcam prompt");
  // 50 rounds of 10 ms on the process clock.
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mu);
  for (int round = 1; round <= 50; ++round) {
    // Round 1 ends at start + 10 ms and round 50 at start + 500 ms. Nothing notifies cv, so a stop
    // request is noticed at the latest when the current round ends.
    platform::clock().waitUntil(cv, lock, start + uint64_t(round) * 10'000'000ull,
                                [this] { return terminateThread_.load(); });
    if (terminateThread_) {
      QuavaLog("Breaking Loop - Flag :: %d", int(terminateThread_.load()));
      // Cleared on the way out, or the next waiting thread would stop in its first round.
      terminateThread_ = false;
      calledByThread_ = false;
      waiting_ = false;
      return;
    }
  }
  // Sends getUserPermission straight to the prompt. Without it, the call could choose to wait
  // again, and startWaitingThread would make this thread join itself.
  calledByThread_ = true;
  getUserPermission();
  QuavaLog("Breaking Loop - Counter :: %d", 50);
  terminateThread_ = false;
  calledByThread_ = false;
  waiting_ = false;
}

void OrvVideoStrm::startShowView() {
  std::string title = platform::localizedString("WebcamPermissionDialogTitle", "ZoxSdk_Localizable");
  std::string message = platform::localizedString("WebcamPermissionDialogMsg", "ZoxSdk_Localizable");
  std::string no = platform::localizedString("NoButtonText", "ZoxSdk_Localizable");
  std::string yes = platform::localizedString("YesButtonText", "ZoxSdk_Localizable");
  alertShown_ = true;
  // Before the prompt goes up: an answer may come before this thread runs
  // on, and its refusal must not be cleared after it.
  OrvWebcamPermission::askedOnce = false;
  calledByThread_ = false;
  // This may run on the waiting thread, so the prompt is posted to the main loop. The weak
  // reference lets the stream go in the meantime, in which case no prompt appears.
  std::weak_ptr<OrvVideoStrm> weak = weak_from_this();
  platform::MainLoop::main().post([weak, title, message, no, yes] {
    if (auto self = weak.lock()) prompt().show(self, title, message, no, yes);
  });
}

void OrvVideoStrm::alertClickedButtonAtIndex(int index) {
  // Read and cleared in one step, so the mark covers a single answer and a later refusal by the
  // user still sends its response.
  bool programmatic = isProgramatically_.exchange(false);
  alertShown_ = false;
  if (index == 0) {
    if (programmatic) return;
    status_ = DADAZ_E_ABORT;
    sendCaptureResponse();
  } else {
    OrvWebcamPermission::granted = true;
    startStreamingWithFlag(false);
  }
  // With the setting off, this answer stands for later streams too. A dismissal by the program
  // returned earlier and does not count as an answer.
  if (!webcamUsePermitted() && !OrvWebcamPermission::askedOnce) OrvWebcamPermission::askedOnce = true;
}

void OrvVideoStrm::deviceOrientationDidChange(int orientation) {
  if (orientation != uiDevOrientation_) OrvWebcamPermission::lastOrientationChange = OrvWebcamPermission::now();
}

void OrvVideoStrm::sendCaptureResponse() {
  const int type = encoder_->selectedEncType();
  QuavaLog("%s - Selected Encoder :: %d", "-[OrvVideoStrm sendCaptureResponse]", type);
  MmaStrmContext c = context;
  // The channel instance of the manager's own record: the copy's may be stale.
  if (QuavaSessionManager* m = QuavaSessionManager::sharedInstance())
    if (MmaStrmContext* rec = m->findContext(c.MajorContextId, c.MinorContextId)) c.pVDInstance = rec->pVDInstance;
  // Read as signed, a failure code such as the abort status is negative; the response then carries
  // the status and no elements.
  if (int32_t(status_.load()) < 0) {
    MMVD_Cmd_CreateContextResponseEx(&c, status_, {});
    QuavaLog("SendResponse Leaving. Status=0x%x.\r\n", unsigned(status_.load()));
    return;
  }
  const int w = encoder_->videoFrameWidth(), h = encoder_->videoFrameHeight(), fps = encoder_->videoFrameRate();
  // Three bytes per pixel: 352 x 288 x 3 gives 304128.
  c.dwQueueSize = uint32_t(w * h * 3);
  QuavaLog("WIDTH :: %d - HEIGHT :: %d - FRAME RATE :: %d - dwQueueSize :: %d", w, h, fps, int(c.dwQueueSize));
  MMVD_Cmd_CreateContextResponseEx(&c, 0, OrvCaptureResponseElements(type, w, h, fps, encoder_->getMediaType().value_or(std::vector<uint8_t>{})));
}

// Builds two elements in fixed order, the allocator properties and then the media type. The format
// block is the encoder's own for Theora, possibly empty, and a zeroed 88-byte block with three
// fields filled in for H.264.
std::vector<MmaElement> OrvCaptureResponseElements(int type, int w, int h, int fps, const std::vector<uint8_t>& theora) {
  MmaElement allocator;
  allocator.type = DADAZ_TYPE_MEDIA_PROPERTY_ALLOCATOR;
  allocator.data.resize(16);
  base::storeLe32(allocator.data.data(), 1);
  base::storeLe32(allocator.data.data() + 4, 400000);
  base::storeLe32(allocator.data.data() + 8, 1);
  base::storeLe32(allocator.data.data() + 12, 2000);
  _DADAZ_MEDIA_PROPERTY_TYPE t;
  t.MajorMediaType = kDadazMajorVideo;
  std::vector<uint8_t> block;
  if (type == kOrvEncoderTheora) {
    t.MinorMediaType = kDadazCaptureTheora;
    t.MediaFormatType = kTheoraFormat;
    t.TemporalCompression = 0;
    block = theora;
  } else {
    t.MinorMediaType = DadazSubtype(DadazFourCC('H', '2', '6', '4'));
    t.MediaFormatType = kDadazFormatVideoInfo;
    t.TemporalCompression = 1;
    block.assign(88, 0);
    // The time per frame in units of a ten-millionth of a second, rounded down: 15 frames per
    // second gives 666666. fps must not be zero.
    base::storeLe64(block.data() + 40, uint64_t(int64_t(10000000 / fps)));
    base::storeLe32(block.data() + 52, uint32_t(w));
    base::storeLe32(block.data() + 56, uint32_t(h));
  }
  // Set before the type is serialised, since the fixed-size part must announce the length of the
  // block appended right behind it.
  t.MediaFormatByteCount = uint32_t(block.size());
  MmaElement typeElement;
  typeElement.type = DADAZ_TYPE_MEDIA_PROPERTY_TYPE;
  typeElement.data.resize(kDadazPropertyTypeSize);
  nuxi_out_DADAZ_MEDIA_PROPERTY_TYPE(t, typeElement.data.data());
  typeElement.data.insert(typeElement.data.end(), block.begin(), block.end());
  return {allocator, typeElement};
}

// --- the handler --------------------------------------------------------

OrvCaptureHandler::OrvCaptureHandler(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                     const std::vector<uint8_t>* rawFormat,
                                     const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  addStream(context, type, rawFormat, allocator);
}

OrvCaptureHandler::~OrvCaptureHandler() {
  // The streams are moved out under the lock and destroyed after it is released, because a video
  // stream's destructor joins its waiting thread.
  std::map<std::string, std::shared_ptr<OrvStrm>> gone;
  {
    std::lock_guard<std::mutex> lock(lock_);
    gone.swap(streams_);
  }
}

void OrvCaptureHandler::addStream(const MmaStrmContext& context, const _DADAZ_MEDIA_PROPERTY_TYPE* type,
                                  const std::vector<uint8_t>* rawFormat,
                                  const _DADAZ_MEDIA_PROPERTY_ALLOCATOR* allocator) {
  std::shared_ptr<OrvStrm> stream;
  std::shared_ptr<OrvVideoStrm> video;
  if (type && type->MajorMediaType == kDadazMajorAudio) {
    stream = std::make_shared<OrvAudioStrm>(&context, type, rawFormat, allocator);
    stream->streamType = 1;
  } else if (type && type->MajorMediaType == kDadazMajorVideo) {
    video = std::make_shared<OrvVideoStrm>(&context, type, rawFormat, allocator);
    stream = video;
  } else {
    QuavaLog("Error: OrvAVWriter::addStream: unknown major type.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    streams_[std::to_string(context.MinorContextId)] = stream;
  }
  // Asked only now, when a shared pointer owns the stream, since the prompt needs weak_from_this,
  // and after lock_ is released. The stream can already be found if a response or command follows
  // quickly.
  if (video) video->getUserPermission();
}

// Returns a shared pointer, so a caller can go on using the stream after the lock is released even
// if destroyStream removes it meanwhile.
std::shared_ptr<OrvStrm> OrvCaptureHandler::stream(uint32_t minor) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = streams_.find(std::to_string(minor));
  return it == streams_.end() ? nullptr : it->second;
}

int32_t OrvCaptureHandler::controlStream(uint32_t minor, uint32_t command, const MmaControlData*) {
  auto s = stream(minor);
  if (!s) {
    QuavaLog("Stream not found");
    return -1;
  }
  // Commands other than run, pause and stop are ignored and still return 0; only an unknown stream
  // gives -1.
  if (command == CMD_RUN) s->startStreamingWithFlag(true);
  else if (command == CMD_PAUSE || command == CMD_STOP) s->stopStreaming();
  return 0;
}

int32_t OrvCaptureHandler::destroyStream(uint32_t minor) {
  auto s = stream(minor);
  if (!s) {
    QuavaLog("Stream not found");
    return -1;
  }
  s->deinitializeDevice();
  // Locals are destroyed in reverse order, so the lock is released before s drops its reference
  // and possibly runs the stream's destructor.
  std::lock_guard<std::mutex> lock(lock_);
  streams_.erase(std::to_string(minor));
  return 0;
}

// The status argument is unused; the stream answers with its own.
void OrvCaptureHandler::sendCaptureResponse(uint32_t minor, uint32_t) {
  if (auto s = stream(minor)) s->sendCaptureResponse();
}

int32_t OrvCaptureHandler::isStreamRunning(uint32_t minor) {
  auto s = stream(minor);
  // An audio stream reports running as long as it exists, since the base class's status check
  // returns true.
  return s && s->checkStreamStatus() ? 1 : 0;
}
