/*
 * Runs the receive side of a display connection and the short messages that go back to the host.
 * receiveLoop calls readMessage, which deals with silence and control datagrams itself and returns
 * a positive length only for data, after decodeTrailer has filled trailer_. RecordAssembler then
 * turns the payload into records that are pointers into buffer_, the owner processes them, and a
 * five-byte signal acknowledges the datagram. Because a pending record also points into buffer_,
 * the write position goes back to the start only when nothing is pending. setUp must run before
 * any of this.
 */
#include "udp/display/udp_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "transport/winsock.h"
#include "udp/display/back_channel.h"
#include "udp/display/qh_exception.h"
#include "udp/display/qh_helpers.h"

namespace QHCKernel {
namespace {

// Sleeps by the platform clock in short real slices, so that a faster clock
// (a fuzz target's) shortens the wait.
void clockSleepMs(uint32_t ms) {
  platform::Clock& c = platform::clock();
  uint64_t end = c.monotonicNs() + uint64_t(ms) * 1'000'000;
  for (uint64_t now = c.monotonicNs(); now < end; now = c.monotonicNs())
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<uint64_t>(end - now, 1'000'000)));
}

}  // namespace

// A payload is L bytes that finish the pending record, followed by R bytes of new records.
// Completed records go to the queue in order, and an unfinished last one stays pending for the
// next datagram.
bool RecordAssembler::accept(uint8_t* payload, uint32_t payloadLength, uint32_t sequence, uint32_t R, uint32_t L) {
  if (sequence < nextSequence) return false;
  if (sequence > nextSequence) dropPending();  // datagrams were lost
  // A continuation longer than the payload cannot be framed.
  if (L > payloadLength) {
    dropPending();
    return false;
  }
  // With no continuation bytes the pending record can no longer be finished.
  if (L == 0 && pending) dropPending();
  if (L > 0 && pending) {
    // expected == 1 marks a record of which only the high length byte has arrived. The low byte
    // opens this payload: a saved 0x01 and a 0x2C give a length of 300.
    if (expected == 1) {
      expected = uint32_t(savedLengthByte) << 8 | payload[0];
      if (expected < 2) {
        dropPending();
        return false;
      }
    }
    assembled = std::min(expected, assembled + L);
    if (assembled == expected) {
      completed.push_back(std::make_unique<ByteBufferReader>(pending, expected));
      dropPending();
    }
  }
  // Continuation bytes are skipped even when their record was dropped, so reading resumes at the
  // next record's length field.
  uint8_t* at = payload + L;
  while (R > 0) {
    // The two-byte length field is split across datagrams, so its high byte is saved until the
    // next one.
    if (R == 1) {
      savedLengthByte = at[0];
      pending = at;
      expected = 1;
      assembled = 1;
      break;
    }
    uint32_t length = uint32_t(at[0]) << 8 | at[1];
    if (length < 2) {
      // A record that does not count its own length field would never end.
      // The datagram is refused whole: records it completed before it point
      // into bytes the next datagram overwrites.
      dropPending();
      completed.clear();
      return false;
    }
    if (R >= length) {
      completed.push_back(std::make_unique<ByteBufferReader>(at, length));
      dropPending();
    } else {
      pending = at;
      expected = length;
      assembled = R;
    }
    // With R = 500 and a first length of 200, 300 bytes remain. If the next length is 400, that
    // record becomes pending with 300 assembled, and the step of 300 ends the loop.
    uint32_t step = std::min(R, length);
    at += step;
    R -= step;
  }
  nextSequence = sequence + 1;
  return true;
}

// Only stores the pointers. LGPUDPSource passes the address of its own socket member, which is not
// constructed until this constructor has returned, so the first use of socket_ waits for setUp.
LGPUDPSourceBase::LGPUDPSourceBase(LGPSourceOwner* owner, MetaHandshaker* handshaker, Socket* socket)
    : owner_(owner), socket_(socket), handshaker_(handshaker) {}

void LGPUDPSourceBase::setUp(LgpGatewayInfo* gateway) {
  if (gateway) socket_->setGatewayInfo(gateway);
  buffer_.assign(kLgpReceiveBufferSize, 0);
  writePos_ = recordStart_ = buffer_.data();
  startPending_ = true;
  run_ = true;
  keepAlive_.assign(3, 0);
  QH_INFO("Timeout message length %d", 3);
  socket_->connect(handshaker_->address(), handshaker_->port());
  socket_->setNonBlocking();
  if (!socket_->setReadTimeout(1000)) QH_ERROR("***************Error setting socket read timeout");
  if (!socket_->setWriteTimeout(1000)) QH_ERROR("***************Error setting socket write timeout");
  if (!socket_->setReceiveBufferSize(1000000))
    QH_ERROR("%s\n", ("Error setting socket receive buffer size: " + std::to_string(1000000)).c_str());
}

