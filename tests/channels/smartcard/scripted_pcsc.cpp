#include "scripted_pcsc.h"

#include <memory>

namespace scatest {

namespace {
std::shared_ptr<Script> gScript;
std::mutex gMutex;

std::shared_ptr<Script> script() {
  std::lock_guard lock(gMutex);
  return gScript;
}

LONG establish(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT c) {
  auto s = script();
  return s && s->establishContext ? s->establishContext(c) : SCARD_E_NO_SERVICE;
}
LONG release(SCARDCONTEXT c) {
  auto s = script();
  return s && s->releaseContext ? s->releaseContext(c) : SCARD_E_NO_SERVICE;
}
LONG groups(SCARDCONTEXT, LPSTR, LPDWORD) { return SCARD_E_NO_SERVICE; }
LONG readers(SCARDCONTEXT c, LPCSTR g, LPSTR r, LPDWORD n) {
  auto s = script();
  return s && s->listReaders ? s->listReaders(c, g, r, n) : SCARD_E_NO_SERVICE;
}
LONG statusChange(SCARDCONTEXT c, DWORD t, SCARD_READERSTATE* r, DWORD n) {
  auto s = script();
  return s && s->getStatusChange ? s->getStatusChange(c, t, r, n) : SCARD_E_NO_SERVICE;
}
LONG connect(SCARDCONTEXT, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE h, LPDWORD p) {
  auto s = script();
  return s && s->connect ? s->connect(reader, p, h) : SCARD_E_NO_SERVICE;
}
LONG reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD) { return SCARD_E_NO_SERVICE; }
LONG disconnect(SCARDHANDLE, DWORD) { return 0; }
LONG status(SCARDHANDLE h, LPSTR n, LPDWORD nl, LPDWORD st, LPDWORD p, LPBYTE a, LPDWORD al) {
  auto s = script();
  return s && s->status ? s->status(h, n, nl, st, p, a, al) : SCARD_E_NO_SERVICE;
}
LONG begin(SCARDHANDLE) { return SCARD_E_NO_SERVICE; }
LONG end(SCARDHANDLE, DWORD) { return SCARD_E_NO_SERVICE; }
LONG transmit(SCARDHANDLE h, const SCARD_IO_REQUEST* sp, LPCBYTE sb, DWORD sl, SCARD_IO_REQUEST* rp, LPBYTE rb,
              LPDWORD rl) {
  auto s = script();
  return s && s->transmit ? s->transmit(h, sp, sb, sl, rp, rb, rl) : SCARD_E_NO_SERVICE;
}
LONG control(SCARDHANDLE h, DWORD code, LPCVOID in, DWORD il, LPVOID out, DWORD ol, LPDWORD ret) {
  auto s = script();
  return s && s->control ? s->control(h, code, in, il, out, ol, ret) : SCARD_E_NO_SERVICE;
}
LONG getAttrib(SCARDHANDLE, DWORD, LPBYTE, LPDWORD) { return SCARD_E_NO_SERVICE; }
LONG setAttrib(SCARDHANDLE, DWORD, LPCBYTE, DWORD) { return SCARD_E_NO_SERVICE; }

const ScaPcscApi kScripted = {establish, release,    groups, readers, statusChange, connect,  reconnect, disconnect,
                              status,    begin,      end,    transmit, control,     getAttrib, setAttrib};
}  // namespace

ScriptedPcsc::ScriptedPcsc(Script s) {
  {
    std::lock_guard lock(gMutex);
    gScript = std::make_shared<Script>(std::move(s));
  }
  Sca_setPcsc(&kScripted);
  SCA_InitCallTable(&Sca_callTable());
  Sca_callTable().available = 1;
}

ScriptedPcsc::~ScriptedPcsc() {
  Sca_waitForIdleQueue();
  Sca_setPcsc(nullptr);
  std::lock_guard lock(gMutex);
  gScript.reset();
}

void Gate::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  cv_.notify_all();
}

void Gate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return open_; });
}

}  // namespace scatest
