#include "sdk/seamless_callouts.h"

#include <vector>

#include "channels/twi/twi_screen.h"
#include "platform/main_loop.h"
#include "runtime/driver/code_page.h"
#include "sdk/app_delegate.h"
#include "sdk/callouts.h"
#include "sdk/screen/preview_processor.h"
#include "sdk/screen/session_view_controller.h"
#include "sdk/sdk_log.h"

namespace {

SessionViewController* screenOf(ZoxSdkAppDelegate* d) {
  SessionScreen* s = d ? d->sessionViewController() : nullptr;
  return s && SessionScreen::fromHandle(s) ? dynamic_cast<SessionViewController*>(s) : nullptr;
}

// Queued on the main loop: sent to the screen current when it runs.
bool toScreen(const char* function, std::function<void(SessionViewController&)> send,
              const char* missing = "No AppDelegate!") {
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(function, kCalloutLogError, missing);
    return false;
  }
  platform::MainLoop::main().post([d, send = std::move(send)] {
    if (SessionViewController* s = screenOf(d)) send(*s);
  });
  return true;
}

// The preview processor of the current screen; null without one.
struct PreviewTarget {
  SessionViewController* screen = nullptr;
  PreviewProcessor* processor = nullptr;
};
PreviewTarget previewTarget() {
  SessionViewController* s = screenOf(Callout_appDelegate());
  return {s, s ? s->previewProcessor() : nullptr};
}

void onPreviewQueue(const std::function<void(SessionViewController&, PreviewProcessor&)>& work) {
  PreviewTarget t = previewTarget();
  if (!t.processor) return;
  t.processor->getPreviewProcessQueue().async([t, work] { work(*t.screen, *t.processor); });
}

// A window's record is made on the main loop, so a preview can overtake it
// on the preview queue. Such a preview, already expanded, goes round the
// main loop once (the records asked for before it are in by then) and is
// applied back on the queue; a window that still has no record gets null.
using ApplyPreview = std::function<void(PreviewProcessor&, const AppWindowInfoPtr&)>;
void applyAfterRecord(SessionViewController* screen, uint32_t id, ApplyPreview apply) {
  platform::MainLoop::main().post([screen, id, apply = std::move(apply)] {
    SessionViewController* s = screenOf(Callout_appDelegate());
    if (s != screen || !s->previewProcessor()) return;
    AppWindowInfoPtr w = s->getAppWindowInfo(id);
    PreviewProcessor* p = s->previewProcessor();
    p->getPreviewProcessQueue().async([p, w, apply] { apply(*p, w); });
  });
}

bool askPreviewQueue(const std::function<void(PreviewProcessor&)>& work) {
  PreviewTarget t = previewTarget();
  if (!t.processor) return false;
  return t.processor->getPreviewProcessQueue().sync([t, work] { work(*t.processor); });
}

bool extendedProtocol() {
  SessionViewController* s = screenOf(Callout_appDelegate());
  return s && s->serverSupportsNewTWICommands;
}

