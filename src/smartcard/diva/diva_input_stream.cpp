#include "smartcard/diva/diva_input_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/main_loop.h"
#include "smartcard/diva/diva_url_protocol.h"

void DivaRingBuffer::grow(size_t need) {
  size_t cap = std::max<size_t>(buf_.size() ? buf_.size() : 64 * 1024, 1);
  while (cap < need) cap *= 2;
  std::vector<uint8_t> next(cap);
  size_t first = std::min(size_, buf_.size() - head_);
  if (size_) {
    std::memcpy(next.data(), buf_.data() + head_, first);
    std::memcpy(next.data() + first, buf_.data(), size_ - first);
  }
  buf_.swap(next);
  head_ = 0;
}

void DivaRingBuffer::append(const uint8_t* data, size_t n) {
  if (size_ + n > buf_.size()) grow(size_ + n);
  size_t tail = (head_ + size_) % buf_.size();
  size_t first = std::min(n, buf_.size() - tail);
  std::memcpy(buf_.data() + tail, data, first);
  std::memcpy(buf_.data(), data + first, n - first);
  size_ += n;
}

size_t DivaRingBuffer::take(uint8_t* out, size_t n) {
  n = std::min(n, size_);
  if (!n) return 0;
  size_t first = std::min(n, buf_.size() - head_);
  std::memcpy(out, buf_.data() + head_, first);
  std::memcpy(out + first, buf_.data(), n - first);
  head_ = (head_ + n) % buf_.size();
  size_ -= n;
  return n;
}

namespace {

// The loader's client: it holds the stream weakly, so a stream its reader
// dropped ends (and stops its loader) although the loader still runs.
class WeakClient : public platform::UrlProtocolClient {
 public:
  explicit WeakClient(std::weak_ptr<DivaInputStream> s) : s_(std::move(s)) {}
  void wasRedirected(const platform::UrlRequest& r, const platform::UrlResponse& resp) override {
    if (auto s = s_.lock()) s->wasRedirected(r, resp);
  }
  void didReceiveResponse(const platform::UrlResponse& resp) override {
    if (auto s = s_.lock()) s->didReceiveResponse(resp);
  }
  void didLoadData(const std::vector<uint8_t>& d) override {
    if (auto s = s_.lock()) s->didLoadData(d);
  }
  void didFinish() override {
    if (auto s = s_.lock()) s->didFinish();
  }
  void didFail(const base::Error& e) override {
    if (auto s = s_.lock()) s->didFail(e);
  }

 private:
  std::weak_ptr<DivaInputStream> s_;
};

}  // namespace

const char* DivaStreamEventName(unsigned event) {
  switch (event) {
    case kDivaStreamOpenCompleted: return "NSStreamEventOpenCompleted";
    case kDivaStreamHasBytesAvailable: return "NSStreamEventHasBytesAvailable";
    case kDivaStreamHasSpaceAvailable: return "NSStreamEventHasSpaceAvailable";
    case kDivaStreamErrorOccurred: return "NSStreamEventErrorOccurred";
    case kDivaStreamEndEncountered: return "NSStreamEventEndEncountered";
    default: return "unknown";
  }
}

std::shared_ptr<DivaInputStream> DivaInputStream::open(const platform::UrlRequest& request) {
  std::shared_ptr<DivaInputStream> s(new DivaInputStream());
  s->start(request);
  return s;
}

std::shared_ptr<DivaInputStream> DivaInputStream::newHttpReadStream(const platform::UrlRequest& request) {
  std::shared_ptr<DivaInputStream> s(new DivaInputStream());
  s->evented_ = true;
  s->pending_ = request;
  return s;
}

void DivaInputStream::open() {
  platform::UrlRequest request;
  {
    std::lock_guard lk(mu_);
    if (!pending_) return;
    request = std::move(*pending_);
    pending_.reset();
    // Told before the request goes to the pump, so that it comes before
    // whatever the request brings.
    status_ = kDivaStreamOpen;
    raise(kDivaStreamOpenCompleted);
  }
  start(request);
}

