#include "sdk/input/gestures_manager.h"

#include <mutex>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/resource_images.h"
#include "platform/private_files.h"
#include "sdk/input/session_input_state.h"
#include "sdk/sdk_log.h"

namespace ui = platform::ui;
using platform::ArchiveArray;
using platform::ArchiveValue;

namespace {

constexpr const char* kTable = "ZoxSdk_Localizable";

// The action keys in table order; action k is bound to gesture k by default.
constexpr const char* kActionKeys[] = {kGestureRightClickLabelKey,     kGestureAltTabLabelKey,
                                       kGestureToggleKeyboardLabelKey, kGestureLeftArrowLabelKey,
                                       kGestureRightArrowLabelKey,     kGestureMouseWheelUpLabelKey,
                                       kGestureMouseWheelDownLabelKey};

struct SwipeRow {
  const char* key;
  int fingers;
  unsigned direction;
  const char* image;
};
constexpr SwipeRow kSwipes[] = {
    {"GestureSwipeLeftKey", 1, ui::kSwipeLeft, "one_finger_swipe_left.png"},
    {"GestureSwipeRightKey", 1, ui::kSwipeRight, "one_finger_swipe_right.png"},
    {"GestureSwipeUpKey", 1, ui::kSwipeUp, "one_finger_swipe_up.png"},
    {"GestureSwipeDownKey", 1, ui::kSwipeDown, "one_finger_swipe_down.png"},
    {"GestureTwoFingerSwipeLeftKey", 2, ui::kSwipeLeft, "two_finger_swipe_left.png"},
    {"GestureTwoFingerSwipeRightKey", 2, ui::kSwipeRight, "two_finger_swipe_right.png"},
    {"GestureTwoFingerSwipeUpKey", 2, ui::kSwipeUp, "two_finger_swipe_up.png"},
    {"GestureTwoFingerSwipeDownKey", 2, ui::kSwipeDown, "two_finger_swipe_down.png"},
    {"GestureThreeFingerSwipeLeftKey", 3, ui::kSwipeLeft, "three_finger_swipe_left.png"},
    {"GestureThreeFingerSwipeRightKey", 3, ui::kSwipeRight, "three_finger_swipe_right.png"},
    {"GestureThreeFingerSwipeUpKey", 3, ui::kSwipeUp, "three_finger_swipe_up.png"},
    {"GestureThreeFingerSwipeDownKey", 3, ui::kSwipeDown, "three_finger_swipe_down.png"},
};

}  // namespace

std::string GestureLocalizedName(const std::string& key) { return platform::localizedString(key, kTable, ""); }

void JXGesture::clearGesture() {
  used = false;
  image.reset();
}

void JXGesture::encode(platform::KeyedArchiver& a) const {
  a.encode("used", used);
  if (image) a.encode("image", image->encodePng());
  a.encode("description", description);
}

std::shared_ptr<JXGesture> JXGesture::initWithCoder(platform::KeyedUnarchiver& u) {
  auto g = std::make_shared<JXGesture>();
  g->used = u.decodeBool("used");
  g->description = u.decodeString("description");
  auto png = u.decodeData("image");
  if (!png.empty())
    if (auto img = platform::Image::decodePng(png)) g->image = std::make_shared<const platform::Image>(std::move(*img));
  return g;
}

void JXAction::encode(platform::KeyedArchiver& a) const {
  a.encode("gesture", gesture ? ArchiveValue(std::shared_ptr<platform::Archivable>(gesture)) : ArchiveValue());
  a.encode("description", actionName);
}

std::shared_ptr<JXAction> JXAction::initWithCoder(platform::KeyedUnarchiver& u) {
  auto a = std::make_shared<JXAction>();
  a->gesture = u.decodeObject<JXGesture>("gesture");
  a->actionName = u.decodeString("description");
  return a;
}

GesturesManager& GesturesManager::sharedInstance() {
  static GesturesManager* m = new GesturesManager;
  return *m;
}

void GesturesManager::registerArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::KeyedUnarchiver::registerClass(JXGesture::kArchiveClassName,
                                             [](platform::KeyedUnarchiver& u) { return JXGesture::initWithCoder(u); });
    platform::KeyedUnarchiver::registerClass(JXAction::kArchiveClassName,
                                             [](platform::KeyedUnarchiver& u) { return JXAction::initWithCoder(u); });
  });
}

