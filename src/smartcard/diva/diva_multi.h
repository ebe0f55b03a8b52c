#pragma once
// One curl multi handle for every exchange of the smart-card stack, pumped
// by the thread "divaDispatchQ". Requests are handed over through a queue and
// a wake pipe, so the pump sleeps in curl_multi_poll until the network or a
// caller has work. Cookies go through the process's shared cookie store (its
// share handle). Each TLS context gets the request's card identity and the
// server check of ServerCertVerifier.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "smartcard/diva/diva_request_attributes.h"

typedef void CURL;

// One exchange on the pump. Its callbacks run on "divaDispatchQ".
struct DivaTransfer {
  CURL* easy = nullptr;  // configured by the caller; the pump adds it and cleans it up
  DivaRequestAttributes attributes;
  // status is a DivaStatus; curlCode the libcurl result (0 with a DIVA status).
  std::function<void(int status, int curlCode)> onDone;
  // Called after each of the pump's rounds over the network while the
  // transfer runs (e.g. to hand on what the round brought at once).
  std::function<void()> afterRound;
  // What the handle's callbacks point to, kept while the handle lives.
  std::shared_ptr<void> keep;
  ~DivaTransfer();
};

class DivaMulti {
 public:
  static DivaMulti& sharedInstance();
  DivaMulti();
  ~DivaMulti();
  DivaMulti(const DivaMulti&) = delete;
  DivaMulti& operator=(const DivaMulti&) = delete;

  // Installs the stack's options on the transfer's handle (TLS context,
  // cookies) and starts it; the id cancels it.
  uint64_t add(std::shared_ptr<DivaTransfer> transfer);
  // Ends the transfer with DIVA_REQUEST_CANCELLED (unless it ended already).
  void cancel(uint64_t id);
  // Ends every transfer in flight with DIVA_REQUEST_CANCELLED, closes the
  // connections kept open, and waits,
  // at most waitMs, until the pump did so. False when the pump did not
  // answer in time.
  bool reset(uint32_t waitMs = 5000);
  // Asks the pump to run the task (e.g. to unpause a handle).
  void post(std::function<void()> task);
  // The card log-on a request without an identity waits for (queued, so it
  // takes effect in order with the requests); null turns it off. It runs on
  // the pump, which with every transfer waits until it returns; the identity
  // it gives (none when the log-on failed) serves the requests after it
  // until a reset, so only the first request asks.
  using AutoLogOn = std::function<DivaRequestAttributes()>;
  void setAutoLogOn(AutoLogOn logOn);
  size_t inFlight() const;
  bool onPumpThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();
  void wake();
  void finish(uint64_t id, int status, int curlCode);
  void endAll();

  void* multi_ = nullptr;
  int wakePipe_[2] = {-1, -1};
  std::atomic<bool> wakePending_{false};  // a byte is in the pipe and the pump not yet past it
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // under mu_
  bool stopping_ = false;                    // under mu_
  bool sleeping_ = false;                    // under mu_: the pump is in (or about to enter) its poll
  uint64_t resetsDone_ = 0;                  // under mu_
  // Pump thread only.
  AutoLogOn autoLogOn_;
  DivaRequestAttributes autoIdentity_;
  std::map<uint64_t, std::shared_ptr<DivaTransfer>> running_;
  std::map<CURL*, uint64_t> byHandle_;
  uint64_t nextId_ = 1;  // under mu_
  std::thread thread_;
};
