#pragma once
// Login-form descriptions written as the token service sends them, parsed
// by the real parser, and a screen on which the renderer shows them to a
// scripted person while a recording owner hears the answers.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/forms/rendering_engine_controller.h"
#include "auth/token/common_forms_parser.h"
#include "dialog_fixture.h"

namespace loginform {

using Entries = std::vector<std::pair<std::string, std::string>>;  // display, value

std::string req(const std::string& id, const std::string& type, const std::string& body);
std::string label(const std::string& text, const std::string& type, const std::vector<std::string>& highlight = {});
std::string textInput(const std::string& assistive, const std::string& initial = "", bool secret = false,
                      bool readOnly = false);
std::string buttonInput(const std::string& title);
std::string comboInput(const Entries& entries, const std::string& initial = "");
std::string radioInput(const Entries& entries);
std::string checkBoxInput();
// The whole document; an empty cancel text leaves "CancelButtonText" out.
std::string document(const std::string& requirements, const std::string& cancelText = "", int timeout = 0);
std::shared_ptr<const KQAuthUIRequirements> parse(const std::string& requirements, const std::string& cancelText = "",
                                                  int timeout = 0);

// An answer as the owner sees it: value and credential type.
using Answers = std::map<std::string, std::pair<std::string, int32_t>>;

class RecordingOwner : public KQAuthUIEngineRenderingDelegateProtocol {
 public:
  void authenticationDataSubmited(std::shared_ptr<const KQAuthUIAuthenticationData> data) override;
  void authenticationUIDismissed(int32_t flag) override { dismissed.push_back(flag); }
  void authenticationUIErrorEncountered(std::shared_ptr<const KQAuthUIError> error) override {
    errors.push_back(error);
  }
  std::vector<Answers> submitted;
  std::vector<int32_t> dismissed;
  std::vector<std::shared_ptr<const KQAuthUIError>> errors;
};

class LoginFormTest : public DialogTest {
 protected:
  void TearDown() override;
  // Hands the form to the renderer and lets its screens settle.
  bool show(const std::string& requirements, const std::string& cancelText = "", int timeout = 0);
  KQAuthUIRootViewController* page() { return engine->uirController().rootViewController(); }
  platform::ui::TextField& field(size_t i) { return page()->textFieldControllerList().at(i)->uiTextField(); }
  platform::ui::BarButtonItem* barButton(bool right);
  std::string barButtonTitle(bool right) {
    auto* b = barButton(right);
    return b ? b->title() : "<none>";
  }

  RecordingOwner owner;
  std::unique_ptr<KQAuthUIRenderingEngineController> engine = std::make_unique<KQAuthUIRenderingEngineController>(&owner);
};

}  // namespace loginform
