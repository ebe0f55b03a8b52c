#include "channels/multimedia/diagnostics_view_controller.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "channels/multimedia/media_player_screens.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "runtime/log/orv_log.h"

namespace ui = platform::ui;

namespace {

std::mutex gJournalLock;
std::filesystem::path gJournalFile;

std::shared_ptr<ui::Button> button(const std::string& title, const ui::Rect& frame, std::function<void()> action) {
  auto b = std::make_shared<ui::Button>();
  b->setFrame(frame);
  b->setTitle(title);
  b->setFont(ui::Font::system(14));
  b->addTarget([action](ui::Control&) { action(); }, ui::kEventTouchUpInside);
  return b;
}

std::shared_ptr<ui::Label> label(const std::string& text, const ui::Rect& frame, double size = 14) {
  auto l = std::make_shared<ui::Label>(frame);
  l->setText(text);
  l->setFont(ui::Font::system(size));
  l->setTextColor(ui::Color::white());
  return l;
}

// A screen with a title, a multi-line text and a done button.
std::shared_ptr<ui::View> textScreen(const std::string& title, const std::string& text, std::function<void()> done) {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 600, 400});
  root->setBackgroundColor(ui::Color::white());
  auto t = std::make_shared<ui::Label>(ui::Rect{12, 8, 480, 28});
  t->setText(title);
  t->setFont(ui::Font::system(17));
  root->addSubview(t);
  root->addSubview(button("Done", {516, 6, 72, 30}, std::move(done)));
  auto body = std::make_shared<ui::Label>(ui::Rect{12, 44, 576, 344});
  body->setText(text);
  body->setNumberOfLines(0);
  body->setFont(ui::Font::system(12));
  // From the top, as tall as the text needs.
  ui::Size fits = body->sizeThatFits({576, 344});
  body->setFrame({12, 44, 576, std::min(fits.height, 344.0)});
  root->addSubview(body);
  return root;
}

}  // namespace

bool DiagnosticsView::pointInside(ui::Point p) const {
  for (const auto& v : subviews()) {
    if (!dynamic_cast<const ui::Button*>(v.get())) continue;
    ui::Rect f = v->frame();
    if (f.contains(p)) return true;
  }
  return false;
}

// --- sub-screens ------------------------------------------------------

void ErrorsViewController::loadView() {
  std::string text;
  for (const auto& e : errors_) text += e + "\n";
  setView(textScreen("Errors", text, [this] { doneButtonHandler(); }));
}
void ErrorsViewController::doneButtonHandler() { view().removeFromSuperview(); }

void SystemConsoleViewController::setJournalFileForTesting(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(gJournalLock);
  gJournalFile = file;
}

std::string SystemConsoleViewController::consoleLine(const platform::SystemJournal::Entry& e) {
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", e.time);
  std::string line = std::string(time) + " | " + e.sender + " | " + e.pid + " | " + e.level + " | " + e.message;
  if (line.size() > 1022) line.resize(1022);  // 1023 bytes with the line feed
  return line + "\n";
}

std::string SystemConsoleViewController::readConsoleLogs() {
  std::filesystem::path file;
  {
    std::lock_guard<std::mutex> lock(gJournalLock);
    file = gJournalFile;
  }
  auto entries = platform::SystemJournal::processEntries(::getpid(), file);
  if (!entries) {
    OrvLog("PORTIVO", 6, 2, __FILE__, __func__, __LINE__, "asl_search failed");
    return {};
  }
  std::string text;
  for (const auto& e : *entries) text += consoleLine(e);
  return text;
}

void SystemConsoleViewController::loadView() {
  setView(textScreen("System Console", readConsoleLogs(), [this] { doneButtonHandler(); }));
}
void SystemConsoleViewController::doneButtonHandler() { view().removeFromSuperview(); }

// --- the overlay --------------------------------------------------------

namespace {
std::mutex gOverlayLock;
std::shared_ptr<DiagnosticsViewController> gOverlay;
}  // namespace

void QuavaDiagnostics_setOverlay(std::shared_ptr<DiagnosticsViewController> overlay) {
  std::lock_guard<std::mutex> lock(gOverlayLock);
  gOverlay = std::move(overlay);
}

std::shared_ptr<DiagnosticsViewController> QuavaDiagnostics_overlay() {
  std::lock_guard<std::mutex> lock(gOverlayLock);
  return gOverlay;
}

// Updates come from any thread and may outlive the overlay.
void DiagnosticsViewController::onMain(std::function<void()> task) {
  platform::MainLoop::main().post([weak = weak_from_this(), task = std::move(task)] {
    if (auto alive = weak.lock()) task();
  });
}

DiagnosticsViewController::DiagnosticsViewController() : normalizedCpuUsage(CPUUsage::create()) {}

DiagnosticsViewController::~DiagnosticsViewController() {
  tearDownSystemActivityTimer();
  queue_.reset();  // waits for a tick in progress
}