int DivaInputStream::streamStatus() const {
  std::lock_guard lk(mu_);
  return status_;
}

bool DivaInputStream::hasBytesAvailable() const {
  std::lock_guard lk(mu_);
  return ring_.size() > 0;
}

std::optional<platform::UrlResponse> DivaInputStream::responseHeader() const {
  std::lock_guard lk(mu_);
  return response_;
}

void DivaInputStream::scheduleInRunLoop(platform::MainLoop& loop) {
  std::lock_guard lk(mu_);
  loop_ = &loop;
}

void DivaInputStream::removeFromRunLoop(platform::MainLoop&) {
  std::lock_guard lk(mu_);
  loop_ = nullptr;
}

bool DivaInputStream::setClient(unsigned eventMask, ClientCallback callback, void* info) {
  std::lock_guard lk(mu_);
  eventMask_ = callback ? eventMask : 0;
  callback_ = std::move(callback);
  info_ = info;
  return true;
}

void DivaInputStream::setDelegate(std::weak_ptr<DivaStreamDelegate> delegate) {
  std::lock_guard lk(mu_);
  hasDelegate_ = !delegate.expired();
  delegate_ = std::move(delegate);
}

void DivaInputStream::raise(unsigned event) {
  if (!evented_) return;
  bool fresh = !(eventsToDeliver_ & event);
  eventsToDeliver_ |= event;
  if (!loop_) {
    // Raised while unscheduled: lost.
    eventsToDeliver_ = 0;
    return;
  }
  // One delivery is queued per event waiting; a repeat rides on it.
  if (fresh) postDelivery();
}

void DivaInputStream::postDelivery() {
  loop_->post([weak = weak_from_this()] {
    if (auto s = weak.lock()) s->deliver(s);
  });
}

unsigned DivaInputStream::nextEvent() {
  if (ring_.size() && (hasDelegate_ || (eventMask_ & kDivaStreamHasBytesAvailable)))
    eventsToDeliver_ |= kDivaStreamHasBytesAvailable;
  unsigned picked = 0;
  // The open was raised before anything the request brought, an error that
  // came before its delivery included: it is told first.
  if (eventsToDeliver_ & kDivaStreamOpenCompleted) picked = kDivaStreamOpenCompleted;
  else if (eventsToDeliver_ & kDivaStreamErrorOccurred) picked = kDivaStreamErrorOccurred;
  else if (error_) picked = 0;  // after an error nothing else is told
  else if (eventsToDeliver_ & kDivaStreamHasBytesAvailable) picked = kDivaStreamHasBytesAvailable;
  else if (eventsToDeliver_ & kDivaStreamEndEncountered) picked = kDivaStreamEndEncountered;
  eventsToDeliver_ &= ~picked;
  return picked;
}

void DivaInputStream::deliver(std::shared_ptr<DivaInputStream> self) {
  unsigned event;
  ClientCallback callback;
  void* info;
  std::shared_ptr<DivaStreamDelegate> delegate;
  bool interested;
  {
    std::lock_guard lk(mu_);
    event = nextEvent();
    if (!event) return;
    delegate = delegate_.lock();
    callback = callback_;
    info = info_;
    interested = (eventMask_ & event) != 0;
  }
  if (delegate) delegate->streamHandleEvent(*self, event);
  else if (callback && interested) callback(*self, event, info);
  if (event != kDivaStreamHasBytesAvailable) return;
  // After the caller's read: what is left, or the next event.
  std::lock_guard lk(mu_);
  if (loop_)
    loop_->addTimer(0, [weak = weak_from_this()] {
      if (auto s = weak.lock()) s->deliver(s);
    });
}

DivaInputStream::~DivaInputStream() { close(); }