int LGPUDPSourceBase::send(const uint8_t* data, int length) {
  if (!run_ || !socket_->write(data, length)) return -1;
  return length;
}

// Shortens the keep-alive from three bytes to two and sends it at once. A second call changes
// nothing. The lock is released first because sendKeepAlive takes the same non-recursive mutex.
bool LGPUDPSourceBase::pause() {
  {
    std::lock_guard<std::mutex> g(keepAliveLock_);
    if (paused_) return true;
    paused_ = true;
    keepAlive_.pop_back();
  }
  sendKeepAlive();
  return true;
}

void LGPUDPSourceBase::resume() {
  std::lock_guard<std::mutex> g(keepAliveLock_);
  if (!paused_) return;
  paused_ = false;
  keepAlive_.push_back(0);
  // This 1 goes out only while sendKeepAlive zeroes the last two bytes; otherwise the sequence's
  // high byte overwrites it.
  keepAlive_[0] = 1;
}

// Carries the low 16 bits of the last sequence. For 0x1234 it sends 12 34 FE when running and 12
// 34 when paused; before the start or during a host pause the last two bytes are zero. The message
// is copied so that the lock is not held during the send.
bool LGPUDPSourceBase::sendKeepAlive() {
  std::vector<uint8_t> m;
  {
    std::lock_guard<std::mutex> g(keepAliveLock_);
    size_t n = keepAlive_.size();
    if (serverPause_ || startPending_) {
      keepAlive_[n - 1] = 0;
      keepAlive_[n - 2] = 0;
    } else {
      size_t last = n - 1;
      if (!paused_) {
        keepAlive_[last] = 0xFE;
        --last;
      }
      keepAlive_[last] = uint8_t(lastSequence_);
      if (last > 0) keepAlive_[last - 1] = uint8_t(lastSequence_ >> 8);
    }
    m = keepAlive_;
  }
  return send(m.data(), int(m.size())) > 0;
}

void LGPUDPSourceBase::controlPair(uint8_t a, uint8_t b) {
  QH_INFO("Pause === %X %X", a, b);
  if (a == 0 && b == 0) {
    QH_INFO("serverFlavour");
    const uint8_t answer[2] = {0, 0xFF};
    send(answer, 2);
    if (!paused_) {
      // Set before pause(), whose keep-alive must already carry zeros instead of a sequence.
      serverPause_ = true;
      QH_INFO("serverInitiatedPause on === %X %X", a, b);
      pause();
      owner_->resetBackChannel();
    }
    return;
  }
  if (serverPause_) {
    serverPause_ = false;
    QH_INFO("serverInitiatedPause off=========");
    // Numbering starts again from zero, so both sequence counters go back together; a stale
    // nextSequence would make the assembler refuse the new datagrams as old.
    lastSequence_ = 0;
    signalCount_ = 0;
    assembler_.dropPending();
    assembler_.nextSequence = 0;
    owner_->resetConnection();
  }
  if (startPending_) {
    startPending_ = false;
    owner_->setStarted();
    socket_->setReadTimeout(1000);
  }
}

// The trailer is the sequence, high byte first, then the low byte of L, then a byte with 0x60 in
// its top five bits and the high bits of L in the other three. For example 00 07 2C 61 means
// sequence 7 and L = 300, which leaves R = 700 in a 1000-byte payload.
void LGPUDPSourceBase::decodeTrailer(uint8_t* start, uint8_t* end) {
  uint8_t last = end[-1];
  if ((last & 0xF8) != 0x60) throw QHException("Invalid dgram header");
  trailer_.sequence = uint16_t(end[-4] << 8 | end[-3]);
  trailer_.continuation = uint32_t(last & 7) << 8 | end[-2];
  uint32_t payload = uint32_t(end - 4 - start);
  trailer_.newRecordBytes = payload >= trailer_.continuation ? payload - trailer_.continuation : 0;
}

