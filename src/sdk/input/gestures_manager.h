#pragma once
// The gesture-to-action table: seven session actions, fifteen gestures, the
// default binding, the gestures each action may take, and the bindings'
// archive (Library/Gestures/ActionList). Names are the localised texts of
// "ZoxSdk_Localizable" keys and are the identity of actions and gestures, so
// an archive written under another language binds nothing. Main thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/image.h"
#include "platform/keyed_archive.h"
#include "platform/ui/gestures.h"
#include "platform/ui/scroll.h"

// Keys of the action and gesture names.
inline constexpr const char* kGestureRightClickLabelKey = "GestureRightClickLabelKey";
inline constexpr const char* kGestureAltTabLabelKey = "GestureAltTabLabelKey";
inline constexpr const char* kGestureToggleKeyboardLabelKey = "GestureToggleKeyboardLabelKey";
inline constexpr const char* kGestureLeftArrowLabelKey = "GestureLeftArrowLabelKey";
inline constexpr const char* kGestureRightArrowLabelKey = "GestureRightArrowLabelKey";
inline constexpr const char* kGestureMouseWheelUpLabelKey = "GestureMouseWheelUpLabelKey";
inline constexpr const char* kGestureMouseWheelDownLabelKey = "GestureMouseWheelDownLabelKey";

// The localised name of a key of "ZoxSdk_Localizable".
std::string GestureLocalizedName(const std::string& key);

class JXGesture : public platform::Archivable {
 public:
  static constexpr const char* kArchiveClassName = "JXGesture";
  std::shared_ptr<platform::ui::GestureRecognizer> gesture;  // not archived
  std::string description;                                   // the name; also the identity
  bool used = false;
  std::shared_ptr<const platform::Image> image;

  void clearGesture();
  bool operator==(const JXGesture& o) const { return description == o.description; }

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& a) const override;
  static std::shared_ptr<JXGesture> initWithCoder(platform::KeyedUnarchiver& u);
};

class JXAction : public platform::Archivable {
 public:
  static constexpr const char* kArchiveClassName = "JXAction";
  std::string actionName;
  std::shared_ptr<JXGesture> gesture;                       // none when unbound
  std::vector<std::shared_ptr<JXGesture>> allowedGestures;  // never archived

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& a) const override;
  static std::shared_ptr<JXAction> initWithCoder(platform::KeyedUnarchiver& u);
};

class GesturesManager {
 public:
  using Actions = std::vector<std::shared_ptr<JXAction>>;
  using Gestures = std::vector<std::shared_ptr<JXGesture>>;

  static GesturesManager& sharedInstance();
  GesturesManager(const GesturesManager&) = delete;
  GesturesManager& operator=(const GesturesManager&) = delete;

  // Rebuilds both lists (fresh recognisers every time) from the archive, or
  // the defaults when it is missing, unreadable or holds no action. Never
  // writes the file.
  void readGestures();
  void writeGestures();
  void resetGestures();
  void createActionsManually();
  void createAction(const std::string& name);
  void createGestures();
  void limitGesturesForActions();
  void createTapGesture(const std::string& name, int numberOfTaps, int fingers, const std::string& image);
  void createSwipeGesture(const std::string& name, int touches, unsigned direction, const std::string& image);
  void createLongPressGesture(const std::string& name, int touches, double duration, int taps,
                              const std::string& image);

  std::shared_ptr<JXGesture> findGestureByName(const std::string& name) const;
  std::shared_ptr<JXAction> findActionByName(const std::string& name) const;

  const Actions& actionArray() const { return actions_; }
  void setActionArray(Actions a) { actions_ = std::move(a); }
  const Gestures& gesturesArray() const { return gestures_; }
  void setGesturesArray(Gestures g) { gestures_ = std::move(g); }

  // Library/Gestures/ActionList.
  static std::filesystem::path archivePath();
  // The archived action list; nullopt (with *error) when the bytes are no
  // action list.
  static std::optional<Actions> decodeActionList(const std::vector<uint8_t>& bytes, base::Error* error = nullptr);
  static void registerArchiveClasses();

 private:
  GesturesManager() = default;
  void addGesture(std::shared_ptr<platform::ui::GestureRecognizer> g, const std::string& name,
                  const std::string& image);
  Actions actions_;
  Gestures gestures_;
};

// A table cell of a binding list (no screen of the product shows one).
class JXGesturesCell : public platform::ui::TableViewCell {
 public:
  JXGesturesCell(platform::ui::CellStyle style, std::string reuseIdentifier);
  void layoutSubviews() override;
  void setSelected(bool s, bool animated = false) override { TableViewCell::setSelected(s, animated); }

  std::shared_ptr<platform::ui::Label> actionTitle;
  std::shared_ptr<platform::ui::Label> assignedGesture;
  std::shared_ptr<platform::ui::Button> gestureButton;
  std::shared_ptr<platform::ui::Button> clearButton;  // never created
  std::shared_ptr<JXGesture> gesture;
};
