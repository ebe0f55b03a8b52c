#pragma once
// The temporary directory and its "webroot", from which the multimedia
// channel's loopback server offers managed-app files.

#include <filesystem>
#include <optional>
#include <string>

// Made (0755) when missing; none when it cannot be.
std::optional<std::filesystem::path> HttpServer_tempDirectory();
// Told each time the webroot is asked for and there; the loopback server
// installs it to list the folder (null removes it).
using HttpServer_WebrootListener = void (*)();
void HttpServer_setWebrootListener(HttpServer_WebrootListener listener);
// "webroot" inside it, made when missing and told to the listener; none when
// it cannot be made or a file holds its name.
std::optional<std::filesystem::path> HttpServer_createWebroot();
// The webroot, with component appended when one is given.
std::optional<std::filesystem::path> HttpServer_webrootPath(const std::optional<std::string>& component);

// Whether the text begins with "file://" (letter case ignored).
bool HttpServer_isFileUrl(const std::string& url);
// The file such a URL names (percent escapes decoded, links resolved) when it
// lies inside the temporary directory, the webroot included: the only files
// a host may have the client open. None for any other path.
std::optional<std::filesystem::path> HttpServer_ownFileOfUrl(const std::string& url);
