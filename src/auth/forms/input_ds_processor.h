#pragma once
// Turns a login form's requirement list into view elements and sorts them:
// the custom group needs a form page, the non-custom group fits an alert or
// the page's navigation bar.

#include <memory>
#include <string>
#include <vector>

#include "auth/forms/view_elements.h"

class KQAuthUIInputDSProcessor {
 public:
  // error receives the last element error met (or none); errors do not stop
  // the walk.
  static KQAuthUIElementGroups generateViewElementsFromInputDS(const KQRequirementList& requirements,
                                                               std::shared_ptr<const KQAuthUIError>* error);
  // Separate labels and buttons in which, at the last button, exactly one
  // plain label has been seen.
  static bool isAnAlertView(const KQRequirementList& requirements);
  // Every label's highlight list, in requirement order, duplicates kept.
  static std::vector<std::string> getHighLightFieldListFromRequirements(const KQRequirementList& requirements);
  static std::shared_ptr<const KQAuthUIError> getUIErrorOfType(int32_t code, const std::string& description);
};
