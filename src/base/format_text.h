#pragma once
// Localised format texts: "%@", "%d", "%ld" and "%lu" are filled in order
// with ready-made texts; "%%" is a percent sign. A placeholder without an
// argument is left out, so a short list never reads past its end.

#include <string>
#include <vector>

namespace base {

std::string fillFormat(const std::string& format, const std::vector<std::string>& args);

}  // namespace base
