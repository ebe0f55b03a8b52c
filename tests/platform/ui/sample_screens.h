#pragma once
// A small screen stack for the tests: a navigation controller with a list
// of stores; a row opens a detail screen with an address field and a
// switch. Every callback is written to one log.

#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/scroll.h"

namespace sample {

using namespace platform::ui;

inline constexpr int kAddressTag = 10;
inline constexpr int kRememberTag = 11;

struct Log {
  std::vector<std::string> lines;
  void operator()(std::string s) { lines.push_back(std::move(s)); }
  // The lines logged since the mark.
  std::vector<std::string> since(size_t mark) const { return {lines.begin() + long(mark), lines.end()}; }
};

class LoggingController : public ViewController {
 public:
  LoggingController(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  void viewDidLoad() override { log_(name_ + ".viewDidLoad"); }
  void viewWillAppear(bool) override { log_(name_ + ".viewWillAppear"); }
  void viewDidAppear(bool) override { log_(name_ + ".viewDidAppear"); }
  void viewWillDisappear(bool) override { log_(name_ + ".viewWillDisappear"); }
  void viewDidDisappear(bool) override { log_(name_ + ".viewDidDisappear"); }

 protected:
  std::string name_;
  Log& log_;
};

class DetailController : public LoggingController, public TextFieldDelegate {
 public:
  DetailController(std::string store, Log& log) : LoggingController("detail", log) { setTitle(std::move(store)); }

  void loadView() override {
    auto v = std::make_shared<View>(Rect{0, 0, 1024, 724});
    v->setBackgroundColor(Color::groupBackground());
    auto caption = std::make_shared<Label>();
    caption->setText("Server address");
    caption->setFont(Font::system(15));
    caption->setTextColor(Color::rgb(109, 109, 114));
    caption->setFrame({40, 30, 300, 22});
    v->addSubview(caption);
    address = std::make_shared<TextField>();
    address->setTag(kAddressTag);
    address->setPlaceholder("store.example.com");
    address->setBorderStyle(TextBorderStyle::RoundedRect);
    address->setFrame({40, 58, 440, 36});
    address->setDelegate(this);
    address->addTarget([this](Control&) { log_("address.editingChanged"); }, kEventEditingChanged);
    v->addSubview(address);
    auto rememberLabel = std::make_shared<Label>();
    rememberLabel->setText("Remember password");
    rememberLabel->setFrame({40, 116, 300, 31});
    v->addSubview(rememberLabel);
    remember = std::make_shared<Switch>();
    remember->setTag(kRememberTag);
    remember->setAccessibilityIdentifier("remember");
    remember->setFrame({429, 116, 51, 31});
    remember->addTarget([this](Control& c) { log_(std::string("remember.valueChanged ") + (static_cast<Switch&>(c).isOn() ? "on" : "off")); },
                        kEventValueChanged);
    v->addSubview(remember);
    setView(v);
  }

  bool textFieldShouldBeginEditing(TextField&) override {
    log_("address.shouldBegin");
    return true;
  }
  void textFieldDidBeginEditing(TextField&) override { log_("address.didBegin"); }
  bool textFieldShouldEndEditing(TextField&) override {
    log_("address.shouldEnd");
    return true;
  }
  void textFieldDidEndEditing(TextField&) override { log_("address.didEnd"); }
  // Addresses hold no spaces.
  bool shouldChangeCharactersInRange(TextField&, TextRange r, const std::string& s) override {
    log_("address.shouldChange " + std::to_string(r.location) + "," + std::to_string(r.length) + " '" + s + "'");
    return s != " ";
  }
  bool textFieldShouldReturn(TextField& f) override {
    log_("address.shouldReturn");
    f.resignFirstResponder();
    return false;
  }

  std::shared_ptr<TextField> address;
  std::shared_ptr<Switch> remember;
};

class StoreListController : public LoggingController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit StoreListController(Log& log) : LoggingController("list", log) { setTitle("Stores"); }
  std::vector<std::string> stores{"Head office", "Branch north", "Lab"};

  void loadView() override {
    table = std::make_shared<TableView>(TableViewStyle::Plain);
    table->setFrame({0, 0, 1024, 724});
    table->setDataSource(this);
    table->setTableDelegate(this);
    setView(table);
  }
  int numberOfRows(TableView&, int) override { return int(stores.size()); }
  std::string titleForHeader(TableView&, int) override { return "ACCOUNTS"; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
    auto c = t.dequeueReusableCell("store");
    if (!c) c = std::make_shared<TableViewCell>(CellStyle::Subtitle, "store");
    c->textLabel().setText(stores[size_t(ip.row)]);
    c->detailTextLabel().setText(ip.row == 0 ? "Last used" : "");
    c->setAccessoryType(AccessoryType::DisclosureIndicator);
    return c;
  }
  void didSelectRow(TableView& t, IndexPath ip) override {
    log_("list.didSelectRow " + std::to_string(ip.row));
    detail = std::make_shared<DetailController>(stores[size_t(ip.row)], log_);
    navigationController()->pushViewController(detail, animatePush);
    t.deselectRow(ip, true);
  }

  std::shared_ptr<TableView> table;
  std::shared_ptr<DetailController> detail;
  bool animatePush = true;
};

// Logs the soft keyboard's notifications.
class KeyboardLog {
 public:
  explicit KeyboardLog(Log& log) {
    auto& nc = platform::NotificationCenter::defaultCenter();
    for (const char* n : {kKeyboardWillShowNotification, kKeyboardDidShowNotification, kKeyboardWillHideNotification,
                          kKeyboardDidHideNotification})
      tokens_.push_back(nc.addObserver(n, [&log, n](const platform::Notification& note) {
        auto end = std::any_cast<Rect>(note.userInfo.at(kKeyboardFrameEndKey));
        log(std::string(n) + " y=" + std::to_string(int(end.minY())));
      }));
  }
  ~KeyboardLog() {
    for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  }

 private:
  std::vector<platform::NotificationCenter::Token> tokens_;
};

class AlertLog : public AlertViewDelegate {
 public:
  explicit AlertLog(Log& log) : log_(log) {}
  void didPresentAlertView(AlertView&) override { log_("alert.didPresent"); }
  void clickedButtonAtIndex(AlertView& a, int i) override {
    log_("alert.clicked " + std::to_string(i) + " field='" + a.textFieldAtIndex(0)->text() + "'");
  }
  void willDismissWithButtonIndex(AlertView&, int i) override { log_("alert.willDismiss " + std::to_string(i)); }
  void didDismissWithButtonIndex(AlertView&, int i) override { log_("alert.didDismiss " + std::to_string(i)); }

 private:
  Log& log_;
};

}  // namespace sample