const char* text(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

class SeamlessCallouts final : public TwiScreen {
 public:
  void getSessionContainerSize(int32_t* width, int32_t* height) override {
    SessionScreen* s = Callout_sessionScreen();
    *width = s ? int32_t(s->containerViewWidth()) : 0;
    *height = s ? int32_t(s->containerViewHeight()) : 0;
  }
  int windowAlreadyExists(uint32_t id) override { return ::windowAlreadyExists(id); }
  void twiStart(int extended) override { Mac_twiStart(extended != 0); }
  void createPlatformWindow(uint32_t id, uint32_t pid, const std::string& title, uint32_t cp, uint32_t style,
                            uint32_t exStyle, uint16_t extraFlags) override {
    Mac_twiCreatePlatformWindow(id, pid, title, cp, style, exStyle, extraFlags);
  }
  void deletePlatformWindow(uint32_t id) override { Mac_twiDeletePlatformWindow(id); }
  void changeWindowName(uint32_t id, const std::string& title, uint32_t cp) override {
    Mac_twiChangeWindowName(id, title, cp);
  }
  void changeWindow(uint32_t id, uint32_t mask, uint32_t style, uint32_t exStyle, uint16_t extraFlags) override {
    Mac_twiChangeWindow(id, mask, style, exStyle, extraFlags);
  }
  void createProcess(uint32_t pid, const std::optional<std::string>& description,
                     const std::optional<std::string>& path, const std::optional<std::string>& name, uint32_t cp,
                     uint16_t extraFlags) override {
    Mac_twiCreateProcess(pid, description, path, name, cp, extraFlags);
  }
  void deleteProcess(uint32_t pid) override { Mac_twiDeleteProcess(pid); }
  void updatePreviewIconData(uint32_t id, const uint8_t* pixels, uint32_t w, uint32_t h) override {
    Mac_UpdatePreviewIconData(id, pixels, w, h);
  }
  int isPreviewBeingDefragmented(uint32_t id) override { return Mac_IsPreviewBeingDefragmented(id); }
  int getPreviewDataFromMap(uint32_t id, uint32_t* total, uint32_t* offset, const uint8_t** buffer,
                            int* complete) override {
    return Mac_GetPreviewDataFromMap(id, total, offset, buffer, complete);
  }
  void addPreviewDataToMap(uint32_t id, uint32_t total, uint32_t offset, int complete, const uint8_t* bytes,
                           uint32_t count) override {
    Mac_AddPreviewDataToMap(id, total, complete, offset, bytes, count);
  }
  void processPreviewData(uint32_t id, const uint8_t* bytes, uint32_t count) override {
    Mac_processPreviewData(id, bytes, count);
  }
  void setPreviewBitmapBeforeDecompression(uint32_t id, int difference) override {
    Mac_setPreviewBitmap_BeforeDecompression(id, difference);
  }
  void setPreviewBitmapAfterDecompression(uint32_t id, const uint8_t* pixels, uint32_t n, int difference) override {
    Mac_setPreviewBitmap_AfterDecompression(id, pixels, n, difference);
  }
  void cleanPreviewDataBufferFromDictionary(uint32_t id) override { Mac_cleanPreviewDataBufferFromDictionary(id); }
};

SeamlessCallouts gCallouts;

}  // namespace

std::optional<std::string> Seamless_convertHostString(const std::optional<std::string>& bytes, uint32_t codePage) {
  if (!bytes) return std::nullopt;
  if (bytes->empty()) return std::string();
  std::u16string wide;
  if (!CodePage_toUtf16(CodePage_iconvName(uint16_t(codePage)), reinterpret_cast<const uint8_t*>(bytes->data()),
                        bytes->size(), &wide))
    return std::nullopt;
  std::string out;
  if (!CodePage_fromUtf16("UTF-8", wide.data(), wide.size(), &out)) return std::nullopt;
  return out;
}

TwiScreen& Seamless_callouts() { return gCallouts; }
void Seamless_installCallouts() { Twi_setScreen(&gCallouts); }
void Seamless_removeCallouts() {
  if (Twi_screen() == &gCallouts) Twi_setScreen(nullptr);
}

void Mac_twiStart(bool extended) {
  SDK_TRACE("twiStart: Entry.");
  toScreen(__func__, [extended](SessionViewController& s) { s.seamlessIsStartingWithExtendedProcessProtocol(extended); });
}

void Mac_twiCreateProcess(uint32_t pid, const std::optional<std::string>& desc, const std::optional<std::string>& path,
                          const std::optional<std::string>& name, uint32_t cp, uint16_t extraFlags) {
  SDK_TRACE(
      "twiCreateProcess: Entry. processID: %x. moduleFileDesc: %s. moduleFilePath: %s. publishedAppName: %s. hostCP: "
      "%d. extraFlags: %u.",
      unsigned(pid), text(desc), text(path), text(name), int(cp), unsigned(extraFlags));
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(__func__, kCalloutLogError);
    return;
  }
  // Set at once: the window reports that follow on this thread read it.
  if (SessionViewController* s = screenOf(d)) s->serverSupportsNewTWICommands = true;
  std::string appName = Seamless_convertHostString(name, cp).value_or("");
  std::string filePath = Seamless_convertHostString(path, cp).value_or("");
  toScreen(__func__, [=](SessionViewController& s) {
    s.addSharedApplicationWithProcessID(pid, appName, filePath, int(cp), extraFlags);
  });
}

void Mac_twiDeleteProcess(uint32_t pid) {
  SDK_TRACE("twiDeleteProcess: Entry. processID: %x.", unsigned(pid));
  toScreen(__func__, [pid](SessionViewController& s) { s.removeSharedApplicationWithProcessID(pid); },
           "No ApplicationDelegate!");
}

