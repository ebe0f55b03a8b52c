#pragma once
// The reader service that in-session smart cards go through: the system's
// pcscd, which is never started or stopped here. Starting one checks that
// pcscd answers and watches its readers; stopping ends the watch and then
// tells the delegate, from the main loop, that the service has stopped.

#include <functional>
#include <memory>
#include <string>

#include "platform/pcsc_reader_watch.h"

class ReaderServiceDelegate {
 public:
  virtual ~ReaderServiceDelegate() = default;
  virtual void readerInterfaceDidChange(const std::string& interfaceName, bool isAttached) = 0;
  virtual void pcscDidStop() = 0;
};

class ReaderService {
 public:
  virtual ~ReaderService() = default;
  // A null delegate: no pcscDidStop.
  virtual void stopWithDelegate(ReaderServiceDelegate* delegate) = 0;
};

// Makes a running service reporting to the delegate, or null when none can run.
using ReaderServiceFactory = std::function<std::unique_ptr<ReaderService>(ReaderServiceDelegate*)>;

// The service over pcscd: null when pcscd does not answer.
std::unique_ptr<ReaderService> makePcscReaderService(ReaderServiceDelegate* delegate);