std::filesystem::path GesturesManager::archivePath() { return platform::HostPaths::library() / "Gestures" / "ActionList"; }

std::optional<GesturesManager::Actions> GesturesManager::decodeActionList(const std::vector<uint8_t>& bytes,
                                                                          base::Error* error) {
  registerArchiveClasses();
  auto root = platform::KeyedUnarchiver::unarchive(bytes, error);
  if (!root) return std::nullopt;
  auto bad = [&](const std::string& why) -> std::optional<Actions> {
    if (error)
      *error = base::Error(platform::kArchiveErrorDomain, platform::kArchiveErrorCorrupt,
                           "the gesture bindings cannot be read: " + why);
    return std::nullopt;
  };
  auto* list = root->get<ArchiveArray>();
  if (!list) return bad("its root is not a list");
  Actions actions;
  for (auto& e : *list) {
    auto* o = e.get<std::shared_ptr<platform::Archivable>>();
    auto action = o ? std::dynamic_pointer_cast<JXAction>(*o) : nullptr;
    if (!action) return bad("an entry is not an action");
    actions.push_back(action);
  }
  return actions;
}

void GesturesManager::readGestures() {
  gestures_.clear();
  actions_.clear();
  std::optional<Actions> archived;
  std::error_code ec;
  auto path = archivePath();
  if (std::filesystem::exists(path, ec)) {
    base::Error error;
    auto bytes = platform::readFile(path);
    if (bytes) archived = decodeActionList(*bytes, &error);
    // An unreadable or empty list gives the default table, as a missing file does.
    if (!archived || archived->empty()) {
      SDK_LOG(2, "Gesture bindings unreadable, defaults used: %s", bytes ? error.description().c_str() : "cannot read");
      archived.reset();
    }
  }
  if (archived) {
    actions_ = std::move(*archived);
    createGestures();
    limitGesturesForActions();
    for (auto& a : actions_) {
      auto bound = a->gesture ? findGestureByName(a->gesture->description) : nullptr;
      a->gesture = bound;
      if (bound) bound->used = true;
    }
    return;
  }
  createActionsManually();
  for (size_t k = 0; k < actions_.size() && k < gestures_.size(); ++k) {
    actions_[k]->gesture = gestures_[k];
    gestures_[k]->used = true;
  }
}

void GesturesManager::writeGestures() {
  auto path = archivePath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !platform::makePrivateDirectories(path.parent_path()))
    SDK_LOG(1, "Cannot create the directory of the gesture bindings");
  ArchiveArray list;
  for (auto& a : actions_) list.push_back(std::shared_ptr<platform::Archivable>(a));
  auto failed = platform::writeFileAtomically(path, platform::KeyedArchiver::archive(list));
  if (!failed.empty()) SDK_LOG(2, "Gesture bindings not written: %s", failed.c_str());
}

void GesturesManager::resetGestures() {
  gestures_.clear();
  actions_.clear();
  createActionsManually();
  for (size_t k = 0; k < actions_.size() && k < gestures_.size(); ++k) {
    actions_[k]->gesture = gestures_[k];
    gestures_[k]->used = true;
  }
  writeGestures();
}

void GesturesManager::createActionsManually() {
  for (const char* key : kActionKeys) createAction(GestureLocalizedName(key));
  createGestures();
  limitGesturesForActions();
}

void GesturesManager::createAction(const std::string& name) {
  auto a = std::make_shared<JXAction>();
  a->actionName = name;
  actions_.push_back(a);
}

void GesturesManager::addGesture(std::shared_ptr<ui::GestureRecognizer> g, const std::string& name,
                                 const std::string& image) {
  auto j = std::make_shared<JXGesture>();
  j->gesture = std::move(g);
  j->description = name;
  j->image = platform::resourceImage(image);
  gestures_.push_back(j);
}

