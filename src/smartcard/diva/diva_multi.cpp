#include "smartcard/diva/diva_multi.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>

#include "platform/curl_global.h"
#include "platform/thread.h"
#include "platform/url_loading.h"
#include "smartcard/diva/diva_errors.h"
#include "smartcard/diva/diva_log.h"
#include "smartcard/diva/server_cert_verifier.h"

namespace {

CURLcode sslContext(CURL*, void* sslCtx, void* user) {
  auto* t = static_cast<DivaTransfer*>(user);
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  ServerCertVerifier::sharedInstance().attachToSslCtx(ctx);
  if (!t->attributes.hasIdentity()) return CURLE_OK;  // the server may ask; nothing is sent
  if (SSL_CTX_use_certificate(ctx, t->attributes.certificate->rawPtr()) != 1) {
    DIVA_LOG(kDivaLogError, "sslContext", "the card's certificate was not taken");
    return CURLE_SSL_CERTPROBLEM;
  }
  if (SSL_CTX_use_PrivateKey(ctx, t->attributes.privateKey->rawPtr()) != 1) {
    DIVA_LOG(kDivaLogError, "sslContext", "the card's key was not taken");
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

}  // namespace

DivaTransfer::~DivaTransfer() {
  if (easy) curl_easy_cleanup(easy);
}

DivaMulti& DivaMulti::sharedInstance() {
  static DivaMulti* shared = new DivaMulti();  // lives for the process: its thread serves every session
  return *shared;
}

DivaMulti::DivaMulti() {
  platform::curlGlobalReady();
  multi_ = curl_multi_init();
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
  thread_ = std::thread([this] {
    platform::setCurrentThreadName("divaDispatchQ");
    run();
  });
}

DivaMulti::~DivaMulti() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  running_.clear();
  byHandle_.clear();
  curl_multi_cleanup(multi_);
  for (int fd : wakePipe_)
    if (fd >= 0) close(fd);
}

void DivaMulti::wake() {
  if (wakePipe_[1] < 0) return;
  // One byte wakes the pump for every task posted before it takes them.
  if (wakePending_.exchange(true)) return;
  char c = 1;
  // A full pipe already wakes the pump.
  [[maybe_unused]] ssize_t n = write(wakePipe_[1], &c, 1);
}

void DivaMulti::post(std::function<void()> task) {
  bool asleep;
  {
    std::lock_guard lk(mu_);
    tasks_.push_back(std::move(task));
    asleep = sleeping_;
  }
  // A pump in its round looks at the tasks before it sleeps: only a
  // sleeping one needs the byte (a write, a poll and a read fewer per request).
  if (asleep) wake();
}

uint64_t DivaMulti::add(std::shared_ptr<DivaTransfer> transfer) {
  CURL* e = transfer->easy;
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &sslContext);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, transfer.get());
  // The server's chain is judged by ServerCertVerifier alone (its callback
  // replaces OpenSSL's check, against the trust store it read once): the
  // bundle curl would load into every new context goes unread, and loading
  // it cost more than the handshake. Peer and host checks stay on.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  // Each transfer's context carries its own identity: no connection is
  // reused across identities, and no TLS session is resumed without the card.
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(e, CURLOPT_SHARE, platform::CookieStore::shared()->shareHandle());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    id = nextId_++;
  }
  post([this, id, transfer] {
    if (autoLogOn_ && !transfer->attributes.hasIdentity()) {
      if (!autoIdentity_.hasIdentity()) {
        DIVA_LOG(kDivaLogDetail, "-[DivaMulti addRequest:]", "Call doSmartCardAutoLogon.");
        autoIdentity_ = autoLogOn_();
      }
      transfer->attributes = autoIdentity_;
    }
    CURLMcode rc = curl_multi_add_handle(multi_, transfer->easy);
    if (rc != CURLM_OK) {
      if (transfer->onDone) transfer->onDone(DIVA_ERROR_SSL_CONNECT_FAILURE, CURLE_FAILED_INIT);
      return;
    }
    running_[id] = transfer;
    byHandle_[transfer->easy] = id;
  });
  return id;
}

