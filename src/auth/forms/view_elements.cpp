/*
 * Wraps one value as a secret and returns it under its credential identifier.
 */
#include "auth/forms/view_elements.h"

KQAnswerMap singleAnswer(const std::string& credentialID, const std::string& value, int32_t credentialType) {
  return {{credentialID, KQAuthUIUserInput::initWithUserInput(base::SecretString(value), credentialType)}};
}
