// The serial-port host layer over the POSIX terminal interface.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "channels/ccm/ccm.h"
#include "engine/core/ncs.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceCcm = 0x800;
constexpr uint16_t kNotFound = 0x0208, kNotOpen = 0xFF03, kShare = 0x2003, kNoMemory = 0x0801, kInvalid = 0xFF07;

// One table entry, looked up by number. While the port is closed, open is false and fd is -1; the
// two change together.
struct Port {
  uint16_t number = 0;
  std::string name;
  bool open = false;
  uint32_t speed = 9600;
  std::string path;
  int fd = -1;
};
std::vector<Port> gPorts;
std::vector<std::pair<std::string, std::string>> gDevices;  // name, path
// Result word of the latest call that recorded one, shared by all ports. Some calls leave it
// untouched, so it may describe an earlier operation.
uint16_t gLast = 0;

uint16_t set(uint16_t word) { return gLast = word; }

// errno values by name, not number.
uint16_t mapErrno(int e) {
  if (e == 0) return 0;
  if (e == ENOENT) return kNotFound;
  if (e == ENOMEM || e == ENOBUFS) return kNoMemory;
  if (e == EBUSY) return kShare;
  return kInvalid;
}

// The pointer goes into gPorts and is good only until the table grows or is cleared. With
// duplicate numbers the first entry wins.
Port* find(uint16_t number) {
  for (Port& p : gPorts)
    if (p.number == number) return &p;
  return nullptr;
}

// The port when open; otherwise the result word is set.
Port* openPort(uint16_t number) {
  Port* p = find(number);
  if (!p) {
    set(kNotFound);
    return nullptr;
  }
  if (!p->open) {
    set(kNotOpen);
    return nullptr;
  }
  return p;
}

// Linux has no 7200 or 14400: those flags are replaced by 9600 as unknown.
struct Speed {
  uint32_t flag, bps;
  speed_t constant;
};
// host_CcmSetLineSettings picks its fallback by position: the 9600 row must stay at index 10, so a
// row inserted before it would change the default speed.
const Speed kSpeeds[] = {{0x1, 75, B75},          {0x2, 110, B110},       {0x4, 134, B134},
                         {0x8, 150, B150},        {0x10, 300, B300},      {0x20, 600, B600},
                         {0x40, 1200, B1200},     {0x80, 1800, B1800},    {0x100, 2400, B2400},
                         {0x200, 4800, B4800},    {0x800, 9600, B9600},
                         {0x2000, 19200, B19200}, {0x4000, 38400, B38400},
                         {0x20000, 115200, B115200}, {0x40000, 57600, B57600}};

const char* onOff(bool on) { return on ? "true" : "false"; }

// Reads the lines first and changes one bit, so the other modem lines keep their state. If the
// read fails, nothing is written.
void modemBit(Port* p, int bit, bool on) {
  int bits = 0;
  if (ioctl(p->fd, TIOCMGET, &bits) != 0) return;
  bits = on ? bits | bit : bits & ~bit;
  ioctl(p->fd, TIOCMSET, &bits);
}

}  // namespace

// Descriptors are closed before the entries that hold them are cleared, otherwise they would leak.
// Afterwards the port table is empty and ports must be added again with host_CcmAddPort.
void host_CcmResetPorts() {
  for (Port& p : gPorts)
    if (p.fd >= 0) ::close(p.fd);
  gPorts.clear();
  gDevices.clear();
  char list[2048] = {};
  EngGetProfileString("ClientComm", "SerialDevices", "", list, sizeof list);
  std::string s(list);
  for (size_t at = 0; at < s.size();) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    std::string entry = s.substr(at, end - at);
    size_t eq = entry.find('=');
    // Splits at the first '=', so a path may itself contain one. Entries with no '=', an empty
    // name or an empty path are skipped: "COM1=/dev/ttyS0,x,=y" yields one device. Blanks are not
    // trimmed.
    if (eq != std::string::npos && eq > 0 && eq + 1 < entry.size())
      gDevices.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    at = end + 1;
  }
}

