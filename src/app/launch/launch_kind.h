#pragma once
// How a catalogue item is handed over when a person launches it, tried in
// this order: an app-store link, a SaaS application (a single-sign-on and a
// content address), a web application (a content address), else a
// published application or desktop for the session engine.

#include <optional>
#include <string>

class MorvathAppResource;

enum class LaunchKind { AppStore, SaaS, Web, Remote };

// None (a folder) is a published item.
LaunchKind launchKindOf(const MorvathAppResource* resource);

// Hands an app-store link to the system when it is an http or https
// address; any other scheme is refused and logged, as a server's link could
// otherwise steer this application or another one. YES when it was handed.
bool openAppStoreURL(const std::optional<std::string>& url);
