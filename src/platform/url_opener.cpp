#include "platform/url_opener.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/main_loop.h"

extern char** environ;

namespace platform {

UrlOpener& UrlOpener::shared() {
  static UrlOpener opener;
  return opener;
}

std::string UrlOpener::schemeOf(const std::string& url) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string s;
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return {};
    s.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  return s;
}

void UrlOpener::registerScheme(const std::string& scheme, Handler handler, MainLoop* loop) {
  if (!handler) return;
  registerScheme(
      scheme, PageHandler([handler = std::move(handler)](const std::string& url, const std::string&) { return handler(url); }),
      loop);
}

void UrlOpener::registerScheme(const std::string& scheme, PageHandler handler, MainLoop* loop) {
  std::string key = schemeOf(scheme + ":");
  if (key.empty() || !handler) return;
  std::lock_guard l(mu_);
  handlers_[key] = {std::move(handler), loop};
}

void UrlOpener::unregisterScheme(const std::string& scheme) {
  std::lock_guard l(mu_);
  handlers_.erase(schemeOf(scheme + ":"));
}

void UrlOpener::registerHandOff(const std::string& scheme, const std::filesystem::path& program) {
  registerScheme(scheme, [this, program](const std::string& url) {
    std::string path = program.string();
    char* argv[] = {path.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = -1;
    // Our threads keep the termination signals blocked for the signal
    // thread; the program we start must not inherit that.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr, &none);
    // Nor our ignored SIGPIPE: a pipeline it runs must end as usual.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attr, &pipe);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    std::lock_guard l(mu_);
    handOffPids_.push_back(pid);
    return true;
  });
}

std::vector<int> UrlOpener::waitForHandOffs() {
  std::vector<int> pids;
  {
    std::lock_guard l(mu_);
    pids.swap(handOffPids_);
  }
  std::vector<int> statuses;
  for (int pid : pids) {
    int st = 0;
    int rc;
    while ((rc = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
      statuses.push_back(-1);
      continue;
    }
    statuses.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1);
  }
  return statuses;
}

std::vector<std::string> UrlOpener::registeredSchemes() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (auto& [scheme, entry] : handlers_) out.push_back(scheme);
  return out;
}

bool UrlOpener::canOpenURL(const std::string& url) const {
  std::string scheme = schemeOf(url);
  std::lock_guard l(mu_);
  return !scheme.empty() && handlers_.count(scheme) != 0;
}

bool UrlOpener::openURL(const std::string& url, const std::string& fromPage) {
  std::string scheme = schemeOf(url);
  Entry entry;
  std::function<void(const std::string&)> observer;
  bool found = false;
  {
    std::lock_guard l(mu_);
    auto it = scheme.empty() ? handlers_.end() : handlers_.find(scheme);
    if (it == handlers_.end()) {
      refused_.push_back(url);
      observer = refusedObserver_;
    } else {
      entry = it->second;
      found = true;
    }
  }
  if (!found) {
    if (observer) observer(url);
    return false;
  }
  if (entry.loop) {
    entry.loop->post([handler = entry.handler, url, fromPage] { handler(url, fromPage); });
    return true;
  }
  return entry.handler(url, fromPage);
}

void UrlOpener::setRefusedObserver(std::function<void(const std::string& url)> observer) {
  std::lock_guard l(mu_);
  refusedObserver_ = std::move(observer);
}

std::vector<std::string> UrlOpener::refusedURLs() const {
  std::lock_guard l(mu_);
  return refused_;
}

void UrlOpener::clearRefusedURLs() {
  std::lock_guard l(mu_);
  refused_.clear();
}

}  // namespace platform
