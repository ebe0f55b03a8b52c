#pragma once
// The host's side of a plug-in channel ("plugin-echo"): finds the client's
// plug-in record DADAZ in its init response, sends a line on that channel,
// prints the answer ("plugin-echo: TEXT") and terminates.

#include <string>

#include "testhost_lib.h"

namespace testhost::plugin {

inline constexpr char kLine[] = "hello from the host";
// After accept(); echo (when given) gets the plug-in's answer.
bool PlayPluginEcho(TestHost& host, const HostOptions& options, std::string* echo = nullptr);

}  // namespace testhost::plugin