void DiagnosticsViewController::loadView() {
  auto root = std::make_shared<DiagnosticsView>(ui::Rect{0, 0, 520, 380});
  // Opaque: laid over the session, its figures must read on any picture.
  root->setBackgroundColor(ui::Color::rgb(24, 24, 32));
  const char* rows[][2] = {{"videoStreams", "Video streams"}, {"audioStreams", "Audio streams"},
                           {"videoReceived", "Video frames received"}, {"audioReceived", "Audio frames received"},
                           {"videoAcked", "Video acknowledged"}, {"audioAcked", "Audio acknowledged"},
                           {"videoPending", "Video pending"}, {"audioPending", "Audio pending"},
                           {"dropped", "Dropped frames"}, {"ts", "Segments"}, {"errors", "Errors"},
                           {"memory", "Memory"}, {"cpu", "CPU"}};
  double y = 10;
  for (auto& r : rows) {
    root->addSubview(label(r[1], {12, y, 200, 20}));
    auto value = label("0", {212, y, 120, 20});
    labels[r[0]] = value;
    titles_[r[0]] = r[1];
    root->addSubview(value);
    y += 22;
  }
  root->addSubview(label("Last error", {12, y, 200, 20}));
  labels["lastError"] = label("", {212, y, 296, 20});
  titles_["lastError"] = "Last error";
  root->addSubview(labels["lastError"]);
  errorText = label("", {12, y + 24, 320, 40}, 11);
  errorText->setNumberOfLines(0);
  root->addSubview(errorText);
  double x = 350;
  double by = 10;
  for (auto& [title, action] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"Reset", [this] { resetStatsButtonHandler(); }},
           {"Errors", [this] { viewErrorsButtonHandler(); }},
           {"Console", [this] { viewConsoleButtonHandler(); }},
           {"Play Latest", [this] { playLatestButtonHandler(); }},
           {"TS Files", [this] { notImplementedButtonHandler(); }},
           {"Log", [this] { notImplementedButtonHandler(); }},
           {"Options", [this] { notImplementedButtonHandler(); }}}) {
    auto b = button(title, {x, by, 150, 34}, action);
    b->setBackgroundColor(ui::Color::rgb(60, 60, 70));
    b->setTitleColor(ui::Color::white());
    root->addSubview(b);
    by += 42;
  }
  setView(root);
}

void DiagnosticsViewController::viewDidLoad() {
  refresh();
  setUpSystemActivityTimer();
}

void DiagnosticsViewController::refresh() {
  auto set = [this](const char* name, std::string text) {
    auto it = labels.find(name);
    if (it == labels.end()) return;
    // A figure alone says nothing to a screen reader: its row's name too.
    it->second->setAccessibilityLabel(titles_[name] + ": " + text);
    it->second->setText(std::move(text));
  };
  set("videoStreams", std::to_string(videoStreamCount));
  set("audioStreams", std::to_string(audioStreamCount));
  set("videoReceived", std::to_string(videoReceivedCount));
  set("audioReceived", std::to_string(audioReceivedCount));
  set("videoAcked", std::to_string(videoAckedId));
  set("audioAcked", std::to_string(audioAckedId));
  set("videoPending", std::to_string(int32_t(videoPendingCount)));
  set("audioPending", std::to_string(int32_t(audioPendingCount)));
  set("dropped", std::to_string(droppedCount));
  set("ts", std::to_string(static_cast<unsigned long>(tsCount)));
  set("errors", std::to_string(static_cast<unsigned long>(errorCount)));
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.2f MB", double(memoryUseInBytes) / 1048576.0);
  set("memory", mb);
  set("cpu", cpuText_);
  set("lastError", lastError);
  if (errorText) {
    std::string all;
    for (const auto& e : errors) all += e + "\n";
    errorText->setText(all);
  }
}

const StreamInfo* DiagnosticsViewController::find(DiagStreamContext c) const {
  for (const auto& s : streams)
    if (s.streamContext.majorId == c.majorId && s.streamContext.minorId == c.minorId) return &s;
  return nullptr;
}

void DiagnosticsViewController::addStream(DiagStreamContext c, uint32_t type) {
  onMain([this, c, type] {
    streams.push_back({c, type});
    if (type == 0) ++videoStreamCount;
    if (type == 1) ++audioStreamCount;
    refresh();
  });
}

void DiagnosticsViewController::removeStream(DiagStreamContext c) {
  onMain([this, c] {
    const StreamInfo* s = find(c);
    if (!s) {
      OrvLog("PORTIVO", 2, 2, __FILE__, __func__, __LINE__, "Stream context not found");
      return;
    }
    if (s->streamType == 0 && videoStreamCount) --videoStreamCount;
    if (s->streamType == 1 && audioStreamCount) --audioStreamCount;
    refresh();
  });
}