void Mac_twiCreatePlatformWindow(uint32_t id, uint32_t pid, const std::optional<std::string>& name, uint32_t cp,
                                 uint32_t style, uint32_t exStyle, uint16_t extraFlags) {
  SDK_TRACE(
      "twiCreatePlatformWindow: Entry. hostID: %x. processID: %x. windowName: %s. hostCP: %d. winStyle: %x. "
      "exWinStyle: %x. extraFlags: %x.",
      unsigned(id), unsigned(pid), text(name), int(cp), unsigned(style), unsigned(exStyle), unsigned(extraFlags));
  ZoxSdkAppDelegate* d = Callout_appDelegate();
  if (!d) {
    Callout_logMissing(__func__, kCalloutLogError);
    return;
  }
  SDK_TRACE("twiCreatePlatformWindow: Have appDelegate.");
  std::string title = Seamless_convertHostString(name, cp).value_or("");
  if (extendedProtocol()) {
    SDK_TRACE("twiCreatePlatformWindow: serverSupportsNewTWICommands TRUE.  Add by processId: %x.", unsigned(pid));
    SDK_TRACE("twiCreatePlatformWindow: Call addApplicationWindowWithProcessID.");
    toScreen(__func__, [=](SessionViewController& s) {
      s.addApplicationWindowWithProcessID(pid, id, title, style, exStyle, extraFlags);
      s.addApplicationWindowName(title, id);
      s.setHostCodePage(int(cp));
    });
    return;
  }
  SDK_TRACE("twiCreatePlatformWindow: serverSupportsNewTWICommands FALSE.");
  SDK_TRACE("twiCreatePlatformWindow: New windowName: %s.", title.c_str());
  if (title.empty()) return;
  SDK_TRACE("twiCreatePlatformWindow: Add this ApplicationWindowName. And set the host code page.");
  toScreen(__func__, [=](SessionViewController& s) {
    s.addApplicationWindowName(title, id);
    s.setHostCodePage(int(cp));
  });
}

void Mac_twiDeletePlatformWindow(uint32_t id) {
  SDK_TRACE("twiDeletePlatformWindow: Entry. hostID: %x.", unsigned(id));
  bool extended = extendedProtocol();
  if (!toScreen(__func__, [id, extended](SessionViewController& s) {
        if (extended) s.removeApplicationWindowWithHostID(id);
        else s.removeApplicationWindowNameWithHostID(id);
      }))
    return;
  onPreviewQueue([id](SessionViewController&, PreviewProcessor& p) { p.removePreviewDataFromDictionary(id); });
}

void Mac_twiChangeWindowName(uint32_t id, const std::optional<std::string>& name, uint32_t cp) {
  if (!Callout_appDelegate() || !name) return;
  std::optional<std::string> title = Seamless_convertHostString(name, cp);
  if (!title || title->empty()) return;
  std::string t = *title;
  toScreen(__func__, [id, t, cp](SessionViewController& s) {
    if (s.serverSupportsNewTWICommands) {
      if (AppWindowInfoPtr r = s.getAppWindowInfo(id)) {
        SDK_LOG(6, "Mac_twiChangeWindowName: update window hostID: %u from: %s to: %s", unsigned(r->hostID),
                r->windowName().c_str(), t.c_str());
        r->setWindowName(t);
      }
      return;
    }
    s.removeApplicationWindowNameWithHostID(id);
    s.addApplicationWindowName(t, id);
    s.setHostCodePage(int(cp));
  });
}

void Mac_twiChangeWindow(uint32_t id, uint32_t mask, uint32_t style, uint32_t exStyle, uint16_t extraFlags) {
  SDK_TRACE("twiChangeWindow: Entry. hostID: %x. changeMask: %x. winStyle: %x. exWinStyle: %x. extraFlags: %x.",
            unsigned(id), unsigned(mask), unsigned(style), unsigned(exStyle), unsigned(extraFlags));
  toScreen(__func__, [=](SessionViewController& s) { s.changedWindowWithHostID(id, mask, style, exStyle, extraFlags); });
}

int windowAlreadyExists(uint32_t id) {
  int r = 0;
  SessionViewController* s = screenOf(Callout_appDelegate());
  if (!Callout_appDelegate() || !s || s->serverSupportsNewTWICommands) {
    SDK_LOG(6, "Server supports new TWI commands, or no ApplicationDelegate!");
  } else {
    r = s->getApplicationHostAndWindowNames().count(id) ? 1 : 0;
  }
  SDK_TRACE("windowAlreadyExists: Return %d.", r);
  return r;
}

