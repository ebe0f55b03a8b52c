#pragma once
// A request's body as a stream to read from, carried by the smart-card
// stack. The body is kept in a ring buffer between the pump, which writes,
// and the reader; read blocks until bytes, the end or a failure come.
// Redirects are followed (at most 16).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/url_loading.h"

class DivaURLProtocol;

// The byte ring: appends and takes in O(bytes), growing by doubling.
class DivaRingBuffer {
 public:
  void append(const uint8_t* data, size_t n);
  size_t take(uint8_t* out, size_t n);
  size_t size() const { return size_; }

 private:
  void grow(size_t need);
  std::vector<uint8_t> buf_;
  size_t head_ = 0, size_ = 0;
};

namespace platform {
class MainLoop;
}

class DivaInputStream;

// Stream events, as bits of an event mask.
enum DivaStreamEvent : unsigned {
  kDivaStreamOpenCompleted = 1,
  kDivaStreamHasBytesAvailable = 2,
  kDivaStreamHasSpaceAvailable = 4,  // never raised: the stream is for reading
  kDivaStreamErrorOccurred = 8,
  kDivaStreamEndEncountered = 16,
};
const char* DivaStreamEventName(unsigned event);

// Stream status of the read-stream side.
enum DivaStreamStatus : int {
  kDivaStreamNotOpen = 0,
  kDivaStreamOpening = 1,
  kDivaStreamOpen = 2,
  kDivaStreamAtEnd = 5,
  kDivaStreamClosed = 6,
  kDivaStreamError = 7,
};

class DivaStreamDelegate {
 public:
  virtual ~DivaStreamDelegate() = default;
  virtual void streamHandleEvent(DivaInputStream& stream, unsigned event) = 0;
};

class DivaInputStream : public platform::UrlProtocolClient,
                        public std::enable_shared_from_this<DivaInputStream> {
 public:
  // Started at once; read() waits for bytes. Redirects are followed.
  static std::shared_ptr<DivaInputStream> open(const platform::UrlRequest& request);
  // A read stream for the request, started by open(): read() never waits,
  // the caller learns of bytes, the end and a failure from events delivered
  // on the main loop it scheduled the stream on. A redirect is not followed:
  // its response is the stream's.
  static std::shared_ptr<DivaInputStream> newHttpReadStream(const platform::UrlRequest& request);
  ~DivaInputStream() override;

  // Bytes read (at most n); 0 at the end of the body or after a failure
  // (error() tells which), and for a read stream when nothing is buffered.
  size_t read(uint8_t* out, size_t n);

  // --- The read stream's side.
  void open();
  int streamStatus() const;
  std::optional<base::Error> streamError() const { return error(); }
  bool hasBytesAvailable() const;
  // The response head as received (none before it came).
  std::optional<platform::UrlResponse> responseHeader() const;
  // Events go to the loop the stream is scheduled on (one at a time); with
  // none, raised events are dropped.
  void scheduleInRunLoop(platform::MainLoop& loop);
  void removeFromRunLoop(platform::MainLoop& loop);
  // The delegate (held weakly) gets every event; without one, the callback
  // gets those of its mask, with info. A null callback clears the mask.
  using ClientCallback = std::function<void(DivaInputStream& stream, unsigned event, void* info)>;
  bool setClient(unsigned eventMask, ClientCallback callback, void* info);
  void setDelegate(std::weak_ptr<DivaStreamDelegate> delegate);
  // Waits for the response's head; none after a failure before it.
  std::optional<platform::UrlResponse> response();
  std::optional<base::Error> error() const;
  void close();

  // UrlProtocolClient, called from the pump.
  void wasRedirected(const platform::UrlRequest& newRequest, const platform::UrlResponse& response) override;
  void didReceiveResponse(const platform::UrlResponse& response) override;
  void didLoadData(const std::vector<uint8_t>& data) override;
  void didFinish() override;
  void didFail(const base::Error& error) override;

 private:
  DivaInputStream() = default;
  void start(const platform::UrlRequest& request);
  void raise(unsigned event);                // under mu_
  unsigned nextEvent();                      // under mu_
  void deliver(std::shared_ptr<DivaInputStream> self);
  void postDelivery();                       // under mu_
  void append(const uint8_t* data, size_t n, bool wake);
  void wakeReader();
  static constexpr size_t kWakeBytes = 256 * 1024;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  DivaRingBuffer ring_;
  std::optional<platform::UrlResponse> response_;
  std::optional<base::Error> error_;
  bool ended_ = false;
  int readersWaiting_ = 0;  // under mu_: reads asleep until bytes come
  int redirects_ = 0;
  std::shared_ptr<DivaURLProtocol> loader_;
  // The read stream's side, under mu_.
  bool evented_ = false;
  std::optional<platform::UrlRequest> pending_;  // until open()
  int status_ = kDivaStreamNotOpen;
  platform::MainLoop* loop_ = nullptr;
  unsigned eventsToDeliver_ = 0, eventMask_ = 0;
  ClientCallback callback_;
  void* info_ = nullptr;
  std::weak_ptr<DivaStreamDelegate> delegate_;
  bool hasDelegate_ = false;
};