void DivaMulti::finish(uint64_t id, int status, int curlCode) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  auto t = it->second;
  running_.erase(it);
  byHandle_.erase(t->easy);
  curl_multi_remove_handle(multi_, t->easy);
  if (t->onDone) {
    auto done = std::move(t->onDone);
    t->onDone = nullptr;
    done(status, curlCode);
  }
}

void DivaMulti::cancel(uint64_t id) {
  post([this, id] { finish(id, DIVA_REQUEST_CANCELLED, 0); });
}

void DivaMulti::endAll() {
  while (!running_.empty()) finish(running_.begin()->first, DIVA_REQUEST_CANCELLED, 0);
  // A card logged off or taken out: the next request asks again.
  autoIdentity_ = {};
  // The connections kept open carry the identity they were made with: a
  // new multi handle makes the next exchange shake hands again.
  curl_multi_cleanup(multi_);
  multi_ = curl_multi_init();
}

void DivaMulti::setAutoLogOn(AutoLogOn logOn) {
  post([this, logOn = std::move(logOn)] {
    autoLogOn_ = logOn;
    autoIdentity_ = {};
  });
}

bool DivaMulti::reset(uint32_t waitMs) {
  if (onPumpThread()) {
    endAll();
    return true;
  }
  uint64_t target;
  {
    std::lock_guard lk(mu_);
    target = resetsDone_ + 1;
  }
  post([this] {
    endAll();
    std::lock_guard lk(mu_);
    ++resetsDone_;
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  bool done = cv_.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return resetsDone_ >= target; });
  if (!done) DIVA_LOG(kDivaLogError, "-[DivaMulti reset]", "the pump did not answer within %u ms", waitMs);
  return done;
}

size_t DivaMulti::inFlight() const {
  // Read from the pump when called elsewhere.
  if (onPumpThread()) return running_.size();
  size_t n = 0;
  std::mutex m;
  std::condition_variable c;
  bool got = false;
  const_cast<DivaMulti*>(this)->post([&] {
    std::lock_guard lk(m);
    n = running_.size();
    got = true;
    c.notify_all();
  });
  std::unique_lock lk(m);
  c.wait(lk, [&] { return got; });
  return n;
}

void DivaMulti::run() {
  for (;;) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lk(mu_);
      if (stopping_) break;
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();

    int still = 0;
    curl_multi_perform(multi_, &still);
    int queued = 0, ended = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = byHandle_.find(m->easy_handle);
      if (it == byHandle_.end()) continue;
      CURLcode code = m->data.result;
      finish(it->second, code == CURLE_OK ? DIVA_OK : DIVA_ERROR_SSL_CONNECT_FAILURE, code);
      ++ended;
    }
    for (auto& [id, t] : running_)
      if (t->afterRound) t->afterRound();

    {
      std::lock_guard lk(mu_);
      if (stopping_) break;
      // A removed handle frees a connection that waiting transfers take on
      // the next perform; sleeping first stalled them until the poll's end.
      if (!tasks_.empty() || ended) continue;
      sleeping_ = true;
    }
    curl_waitfd extra{};
    extra.fd = wakePipe_[0];
    extra.events = CURL_WAIT_POLLIN;
    int fds = 0;
    curl_multi_poll(multi_, wakePipe_[0] >= 0 ? &extra : nullptr, wakePipe_[0] >= 0 ? 1 : 0, 1000, &fds);
    {
      std::lock_guard lk(mu_);
      sleeping_ = false;
    }
    if (extra.revents) {
      // Cleared before the tasks are next taken: a later post writes again.
      wakePending_ = false;
      char buf[256];
      while (read(wakePipe_[0], buf, sizeof buf) > 0) {
      }
    }
  }
  while (!running_.empty()) finish(running_.begin()->first, DIVA_REQUEST_CANCELLED, 0);
}
