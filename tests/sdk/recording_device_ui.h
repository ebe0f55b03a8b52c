#pragma once
// A mobile-device interface for tests: its controllers record what they
// were made with and what they were asked; the lists show their items.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "sdk/mobile_device_ui.h"

namespace recording_ui {

namespace ui = platform::ui;

// A column of rows, the current one marked.
inline void fillList(ui::View& v, const std::vector<std::string>& items, int current, double width) {
  // Row i starts at 44 * i, so the third item lies at y = 88. The view is not resized to fit, and
  // an empty list leaves just the white background.
  v.setBackgroundColor(ui::Color::white());
  for (size_t i = 0; i < items.size(); ++i) {
    auto row = std::make_shared<ui::Label>(ui::Rect{0, 44.0 * double(i), width, 44});
    row->setText("  " + items[i]);
    // An index outside the list, such as -1, marks no row.
    if (int(i) == current) row->setBackgroundColor(ui::Color::lightGray());
    v.addSubview(row);
  }
}

class ComboBox : public ComboBoxVC {
 public:
  using ComboBoxVC::ComboBoxVC;
  // Records the index and does not call the base class, so a selection has no further effect here.
  void selectItem(int32_t index) override { selected.push_back(index); }
  std::vector<int32_t> selected;

 protected:
  void loadView() override {
    // Calls ViewController directly, passing over the loadView of the class in between, so that
    // the rows are all the view shows. It comes first because the rows go into the view it sets
    // up.
    ViewController::loadView();
    fillList(view(), items(), currentIndex(), 320);
  }
};

class Picker : public PickerCtl {
 public:
  using PickerCtl::PickerCtl;
  void selectItem(int32_t index) override { selected.push_back(index); }
  std::vector<int32_t> selected;

 protected:
  void loadView() override {
    ViewController::loadView();
    // At 216 high the frame holds four whole rows and most of a fifth, which runs from 176 to 220.
    view().setFrame({0, 0, 320, 216});
    view().setBorderWidth(1);
    view().setBorderColor(ui::Color::gray());
    // A picker is made without a current index, so its first row is marked.
    fillList(view(), items(), 0, 320);
  }
};

struct PhoneAndText : PhoneAndTextManager {
  // Has no initial value; the factory sets it before handing the object out.
  std::vector<std::string>* log;
  void makePhoneCall() override { log->push_back("call " + phoneNumber); }
  void messageComposeFinished(int result) override { log->push_back("composed " + std::to_string(result)); }
};

// The text is composed when the object is made but logged on sending, so a notification that is
// never sent leaves no line.
struct Notifier : NotificationManager {
  std::vector<std::string>* log;
  std::string line;
  void sendUserNotification() override { log->push_back(line); }
};

struct Receiver : CameraViewController {
  std::vector<std::string>* log;
  std::string name;
  void imagePickerDidFinishPickingMedia(ui::ImagePickerController&, const ui::PickedMedia& m) override {
    // A set image means a picture; anything else is logged as a movie with its URL. A camera made
    // with id 7 and no format gives "camera 7 - picture".
    log->push_back(name + (m.image ? " picture" : " movie " + m.movieUrl));
  }
  // Returns 0 without writing the output string, and getPictureState likewise leaves both its
  // outputs as they were.
  uint32_t getPictureFilename(uint32_t, std::string*) override { return 0; }
  uint32_t getPictureState(uint32_t, int32_t*, int32_t*) override { return 0; }
  void removePicture(uint32_t) override {}
};
struct PictureReceiver : CapturePictureViewController {
  void imagePickerDidFinishPickingMedia(ui::ImagePickerController&, const ui::PickedMedia&) override {}
};
struct VideoReceiver : CaptureVideoViewController {
  void imagePickerDidFinishPickingMedia(ui::ImagePickerController&, const ui::PickedMedia&) override {}
};

class DeviceUi : public MobileDeviceUi {
 public:
  std::shared_ptr<ComboBoxVC> makeComboBox(const std::vector<std::string>& items, int32_t id, int32_t index) override {
    // The member shares ownership with the caller, so a test can read the selections later. A
    // second request replaces it.
    return comboBox = std::make_shared<ComboBox>(items, id, index);
  }
  std::shared_ptr<PickerCtl> makePicker(const std::vector<std::string>& items, int32_t id) override {
    return picker = std::make_shared<Picker>(items, id);
  }
  std::shared_ptr<PhoneAndTextManager> makePhoneAndTextManager(const std::string& number, int32_t uniqueId,
                                                               int16_t transactionId) override {
    auto m = std::make_shared<PhoneAndText>();
    m->phoneNumber = number;
    m->uniqueId = uniqueId;
    m->transactionId = transactionId;
    m->log = &log;
    return m;
  }
  std::shared_ptr<ui::ViewController> makeMessageComposer(PhoneAndTextManager&, const std::string* body,
                                                          const std::string& recipient) override {
    // A null body is logged as "(none)", which keeps it apart from an empty one, where the line
    // ends in a space.
    log.push_back("compose " + recipient + " " + (body ? *body : "(none)"));
    return std::make_shared<ui::ViewController>();
  }
  std::shared_ptr<NotificationManager> makeNotificationManager(int16_t flags, const std::string& text,
                                                               int32_t id) override {
    auto n = std::make_shared<Notifier>();
    n->log = &log;
    n->line = "notify " + std::to_string(flags) + " " + text + " " + std::to_string(id);
    return n;
  }
  std::shared_ptr<CameraViewController> makeCamera(const std::string& id, const std::string* format) override {
    // An empty id gets no camera, which lets a test take the caller down its path for a null
    // controller.
    if (id.empty()) return nullptr;
    auto c = std::make_shared<Receiver>();
    c->log = &log;
    c->name = "camera " + id + " " + (format ? *format : "-");
    return c;
  }
  std::shared_ptr<CameraViewController> makeCameraHelper() override { return nullptr; }
  std::shared_ptr<CapturePictureViewController> makeCapturePicture(const CapturePictureRequest& r) override {
    log.push_back("capture picture " + std::to_string(r.captureId) + (r.frontCamera ? " front" : " rear"));
    return std::make_shared<PictureReceiver>();
  }
  std::shared_ptr<CaptureVideoViewController> makeCaptureVideo(uint64_t id, ui::VideoQuality q, bool front) override {
    // Kept beside the log because the line does not mention quality. Medium is also the initial
    // value, so only the log line shows that a request came.
    videoQuality = q;
    log.push_back("capture video " + std::to_string(id) + (front ? " front" : " rear"));
    return std::make_shared<VideoReceiver>();
  }
  std::shared_ptr<DeviceInfoManager> makeDeviceInfoManager() override { return nullptr; }

  std::vector<std::string> log;
  std::shared_ptr<ComboBox> comboBox;
  std::shared_ptr<Picker> picker;
  ui::VideoQuality videoQuality = ui::VideoQuality::Medium;
};

}  // namespace recording_ui