void GesturesManager::createGestures() {
  createLongPressGesture(GestureLocalizedName("GestureTapAndHoldKey"), 1, 0.25, 1, "one_finger_touch_hold.png");
  createTapGesture(GestureLocalizedName("GestureTwoFingerTapKey"), 1, 2, "two_finger_tap.png");
  createTapGesture(GestureLocalizedName("GestureThreeFingerTapKey"), 1, 3, "three_finger_press.png");
  for (const SwipeRow& s : kSwipes) createSwipeGesture(GestureLocalizedName(s.key), s.fingers, s.direction, s.image);
}

void GesturesManager::createTapGesture(const std::string& name, int numberOfTaps, int fingers,
                                       const std::string& image) {
  auto t = std::make_shared<ui::TapGestureRecognizer>();
  t->numberOfTapsRequired = numberOfTaps;
  t->numberOfTouchesRequired = fingers;
  addGesture(t, name, image);
}

void GesturesManager::createSwipeGesture(const std::string& name, int touches, unsigned direction,
                                         const std::string& image) {
  auto s = std::make_shared<ui::SwipeGestureRecognizer>();
  s->numberOfTouchesRequired = touches;
  s->direction = direction;
  // An ordinary launch keeps the view's own touches; a mobile one keeps the toolkit's default.
  if (!gKeywordMobile.load()) s->cancelsTouchesInView = false;
  addGesture(s, name, image);
}

void GesturesManager::createLongPressGesture(const std::string& name, int touches, double duration, int taps,
                                             const std::string& image) {
  // The toolkit's long press has no leading-tap count: the press itself is the one tap.
  (void)taps;
  auto l = std::make_shared<ui::LongPressGestureRecognizer>();
  l->numberOfTouchesRequired = touches;
  l->minimumPressDurationMs = uint64_t(duration * 1000 + 0.5);
  addGesture(l, name, image);
}

void GesturesManager::limitGesturesForActions() {
  auto allow = [&](const std::shared_ptr<JXAction>& a, std::initializer_list<int> numbers) {
    if (!a) return;
    for (int n : numbers)
      if (size_t(n) <= gestures_.size()) a->allowedGestures.push_back(gestures_[size_t(n) - 1]);
  };
  if (!actions_.empty()) allow(actions_.front(), {1, 2, 3});
  allow(findActionByName(GestureLocalizedName(kGestureLeftArrowLabelKey)), {4, 8, 12});
  allow(findActionByName(GestureLocalizedName(kGestureRightArrowLabelKey)), {5, 9, 13});
  allow(findActionByName(GestureLocalizedName(kGestureMouseWheelUpLabelKey)), {6, 10, 14});
  allow(findActionByName(GestureLocalizedName(kGestureMouseWheelDownLabelKey)), {7, 11, 15});
}

std::shared_ptr<JXGesture> GesturesManager::findGestureByName(const std::string& name) const {
  for (auto& g : gestures_)
    if (g->description == name) return g;
  return nullptr;
}

std::shared_ptr<JXAction> GesturesManager::findActionByName(const std::string& name) const {
  for (auto& a : actions_)
    if (a && a->actionName == name) return a;
  return nullptr;
}

JXGesturesCell::JXGesturesCell(ui::CellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
  actionTitle = std::make_shared<ui::Label>();
  actionTitle->setBackgroundColor(ui::Color::clear());
  actionTitle->setTextAlignment(ui::TextAlignment::Right);
  assignedGesture = std::make_shared<ui::Label>();
  assignedGesture->setBackgroundColor(ui::Color::clear());
  assignedGesture->setTextAlignment(ui::TextAlignment::Right);
  gestureButton = std::make_shared<ui::Button>(ui::ButtonType::Custom);
  gestureButton->setBackgroundColor(ui::Color::clear());
  contentView().addSubview(actionTitle);
  contentView().addSubview(assignedGesture);
  contentView().addSubview(gestureButton);
  setSelectionStyle(ui::CellSelectionStyle::None);
}

void JXGesturesCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  actionTitle->setFrame({{5, assignedGesture->text().empty() ? 35.0 : 20.0}, {290, 30}});
  actionTitle->setFont(ui::Font::boldSystem(22));
  assignedGesture->setFrame({{5, 50}, {290, 25}});
  assignedGesture->setFont(ui::Font::system(18));
  gestureButton->setFrame({{350, 5}, {150, 80}});
}