int LGPUDPSourceBase::readMessage() {
  // Room for one more datagram, or the pending record goes: it could only
  // grow past the buffer's end.
  if (writePos_ + kLgpMaxDatagram > buffer_.data() + buffer_.size()) {
    QH_ERROR("Record larger than the receive buffer dropped");
    assembler_.dropPending();
    writePos_ = buffer_.data();
  }
  recordStart_ = writePos_;
  platform::Clock& clock = platform::clock();
  bool silent = false;
  uint64_t firstTimeout = 0, previousTimeout = 0;
  while (run_) {
    int n = socket_->recv(writePos_, kLgpMaxDatagram);
    if (n < 0) {
      // The host may be quiet after the frame it sent before the handshake
      // completed: that frame is shown here.
      owner_->presentHeldFrame();
      sendKeepAlive();
      uint64_t now = clock.monotonicMs();
      int seconds = 1;
      if (silent) {
        // Two failures less than 100 ms apart mean that recv did not wait, so the sleep keeps this
        // loop from spinning.
        if (now - previousTimeout < 100) {
          clockSleepMs(1000);
          now = clock.monotonicMs();
        }
        seconds = int((now - firstTimeout) / 1000);
      } else {
        silent = true;
        firstTimeout = now;
      }
      previousTimeout = now;
      int e = socket_->getError();
      if (e != 0 && e != WsOriginalErrno(EWOULDBLOCK)) QH_ERROR("Socket read error %d %s", e, socket_->getErrorString(e).c_str());
      if (seconds < 4) continue;
      int action = owner_->handleTimeout(seconds);
      if (action < 2) {
        sendKeepAlive();
        continue;
      }
      run_ = false;
      return -1;
    }
    if (silent && (clock.monotonicMs() - firstTimeout) / 1000 >= 4)
      owner_->notifyStatus(8, "Server connection recovered");
    silent = false;
    if (n == 2) {
      controlPair(writePos_[0], writePos_[1]);
      continue;
    }
    if (n == 1) {
      if (run_) QH_ERROR("UNEXPECTED STOP MESSAGE FROM ENCODER, doRun = %d, code = %X", int(run_.load()), writePos_[0]);
      run_ = false;
      return -1;
    }
    // No payload is left beside a trailer. run_ stays set, so receiveLoop simply reads again.
    if (n == 4) return -1;
    if (n >= 5) {
      writePos_ += n;
      decodeTrailer(recordStart_, writePos_);
      // Steps back over the trailer so that the next datagram overwrites it and a record split
      // between the two lies in one contiguous piece.
      writePos_ -= 4;
      return n - 4;
    }
    // 0 or 3 bytes (or a DTLS socket whose tunnel is down): read again,
    // after a pause so that a dead tunnel is not read in a tight loop.
    if (run_) {
      QH_ERROR("Error in read : %d : %s", n, socket_->getErrorString(socket_->getError()).c_str());
      clockSleepMs(100);
    }
  }
  return -1;
}

void LGPUDPSourceBase::receiveLoop() {
  // Reads time out sooner until controlPair sees the start and raises the value, so keep-alives
  // are more frequent while waiting.
  socket_->setReadTimeout(100);
  while (run_) {
    int n = readMessage();
    owner_->presentHeldFrame();
    ++datagramCount_;
    uint32_t extended = extendSequence(trailer_.sequence, lastSequence_);
    if (n <= 0 || !run_) continue;
    // An equal number passes here, since lastSequence_ starts at 0 and the first datagram may be
    // number 0. The assembler's nextSequence catches a repeat.
    if (extended < lastSequence_) {
      QH_INFO("DGram out of sequence - %d %d\n", int(extended), int(lastSequence_));
      writePos_ = recordStart_;
      continue;
    }
    lastSequence_ = extended;
    bool refused = false;
    if (assembler_.accept(recordStart_, uint32_t(n), extended, trailer_.newRecordBytes, trailer_.continuation)) {
      while (!assembler_.completed.empty()) {
        std::unique_ptr<ByteBufferReader> r = std::move(assembler_.completed.front());
        assembler_.completed.pop_front();
        // The queue is emptied even after a refusal, because its readers point into bytes that
        // later datagrams overwrite.
        if (refused) continue;
        if (owner_->processQHData(*r) != 1) refused = true;
      }
      if (refused) {
        std::printf("Not signalling %d\n", trailer_.sequence);
        if (!assembler_.pending) writePos_ = recordStart_ = buffer_.data();
        continue;
      }
    } else {
      // Not taken (a second copy, or framing that cannot be read): no signal,
      // and its bytes are not kept.
      writePos_ = recordStart_;
      if (!assembler_.pending) writePos_ = recordStart_ = buffer_.data();
      continue;
    }
    if (!assembler_.pending) writePos_ = recordStart_ = buffer_.data();
    Signaller s(5);
    s.skip(-5);
    s.writeShort(trailer_.sequence);
    s.writeShort(uint16_t(signalCount_));
    s.writeByte(0x80);
    int sent = send(s.data(), 5);
    ++signalCount_;
    if (sent <= 3) QH_ERROR("Error %d sending signal %d", sent, int(lastSequence_));
  }
}

}  // namespace QHCKernel
