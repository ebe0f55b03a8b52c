#pragma once
// A scripted PC/SC service under the access layer's timed slots: each call
// is answered by the test's function, which may block (a hung reader) or
// give hostile outputs. Installed for one test and removed after it.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "channels/smartcard/sca/sca.h"
#include "channels/smartcard/sca/sca_pcsc.h"

namespace scatest {

struct Script {
  std::function<LONG(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD)> getStatusChange;
  std::function<LONG(SCARDHANDLE, char*, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*)> status;
  std::function<LONG(SCARDCONTEXT, const char*, char*, DWORD*)> listReaders;
  std::function<LONG(SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE*, DWORD*)>
      transmit;
  std::function<LONG(SCARDHANDLE, DWORD, const void*, DWORD, void*, DWORD, DWORD*)> control;
  std::function<LONG(SCARDCONTEXT*)> establishContext;
  std::function<LONG(SCARDCONTEXT)> releaseContext;
  std::function<LONG(const char*, DWORD*, SCARDHANDLE*)> connect;  // reader, protocol out, handle out
};

// Installs the script (every call it does not script answers
// SCARD_E_NO_SERVICE) and loads the layer; uninstalls on destruction.
class ScriptedPcsc {
 public:
  explicit ScriptedPcsc(Script script);
  ~ScriptedPcsc();
};

// A gate a scripted call waits at until the test opens it.
class Gate {
 public:
  void open();
  void wait();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace scatest
