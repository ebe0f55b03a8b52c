#pragma once
// The editor's texts by key, from the application's main string table; for
// the editor's own sources only.

#include <string>

#include "platform/localized_strings.h"

inline std::string text(const std::string& key) { return platform::localizedString(key); }
