/*
 * Asks the service's device page whether users must be wiped from this device, and reports the
 * wipes that were done. Both QZAPIConnection calls check their arguments on the caller's thread,
 * queue a task on one serial queue, and let exchange() block that queue until the reply is in. The
 * readers in namespace wipe then judge the body, and the result goes back through the main loop. A
 * block takes precedence over the delegate, which is held as a raw pointer and so must live until
 * the answer has been delivered.
 */
#include "documents/qz/qz_remote_wipe.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <openssl/crypto.h>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_utils.h"
#include "platform/main_loop.h"
#include "platform/serial_queue.h"
#include "platform/url_loading.h"

namespace qz {

using nlohmann::json;

// The action number and the external app id are not required: an entry lacking either still
// counts, while one lacking any of these five is dropped by jsonRepresentation().
bool QZUserLog::isValid() const { return timeStamp && fileID && fileName && userID && accountID; }

// Absent fields are left out rather than written as null, so this also works for an incomplete
// entry, as description() needs.
nlohmann::json QZUserLog::dictionaryRepresentation(bool encode) const {
  json d = json::object();
  if (fileID) d["fileid"] = *fileID;
  if (fileName) d["filename"] = encode ? urlEncoded(*fileName) : *fileName;
  if (timeStamp) d["timestamp"] = *timeStamp;
  d["action"] = userAction;
  if (accountID) d["accountid"] = *accountID;
  if (userID) d["userid"] = *userID;
  // The app id is reported for actions 0 and 1 only; for other actions it is dropped even when
  // set.
  if (externalAppBundleID && (userAction == 0 || userAction == 1))
    d["externalappid"] = encode ? urlEncoded(*externalAppBundleID) : *externalAppBundleID;
  d["additionalinfo"] = "";
  return d;
}

std::optional<std::string> QZUserLog::jsonRepresentation(bool encode) const {
  if (!isValid()) return std::nullopt;
  // The replace handler turns invalid UTF-8, which a file name may hold, into U+FFFD; the default
  // handler would throw.
  return dictionaryRepresentation(encode).dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace wipe {

namespace {

std::optional<json> parseBody(const std::vector<uint8_t>& body) {
  // With exceptions off, malformed or empty text gives a discarded value instead of a throw, and
  // that becomes nullopt.
  json j = json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool errorSet(const json& j) { return flagForKey(j, "error").value_or(false); }

}  // namespace

// Stricter than readSuccessReply(): the body must be an object, without an error flag, that has a
// "value". A "value" of JSON null is still returned as a result, since only a missing key counts
// as failure.
std::optional<nlohmann::json> readStatusReply(const std::vector<uint8_t>& body) {
  auto j = parseBody(body);
  if (!j || !j->is_object() || errorSet(*j)) return std::nullopt;
  auto it = j->find("value");
  if (it == j->end()) return std::nullopt;
  return *it;
}

bool readSuccessReply(const std::vector<uint8_t>& body) {
  auto j = parseBody(body);
  if (!j) return false;
  // Any well-formed JSON counts as acceptance unless it is an object with the error flag set; a
  // bare true or an array passes too.
  return !(j->is_object() && errorSet(*j));
}

// Lists the users whose wipe outcome is known, failed wipes included. One user "u1" wiped with
// success gives [{"id":"u1","success":"true"}]: the outcome is a string, not a JSON boolean, and
// the keys come out sorted. With nobody to list, the text is "[]".
std::string wipedexHeader(const std::vector<std::shared_ptr<QZUser>>& users) {
  json list = json::array();
  for (const auto& u : users) {
    // An unset userWipedFromThisDevice means no wipe outcome was recorded, which differs from
    // false, a wipe that did not succeed.
    if (!u || !u->userWipedFromThisDevice || QZUtils::isStringNullOrEmpty(u->userID)) continue;
    list.push_back({{"success", *u->userWipedFromThisDevice ? "true" : "false"}, {"id", *u->userID}});
  }
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace wipe

namespace {

void debugLine(const std::string& line) {
  if (QZAPIFramework::sharedFramework().shouldDebugToConsole) std::fprintf(stderr, "%s\n", line.c_str());
}

// Built on first use and shared by both calls, so wipe exchanges run one after another and their
// blocking waits never hold up the caller.
platform::SerialQueue& wipeQueue() {
  static platform::SerialQueue queue("QZRemoteWipe");
  return queue;
}

void onMain(std::function<void()> fn) { platform::MainLoop::main().post(std::move(fn)); }

// The explicit length 3 keeps the NUL in the search set; built from the literal alone, the string
// would end before it.
bool unsafe(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// One parameter: the value as the dictionary holds it and whether it is
// already encoded (the caller's extras are, as the service expects).
struct Param {
  std::string key, value;
  bool encoded = false;
};

// Replaces the value in place when the key exists, so keys stay unique and keep their first
// position. The encoded flag must change along with the value, or the query would encode it twice
// or not at all.
void put(std::vector<Param>& params, const std::string& key, const std::string& value, bool encoded) {
  for (auto& p : params)
    if (p.key == key) {
      p.value = value;
      p.encoded = encoded;
      return;
    }
  params.push_back({key, value, encoded});
}

struct Reply {
  bool ok = false;  // a response with a body and no transport error
  std::vector<uint8_t> body;
};

// Builds and sends the device-page request synchronously on the wipe queue.
// nullopt: the request could not be formed safely (nothing was sent).
std::optional<Reply> exchange(const char* op, const std::string& deviceID, const std::optional<std::string>& logs,
                              const std::optional<std::string>& wipedex, const QZParameters& extras) {
  std::vector<Param> params;
  put(params, "timestamp", std::to_string(QZUtils::getNowUnixTime()), false);
  put(params, "fmt", "json", false);
  put(params, "op", op, false);
  put(params, "deviceid", deviceID, false);
  if (logs) put(params, "logs", *logs, false);
  // Extras go in last and therefore win: an extra named "fmt" replaces "json" but keeps its place
  // as the second parameter.
  for (const auto& [k, v] : extras.pairs()) put(params, k, urlEncoded(v), true);

  // The setting picks where parameters travel: 0 puts them in headers only, 1 in both headers and
  // query, 2 in the query only.
  const int setting = QZAPIFramework::sharedFramework().parameterLocationSetting;
  platform::UrlRequest req;
  req.url = "https://g." + QZAPIConnection::getControlPlane() + kPathDevice;
  req.method = "GET";
  req.timeoutMs = 120000;
  req.handleCookies = false;
  if (setting == 1 || setting == 2) {
    std::string query;
    for (const auto& p : params) {
      query += query.empty() ? "?" : "&";
      // Every value is encoded exactly once.
      query += urlEncoded(p.key) + "=" + (p.encoded ? p.value : urlEncoded(p.value));
    }
    req.url += query;
  }
  debugLine(std::string(std::string(op) == "wipecheck" ? "WIPE_CHECK_URL: " : "WIPE_SUCCESS_URL: ") + req.url);
  // A wipe order must be neither missed nor repeated: nothing may answer from a cache.
  platform::setHeader(req.headers, "Cache-Control", "no-cache");
  platform::setHeader(req.headers, "Pragma", "no-cache");
  if (setting == 0 || setting == 1) {
    for (const auto& p : params) {
      // A CR, LF or NUL would add header fields of its own.
      if (p.key.empty() || unsafe(p.key) || unsafe(p.value)) return std::nullopt;
      platform::setHeader(req.headers, p.key, p.value);
    }
  }
  // The wipe outcome goes as a header whatever the parameter setting is; only the success report
  // passes one.
  if (wipedex) {
    if (unsafe(*wipedex)) return std::nullopt;
    platform::setHeader(req.headers, "wipedex", *wipedex);
  }

  platform::UrlSessionConfiguration config;
  config.extraCaFiles = QZAPIFramework::sharedFramework().extraCaFiles;
  // These locals are declared outside the inner block because the completion handler writes to
  // them by reference; they must outlive the session.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Reply reply;
  {
    // The queue's thread lives until exit, past OpenSSL's own clean-up: it
    // drops what OpenSSL keeps for it after every exchange.
    struct ThreadStateRelease {
      // Declared before the session, so it is destroyed after it, once the session's own use of
      // OpenSSL on this thread has ended.
      ~ThreadStateRelease() { OPENSSL_thread_stop(); }
    } release;
    platform::UrlSession session(config, nullptr);
    auto task = session.dataTask(req, [&](const platform::UrlResponse& response, const std::vector<uint8_t>& body,
                                          const std::optional<base::Error>& error) {
      // The flag is set and the signal given under the lock, so the waiter cannot miss the wake-up
      // between testing done and going to sleep.
      std::lock_guard<std::mutex> lock(mu);
      // Any nonzero status passes, HTTP errors included, as long as there is a body; the JSON
      // readers decide what the body means.
      reply.ok = !error && response.statusCode != 0 && !body.empty();
      reply.body = body;
      done = true;
      cv.notify_all();
    });
    task->resume();
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers a handler that ran before this wait began as well as spurious wake-ups.
    // There is no time limit here: the end comes from the handler, which the request timeout of
    // 120 seconds also has to reach.
    cv.wait(lock, [&] { return done; });
  }
  return reply;
}

}  // namespace

void QZAPIConnection::getRemoteWipeStatus(WipeStatusBlock complete, WipeBlock failure, QZRemoteWipeDelegate* delegate,
                                          const std::optional<std::string>& deviceID,
                                          const std::optional<std::string>& deviceName,
                                          const QZParameters& extraParams) {
  auto fail = [failure, delegate] {
    onMain([failure, delegate] {
      if (failure) failure();
      else if (delegate) delegate->QZRemoteWipeStatusCheckFailed();
    });
  };
  // A status check is worth sending only if both outcomes can be heard: by a delegate, or by both
  // blocks together. With just a complete block nothing is sent, and fail() has nobody to tell.
  bool answerable = delegate || (complete && failure);
  if (!answerable || QZUtils::isStringNullOrEmpty(deviceID) || QZUtils::isStringNullOrEmpty(deviceName)) {
    fail();
    return;
  }
  // Everything is captured by value because the call returns before the task runs; the references
  // it was given may be gone by then.
  wipeQueue().async([complete, delegate, fail, id = *deviceID, extraParams] {
    auto reply = exchange("wipecheck", id, std::nullopt, std::nullopt, extraParams);
    if (!reply || !reply->ok) return fail();
    debugLine("remote wipe response: " + std::string(reply->body.begin(), reply->body.end()));
    auto users = wipe::readStatusReply(reply->body);
    if (!users) return fail();
    onMain([complete, delegate, users = std::move(*users)] {
      if (complete) complete(users);
      else if (delegate) delegate->QZRemoteWipeStatusCheckFinishedWithUsersToWipe(users);
    });
  });
}

void QZAPIConnection::sendRemoteWipeSuccess(WipeBlock complete, WipeBlock failure, QZRemoteWipeDelegate* delegate,
                                            const std::optional<std::string>& deviceID,
                                            const std::optional<std::vector<std::shared_ptr<QZUser>>>& usersWiped,
                                            const std::optional<std::vector<std::shared_ptr<QZUserLog>>>& userLogs,
                                            const QZParameters& extraParams) {
  auto fail = [failure, delegate] {
    onMain([failure, delegate] {
      if (failure) failure();
      else if (delegate) delegate->QZRemoteWipeSuccessFailedReceipt();
    });
  };
  // An empty list of users is accepted, unlike a missing one, and is reported as "[]". No listener
  // is required either: the report is sent even if nobody hears the outcome.
  if (!deviceID || !usersWiped) {
    fail();
    return;
  }
  std::optional<std::string> logs;
  if (userLogs) {
    std::string joined;
    // Null and invalid entries are skipped one by one, so a bad entry does not cost the others.
    // Three logs of which the second is invalid give "[first,third]"; if none is left, the "logs"
    // parameter is omitted entirely.
    for (const auto& l : *userLogs) {
      if (!l) continue;
      auto text = l->jsonRepresentation(true);
      if (!text) continue;
      if (!joined.empty()) joined += ",";
      joined += *text;
    }
    if (!joined.empty()) logs = "[" + joined + "]";
  }
  // Built before queueing, so the report holds the users' state at the time of the call, not at
  // the time of sending.
  std::string wipedex = wipe::wipedexHeader(*usersWiped);
  wipeQueue().async([complete, delegate, fail, id = *deviceID, logs, wipedex, extraParams] {
    auto reply = exchange("wipedone", id, logs, wipedex, extraParams);
    if (!reply || !reply->ok) return fail();
    debugLine("sendRemoteWipeSuccess response: " + std::string(reply->body.begin(), reply->body.end()));
    if (!wipe::readSuccessReply(reply->body)) return fail();
    onMain([complete, delegate] {
      if (complete) complete();
      else if (delegate) delegate->QZRemoteWipeSuccessReceived();
    });
  });
}

}  // namespace qz