void DiagnosticsViewController::updateReceivedFramesCount(uint32_t count, DiagStreamContext c) {
  onMain([this, count, c] {
    const StreamInfo* s = find(c);
    if (!s) return;
    if (s->streamType == 0) videoPendingCount = (videoReceivedCount += count) - videoAckedId;
    else audioPendingCount = (audioReceivedCount += count) - audioAckedId;
    refresh();
  });
}

void DiagnosticsViewController::updateAckedId(uint32_t id, DiagStreamContext c) {
  onMain([this, id, c] {
    const StreamInfo* s = find(c);
    if (!s) return;
    if (s->streamType == 0) videoPendingCount = videoReceivedCount - (videoAckedId = id);
    else audioPendingCount = audioReceivedCount - (audioAckedId = id);
    refresh();
  });
}

void DiagnosticsViewController::updateDroppedFramesCount(uint32_t count) {
  onMain([this, count] {
    droppedCount += count;
    refresh();
  });
}

void DiagnosticsViewController::updateTsCount(uint32_t count) {
  onMain([this, count] {
    tsCount += count;
    refresh();
  });
}

void DiagnosticsViewController::addError(const std::string& text) {
  onMain([this, text] {
    ++errorCount;
    lastError = text;
    errors.push_back(text);
    refresh();
  });
}

void DiagnosticsViewController::didReceiveMemoryWarning() { addError("memory warning received"); }

void DiagnosticsViewController::updateMemoryUse(uint64_t bytes) {
  onMain([this, bytes] {
    memoryUseInBytes = bytes;
    refresh();
  });
}

void DiagnosticsViewController::updateCPUUsage() {
  if (!normalizedCpuUsage) return;
  normalizedCpuUsage->update();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f %%", double(normalizedCpuUsage->cpuUsageData().totalUsage) * 100.0);
  std::string t = text;
  onMain([this, t] {
    cpuText_ = t;
    refresh();
  });
}

void DiagnosticsViewController::updateLastMediaURL(const std::string& url) {
  onMain([this, url] { lastMediaURL = url; });
}

void DiagnosticsViewController::resetStats() {
  onMain([this] {
    videoReceivedCount = audioReceivedCount = droppedCount = videoStreamCount = audioStreamCount = 0;
    videoAckedId = audioAckedId = errorCount = tsCount = videoPendingCount = audioPendingCount = 0;
    lastError.clear();
    errors.clear();
    refresh();
  });
}

void DiagnosticsViewController::show(ui::ViewController& vc, const ui::Rect& frame) {
  ui::View& v = vc.view();
  v.setFrame(frame);
  if (parentView) parentView->addSubview(vc.viewPtr());
}

void DiagnosticsViewController::viewErrorsButtonHandler() {
  errorsViewController = std::make_shared<ErrorsViewController>(errors);
  show(*errorsViewController, {40, 40, 600, 400});
}

void DiagnosticsViewController::viewConsoleButtonHandler() {
  systemConsoleViewController = std::make_shared<SystemConsoleViewController>();
  show(*systemConsoleViewController, {40, 40, 600, 400});
}

void DiagnosticsViewController::playLatestButtonHandler() {
  mediaPlayerViewController = std::make_shared<MediaPlayerViewController>(lastMediaURL);
  show(*mediaPlayerViewController, {40, 40, 640, 480});
}

void DiagnosticsViewController::notImplementedButtonHandler() {
  popupViewController = std::make_shared<PopupViewController>("ZoxSdk_PopupViewController");
  show(*popupViewController, {100, 100, 500, 500});
}

void DiagnosticsViewController::setUpSystemActivityTimer() {
  sampler_ = std::make_shared<Sampler>();
  sampler_->controller = this;
  queue_ = std::make_unique<platform::SerialQueue>("com.orvane.vdmm.quava.diagnostics");
  // At once, then every second; a stop is seen by the next tick.
  auto s = sampler_;
  platform::SerialQueue* q = queue_.get();
  auto self = std::make_shared<std::function<void()>>();
  *self = [s, q, weakTick = std::weak_ptr<std::function<void()>>(self)] {
    std::lock_guard<std::mutex> lock(s->lock);
    if (s->stop || !s->controller) return;
    s->controller->updateCPUUsage();
    s->controller->updateMemoryUse(DiagResidentMemoryBytes());
    if (auto next = weakTick.lock()) q->after(1000, [next] { (*next)(); });
  };
  tickHolder_ = self;
  q->async([self] { (*self)(); });
}

void DiagnosticsViewController::tearDownSystemActivityTimer() {
  if (!sampler_) return;
  {
    std::lock_guard<std::mutex> lock(sampler_->lock);
    sampler_->stop = true;
    sampler_->controller = nullptr;
  }
  // No tick touches the controller after this.
  if (queue_) queue_->sync([] {});
}
