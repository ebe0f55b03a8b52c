#pragma once
// A request's body as a stream to read from, carried by the smart-card
// stack. The body is kept in a ring buffer between the pump, which writes,
// and the reader; read blocks until bytes, the end or a failure come.
// Redirects are followed (at most 16).

#include <condition_variable>
#include <cstdint>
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

class DivaInputStream : public platform::UrlProtocolClient,
                        public std::enable_shared_from_this<DivaInputStream> {
 public:
  static std::shared_ptr<DivaInputStream> open(const platform::UrlRequest& request);
  ~DivaInputStream() override;

  // Bytes read (at most n); 0 at the end of the body or after a failure
  // (error() tells which).
  size_t read(uint8_t* out, size_t n);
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
};