void host_CcmAddPort(uint16_t number, const char* name) {
  if (!name) return;
  for (const auto& [n, path] : gDevices) {
    // The full name is compared, case included, and the first match is used. A name that is not in
    // the list adds nothing and reports nothing.
    if (n != name) continue;
    Port p;
    p.number = number;
    p.name = std::string(name).substr(0, 255);
    p.path = path.substr(0, 255);
    gPorts.push_back(p);
    return;
  }
}

uint16_t host_CcmLastResult() { return gLast; }

uint16_t host_CcmOpenPort(uint16_t number) {
  Port* p = find(number);
  if (!p) return set(kNotFound);
  if (p->open) return set(kShare);
  // O_NONBLOCK keeps the open from waiting for carrier and makes later reads return at once.
  // O_NOCTTY stops the port from becoming the process's controlling terminal.
  int fd = ::open(p->path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return set(kNotFound);
  p->fd = fd;
  p->open = true;
  p->speed = 9600;
  termios t{};
  bool ok = tcgetattr(fd, &t) == 0;
  if (ok) {
    // Lets bytes pass unchanged in both directions: no CR/LF translation, echo, line buffering or
    // signal characters. CLOCAL makes the driver ignore the carrier line.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL;
    ok = tcsetattr(fd, TCSANOW, &t) == 0;
  }
  // Undoes the open completely, so that the entry is closed again and a later attempt is not
  // refused with kShare.
  if (!ok) {
    ::close(fd);
    p->fd = -1;
    p->open = false;
    return set(kInvalid);
  }
  return set(0);
}

void host_CcmClosePort(uint16_t number) {
  Port* p = openPort(number);
  if (!p) return;
  // Unread input and unsent output are both discarded, so bytes still waiting in the output queue
  // are not transmitted after the close.
  tcflush(p->fd, TCIFLUSH);
  tcflush(p->fd, TCOFLUSH);
  ::close(p->fd);
  p->fd = -1;
  p->open = false;
  set(0);
}

// The result word tells whether the port exists, not whether it is open: a known but closed port
// returns false with result 0.
bool host_CcmIsPortOpen(uint16_t number) {
  Port* p = find(number);
  set(p ? 0 : kNotFound);
  return p && p->open;
}

bool host_CcmPortExists(uint16_t number) {
  Port* p = find(number);
  set(p ? 0 : kNotFound);
  return p != nullptr;
}

uint32_t host_CcmPortCount() { return uint32_t(gPorts.size()); }

// The index is a position in the table, not a port number. The longest result, "COM65535", takes 9
// of the 16 bytes.
void host_CcmPortName(uint32_t index, char* buffer) {
  if (!buffer) return;
  if (index >= gPorts.size()) {
    buffer[0] = '\0';
    set(kNotFound);
    return;
  }
  std::snprintf(buffer, 16, "COM%u", unsigned(gPorts[index].number));
  set(0);
}

void host_CcmPurgeInput(uint16_t number) {
  if (Port* p = openPort(number)) set(tcflush(p->fd, TCIFLUSH) == 0 ? 0 : mapErrno(errno));
}

void host_CcmPurgeOutput(uint16_t number) {
  if (Port* p = openPort(number)) set(tcflush(p->fd, TCOFLUSH) == 0 ? 0 : mapErrno(errno));
}

uint16_t host_CcmReadBuffer(uint16_t number, uint8_t* buffer, uint32_t size, uint32_t* outRead) {
  *outRead = 0;
  Port* p = openPort(number);
  if (!p) return gLast;
  RXP_TRACE(kTraceCcm, 1, "*** host read requested = %d", int(size));
  ssize_t n = ::read(p->fd, buffer, size);
  // The descriptor does not block, so an empty input queue shows up as EAGAIN. That counts as
  // success with 0 bytes read.
  if (n < 0) return set(errno == EAGAIN || errno == EWOULDBLOCK ? 0 : mapErrno(errno));
  *outRead = uint32_t(n);
  return set(0);
}

uint16_t host_CcmWriteBuffer(uint16_t number, const uint8_t* data, uint32_t length, uint32_t* outWritten) {
  *outWritten = 0;
  Port* p = openPort(number);
  if (!p) return gLast;
  RXP_TRACE(kTraceCcm, 1, "*** host_CcmWriteBuffer");
  // One write, no loop: if the driver takes 60 of 100 bytes, the result is 0 and *outWritten is
  // 60. The caller must check the count and send the rest.
  ssize_t n = ::write(p->fd, data, length);
  if (n < 0) return set(mapErrno(errno));
  *outWritten = uint32_t(n);
  return set(0);
}

// Values the terminal cannot take are replaced in the caller's structure and the rest is still
// applied, but the result is then kInvalid. Speed flag 0x400, for example, is not in the table:
// the port is set to 9600 and s->speed comes back as 0x800.
uint16_t host_CcmSetLineSettings(uint16_t number, CcmLineSettings* s) {
  Port* p = openPort(number);
  if (!p) return gLast;
  termios t{};
  if (tcgetattr(p->fd, &t) != 0) {
    p->speed = 9600;
    return set(mapErrno(errno));
  }
  bool replaced = false;
  const Speed* speed = nullptr;
  for (const Speed& k : kSpeeds)
    if (k.flag == s->speed) speed = &k;
  if (!speed) {
    speed = &kSpeeds[10];  // 9600
    s->speed = 0x800;
    replaced = true;
  }
  cfsetispeed(&t, speed->constant);
  cfsetospeed(&t, speed->constant);
  // The old bits must go first, because CSIZE is a multi-bit field: on Linux, CS7 ORed onto a
  // leftover CS6 would read as CS8.
  t.c_cflag &= ~tcflag_t(CSTOPB | CSIZE | PARENB | PARODD);
  if (s->stopBits == 2) {
    t.c_cflag |= CSTOPB;
  } else if (s->stopBits != 0) {
    // termios has no setting for one and a half stop bits, so that request falls back to one.
    s->stopBits = 0;
    replaced = true;
  }
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // This limit also guards the index into kSizes below.
  if (s->dataBits > 3) {
    s->dataBits = 3;
    replaced = true;
  }
  t.c_cflag |= kSizes[s->dataBits];
  if (s->parity == 1) {
    t.c_cflag |= PARENB | PARODD;
  } else if (s->parity == 2) {
    t.c_cflag |= PARENB;
  } else if (s->parity != 0) {
    s->parity = 0;
    replaced = true;
  }
  if (tcsetattr(p->fd, TCSANOW, &t) != 0) return set(mapErrno(errno));
  // Recorded only once the terminal has accepted the settings.
  p->speed = speed->bps;
  return set(replaced ? kInvalid : 0);
}

void host_CcmSetFlowControl(uint16_t number, const CcmFlowControl* f) {
  Port* p = openPort(number);
  if (!p) return;
  termios t{};
  if (tcgetattr(p->fd, &t) != 0) return void(set(mapErrno(errno)));
  t.c_cflag &= ~tcflag_t(CRTSCTS);
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  // Hardware handshake takes precedence: with controlHandshake 0x08 and flowReplace 0x03, CRTSCTS
  // is set and the software flags stay off.
  if ((f->controlHandshake & 0x08) || (f->flowReplace & 0x80)) {
    t.c_cflag |= CRTSCTS;
  } else {
    // IXON lets a received XOFF pause our output; IXOFF makes the driver send XOFF when our input
    // fills up.
    if (f->flowReplace & 0x01) t.c_iflag |= IXON;
    if (f->flowReplace & 0x02) t.c_iflag |= IXOFF;
  }
  set(tcsetattr(p->fd, TCSANOW, &t) == 0 ? 0 : mapErrno(errno));
}

uint16_t host_CcmSetSpecialChars(uint16_t number, uint32_t chars) {
  Port* p = openPort(number);
  if (!p) return gLast;
  termios t{};
  if (tcgetattr(p->fd, &t) != 0) return set(mapErrno(errno));
  // One character per byte, lowest first: 0x001A1311 sets start 0x11, stop 0x13 and end-of-file
  // 0x1A. The top byte is ignored.
  t.c_cc[VSTART] = cc_t(chars & 0xFF);
  t.c_cc[VSTOP] = cc_t(chars >> 8 & 0xFF);
  t.c_cc[VEOF] = cc_t(chars >> 16 & 0xFF);
  return set(tcsetattr(p->fd, TCSANOW, &t) == 0 ? 0 : mapErrno(errno));
}

uint32_t host_CcmGetModemStatus(uint16_t number) {
  Port* p = openPort(number);
  int bits = 0;
  // A port that cannot be asked yields the fixed value 0xE0, which reads as carrier, ring and DSR
  // on with CTS off. Otherwise DSR and CTS together give 0x30.
  if (!p || ioctl(p->fd, TIOCMGET, &bits) != 0) return 0xE0;
  set(0);
  return (bits & TIOCM_CAR ? 0x80u : 0) | (bits & TIOCM_RNG ? 0x40u : 0) | (bits & TIOCM_DSR ? 0x20u : 0) |
         (bits & TIOCM_CTS ? 0x10u : 0);
}

uint32_t host_CcmGetCommErrors(uint16_t) { return 0; }

uint16_t host_CcmGetProperties(uint16_t number, CcmProperties* out) {
  // Checks existence only, so a closed port answers too. The properties are the same constants for
  // every port.
  if (!find(number)) return set(kNotFound);
  *out = {16384, 16384, 0x3B, 0x1E, 0x67FFF, 0x000F, 0x0705};
  return set(0);
}

// A port that is not open records its result word; a successful change leaves the last result as
// it was.
void host_CcmSetDtr(uint16_t number, bool on) {
  RXP_TRACE(kTraceCcm, 1, "signal DTR %s", onOff(on));
  if (Port* p = openPort(number)) modemBit(p, TIOCM_DTR, on);
}

void host_CcmSetRts(uint16_t number, bool on) {
  RXP_TRACE(kTraceCcm, 1, "signal RTS (not supported) - %s", onOff(on));
  if (Port* p = openPort(number)) modemBit(p, TIOCM_RTS, on);
}

uint16_t host_CcmSetXon(uint16_t number, bool on) {
  RXP_TRACE(kTraceCcm, 1, "signal Xon (our state) - %s", onOff(on));
  Port* p = openPort(number);
  if (!p) return gLast;
  // Suspends or resumes our own output. host_CcmSetXoff works on the other direction: TCIOFF and
  // TCION send a STOP or START character to the peer.
  return set(tcflow(p->fd, on ? TCOON : TCOOFF) == 0 ? 0 : mapErrno(errno));
}

uint16_t host_CcmSetXoff(uint16_t number, bool on) {
  RXP_TRACE(kTraceCcm, 1, "signal Xoff (our state) - %s", onOff(on));
  Port* p = openPort(number);
  if (!p) return gLast;
  return set(tcflow(p->fd, on ? TCION : TCIOFF) == 0 ? 0 : mapErrno(errno));
}

void host_CcmSetBreak(uint16_t number, bool on) {
  RXP_TRACE(kTraceCcm, 1, "signal Break (our state) - %s", onOff(on));
  if (!on) return;
  // A duration of 0 sends a break that ends by itself, which is why switching it off needs no
  // action.
  if (Port* p = openPort(number)) tcsendbreak(p->fd, 0);
}