void DivaInputStream::start(const platform::UrlRequest& request) {
  auto loader = std::make_shared<DivaURLProtocol>(request, std::make_shared<WeakClient>(weak_from_this()));
  // The body goes from curl's buffer into the ring: one copy, no vector per chunk.
  // A waiting reader is woken once per round of the pump, not per chunk.
  loader->setBodySink(
      [weak = weak_from_this()](const uint8_t* data, size_t n) {
        if (auto s = weak.lock()) s->append(data, n, false);
      },
      [weak = weak_from_this()] {
        if (auto s = weak.lock()) s->wakeReader();
      });
  std::shared_ptr<DivaURLProtocol> old;
  {
    std::lock_guard lk(mu_);
    old = std::move(loader_);
    loader_ = loader;
  }
  loader->startLoading();
}

void DivaInputStream::close() {
  std::shared_ptr<DivaURLProtocol> loader;
  {
    std::lock_guard lk(mu_);
    loader = std::move(loader_);
    ended_ = true;
    if (loader) status_ = kDivaStreamClosed;
    cv_.notify_all();
  }
  if (loader) loader->stopLoading();
}

size_t DivaInputStream::read(uint8_t* out, size_t n) {
  std::unique_lock lk(mu_);
  if (!ring_.size() && !ended_ && !evented_) {
    ++readersWaiting_;
    cv_.wait(lk, [&] { return ring_.size() || ended_; });
    --readersWaiting_;
  }
  return ring_.take(out, n);
}

std::optional<platform::UrlResponse> DivaInputStream::response() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return response_ || ended_; });
  return response_;
}

std::optional<base::Error> DivaInputStream::error() const {
  std::lock_guard lk(mu_);
  return error_;
}

void DivaInputStream::wasRedirected(const platform::UrlRequest& newRequest, const platform::UrlResponse& response) {
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    if (evented_) {
      // The read stream's caller follows a redirect itself, if at all.
      response_ = response;
      ended_ = true;
      status_ = kDivaStreamAtEnd;
      raise(kDivaStreamEndEncountered);
      cv_.notify_all();
      return;
    }
    if (++redirects_ > 16) {
      error_ = base::Error(platform::kUrlErrorDomain, platform::kUrlErrorTooManyRedirects, "Too many redirects");
      ended_ = true;
      cv_.notify_all();
      return;
    }
  }
  // A new loader for the new URL; the old one has finished.
  start(newRequest);
}

void DivaInputStream::didReceiveResponse(const platform::UrlResponse& response) {
  std::lock_guard lk(mu_);
  response_ = response;
  cv_.notify_all();
}

void DivaInputStream::didLoadData(const std::vector<uint8_t>& data) { append(data.data(), data.size(), true); }

void DivaInputStream::append(const uint8_t* data, size_t n, bool wake) {
  std::lock_guard lk(mu_);
  ring_.append(data, n);
  raise(kDivaStreamHasBytesAvailable);
  // Only a waiting reader needs the wake-up (a futex call and a thread
  // switch each time); a long round wakes it before its end.
  if (readersWaiting_ && (wake || ring_.size() >= kWakeBytes)) cv_.notify_all();
}

void DivaInputStream::wakeReader() {
  std::lock_guard lk(mu_);
  if (readersWaiting_ && ring_.size()) cv_.notify_all();
}

void DivaInputStream::didFinish() {
  std::lock_guard lk(mu_);
  ended_ = true;
  if (evented_ && status_ != kDivaStreamClosed && !error_) {
    status_ = kDivaStreamAtEnd;
    raise(kDivaStreamEndEncountered);
  }
  cv_.notify_all();
}

void DivaInputStream::didFail(const base::Error& error) {
  std::lock_guard lk(mu_);
  bool first = !error_;
  if (first || !evented_) error_ = error;
  ended_ = true;
  if (evented_ && status_ != kDivaStreamClosed) {
    status_ = first ? kDivaStreamError : kDivaStreamAtEnd;
    raise(first ? kDivaStreamErrorOccurred : kDivaStreamEndEncountered);
  }
  cv_.notify_all();
}
