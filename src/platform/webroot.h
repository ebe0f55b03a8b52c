#pragma once
// The temporary directory and its "webroot", from which the loopback server
// offers managed-app files.

#include <filesystem>
#include <optional>
#include <string>

// Made (0755) when missing; none when it cannot be.
std::optional<std::filesystem::path> HttpServer_tempDirectory();
// "webroot" inside it, made when missing and listed with the multimedia
// server; none when it cannot be made or a file holds its name.
std::optional<std::filesystem::path> HttpServer_createWebroot();
// The webroot, with component appended when one is given.
std::optional<std::filesystem::path> HttpServer_webrootPath(const std::optional<std::string>& component);
