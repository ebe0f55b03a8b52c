#pragma once
// What the loopback web server posts for each GET or HEAD of a file: before
// the answer ("ZOXNot_BeginServerFileRequest") and when the connection has
// sent its last answer ("ZOXNot_EndServerFileRequest"). A copy of the record
// goes in the notification's user info under "object".

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* ZOXNot_BeginServerFileRequest = "ZOXNot_BeginServerFileRequest";
inline constexpr const char* ZOXNot_EndServerFileRequest = "ZOXNot_EndServerFileRequest";
inline constexpr const char* kZoxSdkHttpServerNotificationKey = "object";

// The serving server, as its notification's readers see it.
class ZoxSdkHttpServerInterface {
 public:
  virtual ~ZoxSdkHttpServerInterface() = default;
  // Stops and releases the server when it has no kept-alive connections;
  // otherwise it keeps running.
  virtual void connectionBasedShutdown() = 0;
};

// A copy shares the server and copies the texts.
struct ZoxSdkHttpServerNotification {
  std::shared_ptr<ZoxSdkHttpServerInterface> server;
  std::optional<std::string> requestMethod;
  // The server's own; absent for the multimedia server.
  std::optional<std::string> appId, appUrl;
  // The local path of the requested file: the document root joined with the
  // request path (not a URL).
  std::optional<std::string> fileUrl;
};
