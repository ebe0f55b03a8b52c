#pragma once
// Opening URLs. The process registers the schemes it handles (its own launch
// scheme, single sign-on replies); such URLs go to the scheme's handler. There
// is no system browser or other app here: every other URL is recorded, so
// tests can see what would have been opened, and refused.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class MainLoop;

class UrlOpener {
 public:
  // Answers whether the URL was taken.
  using Handler = std::function<bool(const std::string& url)>;
  // The same, told the address of the web page that asked for the URL
  // (empty when another app or the program itself opened it).
  using PageHandler = std::function<bool(const std::string& url, const std::string& fromPage)>;

  static UrlOpener& shared();

  // Scheme names compare case-insensitively. With a loop, the handler runs
  // there later and openURL answers true at once.
  void registerScheme(const std::string& scheme, Handler handler, MainLoop* loop = nullptr);
  void registerScheme(const std::string& scheme, PageHandler handler, MainLoop* loop = nullptr);
  void unregisterScheme(const std::string& scheme);
  // Hands the scheme's URLs to another program (an extension's way to its
  // application): each open starts `program` with the URL as its only
  // argument, through posix_spawn (no shell), and answers whether it started.
  void registerHandOff(const std::string& scheme, const std::filesystem::path& program);
  // Waits for the programs the hand-offs started and answers their exit
  // statuses in the order they started (128 + N for a signal N).
  std::vector<int> waitForHandOffs();

  // The schemes with a handler, in lower case and order (the bundle's URL
  // types, here).
  std::vector<std::string> registeredSchemes() const;

  bool canOpenURL(const std::string& url) const;
  // fromPage: the address of the web page whose link or script asked for
  // the URL, so that a question the URL raises can name that page's host.
  bool openURL(const std::string& url, const std::string& fromPage = {});

  // Told each URL refused as it is refused (outside the lock): the command
  // line's run reports what would have left for another program.
  void setRefusedObserver(std::function<void(const std::string& url)> observer);
  // URLs refused because no handler takes their scheme, oldest first.
  std::vector<std::string> refusedURLs() const;
  void clearRefusedURLs();

  // The scheme of a URL in lower case, empty when it has none.
  static std::string schemeOf(const std::string& url);

 private:
  struct Entry {
    PageHandler handler;
    MainLoop* loop;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> handlers_;
  std::vector<std::string> refused_;
  std::function<void(const std::string&)> refusedObserver_;
  std::vector<int> handOffPids_;
};

}  // namespace platform