void Mac_AddPreviewDataToMap(uint32_t id, uint32_t size, int complete, uint32_t offset, const uint8_t* data,
                             uint32_t length) {
  if (!Callout_appDelegate()) return;
  std::vector<uint8_t> bytes;
  if (data && length) bytes.assign(data, data + length);
  onPreviewQueue([=, bytes = std::move(bytes)](SessionViewController&, PreviewProcessor& p) {
    p.addMobilityPreviewData(id, size, offset, bytes, complete != 0);
  });
}

void Mac_processPreviewData(uint32_t id, const uint8_t* data, uint32_t length) {
  if (!Callout_appDelegate()) return;
  std::vector<uint8_t> bytes;
  if (data && length) bytes.assign(data, data + length);
  onPreviewQueue([id, bytes = std::move(bytes)](SessionViewController&, PreviewProcessor& p) {
    p.UpdatePreviewData(id, bytes);
  });
}

int Mac_IsPreviewBeingDefragmented(uint32_t id) {
  if (!Callout_appDelegate()) return 0;
  bool r = false;
  askPreviewQueue([&](PreviewProcessor& p) { r = p.isPreviewBeingDefragmented(id); });
  return r ? 1 : 0;
}

int Mac_GetPreviewDataFromMap(uint32_t id, uint32_t* size, uint32_t* offset, const uint8_t** buffer, int* complete) {
  if (!Callout_appDelegate()) return 0;
  bool r = false;
  askPreviewQueue([&](PreviewProcessor& p) { r = p.getPreviewData(id, size, offset, buffer, complete); });
  return r ? 1 : 0;
}

void Mac_cleanPreviewDataBufferFromDictionary(uint32_t id) {
  SDK_TRACE("Mac_RemovePreviewDataFromDictionary: Entry. hostID: %x", unsigned(id));
  if (!Callout_appDelegate()) return;
  onPreviewQueue([id](SessionViewController&, PreviewProcessor& p) { p.cleanPreviewDataBufferFromDictionary(id); });
}

void Mac_setPreviewBitmap_BeforeDecompression(uint32_t id, int diff) {
  SDK_TRACE("Mac_setPreviewBitmap_BeforeDecompression: Entry. hostID: %x", unsigned(id));
  if (!Callout_appDelegate()) return;
  onPreviewQueue([id, diff](SessionViewController& s, PreviewProcessor& p) {
    if (AppWindowInfoPtr w = s.getAppWindowInfo(id)) {
      p.setPreviewBitmap_BeforeDecompression(w, diff != 0);
      return;
    }
    // Expanded now: the pieces are dropped before the round trip ends.
    const TwiPreviewMap::Entry* e = p.reassembly().find(id);
    if (!e) return;
    std::vector<uint8_t> decoded;
    PreviewProcessor::DecompressRLEWindow(e->data, &decoded);
    applyAfterRecord(&s, id, [decoded = std::move(decoded), diff](PreviewProcessor& q, const AppWindowInfoPtr& w) {
      q.setPreviewBitmap_AfterDecompression(w, decoded, diff != 0);
    });
  });
}

void Mac_setPreviewBitmap_AfterDecompression(uint32_t id, const uint8_t* pixels, uint32_t length, int diff) {
  SDK_TRACE("Mac_setPreviewBitmap_AfterDecompression: Entry. hostID: %x", unsigned(id));
  if (!Callout_appDelegate()) return;
  std::vector<uint8_t> bytes;
  if (pixels && length) bytes.assign(pixels, pixels + length);
  onPreviewQueue([id, diff, bytes = std::move(bytes)](SessionViewController& s, PreviewProcessor& p) {
    if (AppWindowInfoPtr w = s.getAppWindowInfo(id)) {
      p.setPreviewBitmap_AfterDecompression(w, bytes, diff != 0);
      return;
    }
    applyAfterRecord(&s, id, [bytes, diff](PreviewProcessor& q, const AppWindowInfoPtr& w) {
      q.setPreviewBitmap_AfterDecompression(w, bytes, diff != 0);
    });
  });
}

void Mac_UpdatePreviewIconData(uint32_t id, const uint8_t* bits, uint32_t w, uint32_t h) {
  if (!Callout_appDelegate()) return;
  std::optional<platform::Image> icon = PreviewProcessor::decodeIconBitmap(bits, w, h);
  if (!icon) {
    SDK_LOG(2, "Attempt to update icon for window %u fails with exception %s: %s", unsigned(id), "IconDecode",
            "no picture");
    return;
  }
  auto image = std::make_shared<const platform::Image>(std::move(*icon));
  toScreen(__func__, [id, image](SessionViewController& s) { s.seamlessBooks().iconImageDictionary[id] = image; });
}
