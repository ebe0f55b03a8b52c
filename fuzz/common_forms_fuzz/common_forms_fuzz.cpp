// Login-form descriptions from the token service: the parse, every model
// object it builds, the predicates, and the explicit-forms authenticator's
// classification of a form reply, which decides the logon's next step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/token/common_forms_parser.h"
#include "auth/token/explicit_authenticator.h"

namespace {

void walk(const KQRequirementList& list) {
  for (auto& r : list) {
    if (!r || !r->credential()) std::abort();  // refused requirements never enter the list
    if (auto label = r->label()) {
      if (label->labelType() < 0 || label->labelType() > 7) std::abort();
      if (label->data() && label->data()->type() != 1) std::abort();
    }
    auto input = r->inputField();
    if (!input) continue;
    int32_t type = input->inputFieldType();
    if (type < 0 || type > 6 || type == kKQInputMultiComboBox) std::abort();
    if (type == kKQInputNone && input->inputField()) std::abort();
    if (auto radio = input->as<KQAuthUIRadioButton>())
      for (auto& v : radio->displayValueList())
        if (!v) std::abort();
    if (auto combo = input->as<KQAuthUIComboBox>())
      for (auto& v : combo->displayValues())
        if (!v) std::abort();
    if (auto text = input->as<KQAuthUITextField>()) (void)text->initialValue();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  std::optional<base::Error> error;
  auto parser = CommonFormsParser::initWithXMLData(bytes, &error);
  if (bool(parser) == bool(error)) std::abort();  // a parser or the reader's error, never both
  if (parser) {
    if (auto reqs = parser->authenticationRequirements()) {
      walk(reqs->authenticationRequirements());
      if (reqs->cancelButtonText() != parser->cancelButtonText()) std::abort();
    }
    (void)(parser->isLoginForm() + parser->isFailureMessageForm() + parser->isSuccessStatus() +
           parser->isMoreInfoResult() + parser->isFailedResult() + parser->isCancelledResult());
  }

  ExplicitAuthenticator authenticator;
  std::shared_ptr<const CommonFormsParser> classified;
  int32_t state = authenticator.processFormResponseStateWithData(bytes, &classified);
  if (state < 0 || state > 5 || bool(classified) != bool(parser)) std::abort();

  if (auto one = CommonFormsParser::generateUIRequirementFromXMLString(std::string(bytes.begin(), bytes.end())))
    walk({one});
  return 0;
}
