#pragma once
// The PC/SC peers of the smart-card tests: pcscd in the foreground with the
// virtual reader driver (vpcd) listening on a free port pair, and the card
// emulator vicc, whose start inserts its card into the first virtual reader
// and whose stop removes it. Each pcscd has a /run/pcscd of its own (a mount
// namespace), so tests and whole suites run side by side; the process that
// starts it is pointed at its socket (PCSCLITE_CSOCK_NAME).

#include <cstdint>
#include <string>

#include "support/peer.h"
#include "support/temp_dir.h"

namespace testsupport {

class PcscDaemon {
 public:
  PcscDaemon() = default;
  ~PcscDaemon() { stop(); }

  // Starts pcscd, with the two virtual readers unless withReader is false
  // (with debug, its output names every command a client sends); an empty
  // string on success, else why not.
  std::string start(bool withReader = true, bool debug = false);
  void stop();
  // vpcd's port of the first reader (the second listens one above).
  uint16_t readerPort() const { return port_; }
  // The first virtual reader's name.
  static std::string readerName() { return "Virtual PCD 00 00"; }
  // Waits until pcscd has logged the n-th card insertion or removal.
  bool waitForInsertions(size_t n);
  bool waitForRemovals(size_t n);
  std::string output() const { return process_.output(); }

 private:
  void writeConfig(bool present);
  bool waitForCount(const std::string& text, size_t n);

  TempDir dir_;
  PeerProcess process_;
  uint16_t port_ = 0;
};

class VirtualCard {
 public:
  ~VirtualCard() { stop(); }
  // Starts vicc (an ISO 7816 card) against the reader on port.
  std::string start(uint16_t port);
  void stop() { process_.stop(); }

 private:
  TempDir dir_;
  PeerProcess process_;
};

}  // namespace testsupport
