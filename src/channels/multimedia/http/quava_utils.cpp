/*
 * Publishes a single transport stream as a small HLS playlist on the loopback server, and clears
 * such files away by name prefix. playListWithTs starts the server thread, writes the playlist
 * into a fresh directory, waits for the server to run, and lists the directory before it returns
 * the URL, so the address is admitted from the moment the caller has it. The server is the
 * process-wide shared one.
 */
#include "channels/multimedia/http/quava_utils.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "base/ascii.h"
#include "channels/multimedia/http/http_quava_server.h"
#include "channels/multimedia/quava_log.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

void QuavaUtils::startHttpQuavaServer() { HTTPQuavaServer::sharedHTTPQuavaServer()->startThreadOnce(); }

// The target duration is the whole part of duration + 1, so it is above the entry's own length:
// 9.6 gives 10 with an entry of 9.60000, and 10.0 gives 11.
std::string QuavaOneEntryPlaylist(const std::string& tsUrl, double duration) {
  char extinf[64];
  std::snprintf(extinf, sizeof extinf, "%.5f", duration);
  return "#EXTM3U\n#EXT-X-TARGETDURATION:" + std::to_string(int64_t(duration + 1.0)) +
         "\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:" + extinf + "\n" + tsUrl + "\n#EXT-X-ENDLIST\n";
}

std::optional<std::string> QuavaUtils::playListWithTs(const std::string& tsUrl, double targetDuration,
                                                      int32_t majorContext, int32_t mediaIndex) {
  QuavaTraceDetail("%s enter ts=%s", __func__, tsUrl.c_str());
  startHttpQuavaServer();
  fs::path tmp = platform::HostPaths::temporary();
  std::error_code ec;
  fs::create_directories(tmp, ec);
  char name[64];
  std::snprintf(name, sizeof name, "quava_%d_%d_XXXXXX", majorContext, mediaIndex);
  std::string templ = (tmp / name).string();
  // mkdtemp overwrites the six X in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return std::nullopt;
  fs::path dir(buffer.data());
  std::snprintf(name, sizeof name, "%d_.m3u8", majorContext);
  {
    std::ofstream out(dir / name, std::ios::binary);
    if (!out) return std::nullopt;
    out << QuavaOneEntryPlaylist(tsUrl, targetDuration);
    if (!out) return std::nullopt;
  }
  HTTPQuavaServer* server = HTTPQuavaServer::sharedHTTPQuavaServer();
  // Up to 20 sleeps of at least 1 ms. A failed bind leaves state 1, so the wait runs out and the
  // caller gets none.
  for (int i = 0; i < 20 && server->state() != HTTPQuavaServer::kRunning; ++i) {
    if (QuavaLogLevel(0) > 5) QuavaTraceVerbose("i=%d, http server state=%d", i, server->state());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (server->state() != HTTPQuavaServer::kRunning) {
    QuavaTrace("%s error: httpQuavaServer did not start.", __func__);
    return std::nullopt;
  }
  std::string dirName = dir.filename().string();
  std::string url = "http://localhost:" + std::to_string(server->port()) + "/" + dirName + "/" + name;
  server->addToWhiteList(dirName);
  QuavaTraceDetail("%s exit url=%s port=%u", __func__, url.c_str(), unsigned(server->port()));
  return url;
}

void QuavaUtils::removeQuavaFileStartString(const std::string& prefix) {
  fs::path tmp = platform::HostPaths::temporary();
  std::error_code ec;
  fs::directory_iterator it(tmp, ec), end;
  if (ec) {
    QuavaTrace("%s listing %s failed: %s", __func__, tmp.c_str(), ec.message().c_str());
    return;
  }
  // Collected first, so that nothing is removed while the directory is still being walked. An
  // empty prefix matches every entry.
  std::vector<fs::path> matches;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string leaf = it->path().filename().string();
    if (leaf.size() >= prefix.size() && base::equalsIgnoringCase(std::string_view(leaf).substr(0, prefix.size()), prefix))
      matches.push_back(it->path());
  }
  for (auto& p : matches) {
    // A failed removal is logged and does not keep the others from being tried.
    std::error_code rc;
    fs::remove_all(p, rc);
    if (rc) QuavaTrace("%s removing %s failed: %s", __func__, p.c_str(), rc.message().c_str());
  }
}
