// The browser protocol over UDP: finding the farm's master browser by
// groups of configured browsers and by broadcast, and asking it for the
// address of a name.

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "runtime/driver/code_page.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/nr/nr.h"

namespace {

constexpr const char* kTrace = "RXPCLIENT_TRACE_COMPONENT";
constexpr int kMaxMessage = 512;
constexpr int kMasterReply = kBrHeader + kWsAddrSize;  // 264
constexpr int kElectionWaitMs = 10000;
constexpr int kPollPauseMs = 10;

struct BrState {
  bool masterKnown = false;
  uint8_t master[kWsAddrSize] = {0};
  int groupIndex = 0;
};
BrState& bs() {
  static BrState s;
  return s;
}

std::vector<uint8_t> message(uint16_t length, uint8_t flags, uint8_t command) {
  std::vector<uint8_t> m(length, 0);
  base::storeLe16(m.data(), length);
  m[2] = flags;
  m[3] = command;
  base::storeLe32(m.data() + 4, kBrSignature);
  return m;
}

bool fieldSet(const uint8_t* field) {
  for (size_t i = 0; i < kWsAddrSize; ++i)
    if (field[i]) return true;
  return false;
}

// An address a browser wrote into its datagram: only one of a family we
// know is ever handed to the address helpers.
bool usableAddress(const uint8_t* a) { return a[0] != 0 && (a[1] == kWsAfInet || a[1] == kWsAfInet6); }

int32_t BrWrite(uint8_t* address, std::vector<uint8_t>& m) {
  std::memset(m.data() + 8, 0, kWsAddrSize);
  return IoWrite(address, m.data(), int(m.size()));
}

int32_t BrBroadcast(std::vector<uint8_t>& m) {
  if (Io_ownAddressCount() == 0) {
    std::memset(m.data() + 8, 0, kWsAddrSize);
    return IoBroadcastWrite(m.data(), int(m.size()));
  }
  for (int i = 0; i < Io_ownAddressCount(); ++i) {
    std::memcpy(m.data() + 8, Io_ownAddress(i), kWsAddrSize);
    int32_t rc = IoBroadcastWrite(m.data(), int(m.size()));
    if (rc != 0) return rc;
  }
  return 0;
}

void DrainBrowserSocket() {
  uint8_t scratch[2048];
  uint8_t from[kWsAddrSize];
  for (int n = 0; n < 1000; ++n) {
    int count = 0;
    if (IoRead(from, scratch, sizeof scratch, &count) != 0 || count == 0) return;
  }
}

int32_t BrRead(uint8_t expected, uint8_t* source, uint8_t* buffer, int size, int* outLength) {
  *outLength = 0;
  // The wait reads the engine's clock, so that tests and fuzzing can run it
  // on a clock of their own.
  const uint32_t timeout = Nr_shared().BrowserTimeout;
  uint32_t start = Time_getMilliseconds();
  uint8_t datagram[2048];
  for (;;) {
    uint8_t from[kWsAddrSize] = {0};
    int count = 0;
    int32_t rc = IoRead(from, datagram, sizeof datagram, &count);
    if (rc != 0) return rc;
    if (count == 0) {
      // A clock saturated at its end (2^32 ms after its start) stands
      // still: the wait would never end.
      const uint32_t now = Time_getMilliseconds();
      if (now - start >= timeout || now == UINT32_MAX) {
        AE_TRACE(kTrace, "BrRead TIMEOUT");
        return BR_ERROR_READ_TIMEOUT;
      }
      // A real pause between polls, not a wait on the engine's clock: on a
      // clock that stands still the datagram must still be read. It ends
      // when a datagram comes: a sleep made every answer wait the whole
      // pause.
      IoWaitReadable(kPollPauseMs);
      continue;
    }
    int32_t check = Br_checkDatagram(datagram, count, expected);
    if (check < 0) {
      char text[64] = "?";
      generic_inet_ntoa(from, text, sizeof text);
      AE_TRACE(kTrace, "BrRead: %u bytes, cmd 0x%x, expect 0x%x from:%s", unsigned(count),
               unsigned(count > 3 ? datagram[3] : 0), unsigned(expected), text);
      start = Time_getMilliseconds();  // a dropped datagram starts the full wait again
      continue;
    }
    if (check > 0) return check;
    if (expected != kBrCmdMaster && expected != 0x33 && expected != kBrCmdData && expected != kBrCmdPingReply &&
        expected != 0x39)
      AE_TRACE(kTrace, "BrRead: unknown Command %d", int(expected));
    // The sender named in the datagram, when it names a usable one; else
    // where it came from.
    if (fieldSet(datagram + 8) && usableAddress(datagram + 8)) std::memcpy(source, datagram + 8, kWsAddrSize);
    else std::memcpy(source, from, kWsAddrSize);
    int n = count < size ? count : size;
    std::memcpy(buffer, datagram, size_t(n));
    *outLength = n;
    return 0;
  }
}

int32_t _PingMasterBrowser(uint8_t* master) {
  DrainBrowserSocket();
  auto ping = message(140, 1, kBrCmdPing);
  int32_t rc = BrWrite(master, ping);
  if (rc == 0) {
    uint8_t reply[140];
    uint8_t from[kWsAddrSize] = {0};
    int length = 0;
    rc = BrRead(kBrCmdPingReply, from, reply, sizeof reply, &length);
  }
  AE_TRACE(kTrace, "BR_PING: (from master) rc=%u", unsigned(rc));
  return rc;
}

// 0 master known, 6 try on, other: an error that ends the search; -1 a reply too short to name a master.
int32_t takeReply(const uint8_t* reply, int length, const uint8_t* from, uint8_t* master) {
  uint8_t named[kWsAddrSize];
  if (Br_masterFromReply(reply, length, named) != 0) return BR_ERROR_READ_TIMEOUT;
  if (generic_addresses_equal(named, from)) {
    std::memcpy(master, named, kWsAddrSize);
    return 0;
  }
  int32_t rc = _PingMasterBrowser(named);
  if (rc == 0) std::memcpy(master, named, kWsAddrSize);
  return rc;
}

int32_t _SendNextServerGroup(std::vector<uint8_t>& m, int* sent, int groupTry) {
  *sent = 0;
  NrShared& s = Nr_shared();
  int& index = bs().groupIndex;
  if (index > kNrEntryCount - 1) return BR_ERROR_NO_BROWSER;
  if (groupTry >= 2) index = index >= 5 ? index - 5 : 0;
  uint16_t flags = base::loadLe16(m.data() + kBrHeader);
  if (index == 0 && s.entries[0].state == kNrEntrySeparator) {
    base::storeLe16(m.data() + kBrHeader, flags | 0x01);
    int32_t rc = BrBroadcast(m);
    *sent = 1;
    index += 5;
    return rc;
  }
  base::storeLe16(m.data() + kBrHeader, flags & ~0x01);
  bool first = true;
  int32_t result = 0;
  for (int k = 0; k < 5; ++k) {
    if (index > kNrEntryCount - 1) return BR_ERROR_NO_BROWSER;
    NrBrowserEntry& e = s.entries[index];
    ++index;
    if (e.state != kNrEntryResolved) continue;
    int32_t rc = BrWrite(e.address, m);
    AE_TRACE(kTrace, "_SendNextServerGroup: Trying to send to Master Browser %d ('%s'): rc:%d, bytecount:%d",
             index - 1, "", int(rc), int(m.size()));
    if (first) {
      result = rc;
      first = false;
    } else if (rc == 0) {
      result = 0;
    }
    if (result == 0) *sent = 1;
  }
  return result;
}

int32_t _FindMasterUsingServerList(uint16_t requestFlags, uint8_t* master) {
  auto m = message(140, 1, kBrCmdRequestMaster);
  base::storeLe16(m.data() + kBrHeader, requestFlags);
  bs().groupIndex = 0;
  int groupTry = 1;
  const int retry = Nr_shared().BrowserRetry;
  for (;;) {
    DrainBrowserSocket();
    int sent = 0;
    int32_t rc = _SendNextServerGroup(m, &sent, groupTry);
    if (rc == BR_ERROR_NO_BROWSER) return rc;
    if (rc == 0 && sent) {
      uint8_t reply[kMasterReply];
      uint8_t from[kWsAddrSize] = {0};
      int length = 0;
      for (int ioFailures = 0;;) {
        rc = BrRead(kBrCmdMaster, from, reply, sizeof reply, &length);
        if (rc == BR_ERROR_IO_ERROR && ++ioFailures < 5) continue;
        break;
      }
      if (rc == 0) rc = takeReply(reply, length, from, master);
      if (rc == 0) return 0;
      if (rc != BR_ERROR_READ_TIMEOUT) return rc;
    }
    groupTry = groupTry >= retry ? 1 : groupTry + 1;
  }
}

int32_t _FindMasterUsingBroadcast(uint16_t requestFlags, uint8_t* master) {
  auto m = message(140, 1, kBrCmdRequestMaster);
  base::storeLe16(m.data() + kBrHeader, requestFlags | 0x01);
  bool firstPing = true;
  for (int attempt = 0; attempt < Nr_shared().BrowserRetry; ++attempt) {
    DrainBrowserSocket();
    int32_t rc = BrBroadcast(m);
    if (rc != 0) return rc;
    uint8_t reply[kMasterReply];
    uint8_t from[kWsAddrSize] = {0};
    int length = 0;
    rc = BrRead(kBrCmdMaster, from, reply, sizeof reply, &length);
    if (rc == BR_ERROR_READ_TIMEOUT) continue;
    if (rc != 0) return rc;
    rc = takeReply(reply, length, from, master);
    if (rc == 0) return 0;
    if (rc == BR_ERROR_READ_TIMEOUT && firstPing) {
      firstPing = false;
      auto election = message(272, 1, kBrCmdElection);
      if (BrBroadcast(election) == 0) Time_sleepMilliseconds(kElectionWaitMs);
    }
  }
  return BR_ERROR_NO_BROWSER;
}

int32_t BrRequestMasterBrowser(uint8_t* master, uint16_t requestFlags) {
  BrState& s = bs();
  if (!s.masterKnown) {
    int32_t rc = 1;
    if (!Nr_shared().G_fBrowserAddress) rc = _FindMasterUsingServerList(requestFlags, s.master);
    if (rc != 0) rc = _FindMasterUsingBroadcast(requestFlags, s.master);
    if (rc != 0) {
      AE_TRACE(kTrace, "BR_REQUEST_MASTER: failed, rc=%u", unsigned(rc));
      return rc;
    }
    if (s.master[0] == 0) s.master[0] = kWsSockAddrInLen;
    s.masterKnown = true;
  }
  std::memcpy(master, s.master, kWsAddrSize);
  return 0;
}

std::u16string toUtf16(const char* text) {
  std::u16string out;
  size_t n = std::strlen(text);
  if (!CodePage_toUtf16(CodePage_iconvName(LocaleQueryClientCodePage()), reinterpret_cast<const uint8_t*>(text), n,
                        &out)) {
    out.clear();
    for (size_t i = 0; i < n; ++i) out.push_back(char16_t(uint8_t(text[i])));
  }
  return out;
}

void appendUtf16(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

int32_t _GetBrowserData(NrInstance* instance, const char* name, uint16_t requestType, const std::vector<uint8_t>& data,
                        uint8_t* answer, int* answerLength) {
  uint8_t master[kWsAddrSize];
  int32_t rc = BrRequestMasterBrowser(master, (instance->flags & fUseAlternateAddress) ? 0x02 : 0);
  if (rc != 0) return rc;
  std::vector<uint8_t> nameBytes;
  appendUtf16(nameBytes, toUtf16(name));
  if (kBrHeader + 12 + nameBytes.size() + data.size() > kMaxMessage) return BR_ERROR_NO_MEMORY;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto m = message(uint16_t(148 + nameBytes.size() + data.size()), attempt == 0 ? 5 : 4, kBrCmdRequestData);
    base::storeLe16(m.data() + 136, 148);
    base::storeLe16(m.data() + 138, requestType);
    base::storeLe16(m.data() + 140, data.empty() ? 0 : uint16_t(148 + nameBytes.size()));
    base::storeLe16(m.data() + 142, 1);
    std::memcpy(m.data() + 148, nameBytes.data(), nameBytes.size());
    if (!data.empty()) std::memcpy(m.data() + 148 + nameBytes.size(), data.data(), data.size());
    DrainBrowserSocket();
    rc = BrWrite(master, m);
    if (rc != 0) return rc;
    uint8_t reply[kMaxMessage];
    uint8_t from[kWsAddrSize] = {0};
    int length = 0;
    rc = BrRead(kBrCmdData, from, reply, sizeof reply, &length);
    if (rc == BR_ERROR_INVALID_PARAMETER && attempt == 0) continue;
    if (rc != 0) return rc;
    return Br_answerFromData(reply, length, answer, answerLength);
  }
  return rc;
}

}  // namespace

int32_t Br_checkDatagram(const uint8_t* data, int length, uint8_t expected) {
  if (length < kBrHeader || base::loadLe16(data) != length || base::loadLe32(data + 4) != kBrSignature) return -1;
  uint8_t command = data[3];
  if (command == kBrCmdError) {
    // An error reply must carry its code; one without (or with 0) is not a success.
    if (length < kBrHeader + 4) return BR_ERROR_INVALID_HEADER;
    uint32_t code = base::loadLe32(data + kBrHeader);
    if (code == 0 || code > 0x7FFFFFFF) return BR_ERROR_INVALID_COMMAND;
    return int32_t(code);
  }
  return command == expected ? 0 : -1;
}

int32_t Br_answerFromData(const uint8_t* data, int length, uint8_t* answer, int* answerLength) {
  *answerLength = 0;
  if (length < kBrHeader + 6) return BR_ERROR_INVALID_COMMAND;
  uint16_t dataLength = base::loadLe16(data + 138);
  uint16_t offset = base::loadLe16(data + 140);
  // The peer's offset and length stay inside both the datagram and the answer block.
  if (dataLength > kNrAnswerBlock || offset < kBrHeader || size_t(offset) + dataLength > size_t(length))
    return BR_ERROR_INVALID_COMMAND;
  std::memcpy(answer, data + offset, dataLength);
  *answerLength = dataLength;
  return 0;
}

int32_t Br_masterFromReply(const uint8_t* data, int length, uint8_t* master) {
  if (length < kMasterReply) return BR_ERROR_INVALID_COMMAND;
  std::memcpy(master, data + kBrHeader, kWsAddrSize);
  if (master[0] == 0) master[0] = kWsSockAddrInLen;
  return usableAddress(master) ? 0 : BR_ERROR_INVALID_REPLY;
}

void Br_forgetMaster() { bs() = BrState{}; }

int32_t _GetBrowserAddress(NrInstance* instance, char* name, const char* clientName, const char* userName,
                           const char* domain, uint8_t* address, int* portGiven, uint8_t*** pppAddressList) {
  AE_TRACE(kTrace, "_GetBrowserAddress: entry");
  *portGiven = 0;
  uint8_t answer[kNrAnswerBlock] = {0};
  if (!name[0]) return BR_ERROR_INVALID_PARAMETER;
  UpperCaseCodePage(name);
  if (std::strchr(name, ':')) return IoAddressCheck2(name, address, 1, pppAddressList) ? 0 : BR_ERROR_INVALID_PARAMETER;

  std::u16string texts[3] = {clientName[0] ? toUtf16(clientName) : u"", userName[0] ? toUtf16(userName) : u"",
                             domain[0] ? toUtf16(domain) : u""};
  if (texts[0].empty() && texts[1].empty() && texts[2].empty()) return BR_ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> full(8, 0);
  base::storeLe16(full.data(), 2);
  std::vector<uint8_t> body;
  uint16_t offsets[3];
  for (int i = 0; i < 3; ++i) {
    offsets[i] = uint16_t(8 + body.size());
    if (!texts[i].empty()) appendUtf16(body, texts[i]);
  }
  for (int i = 0; i < 3; ++i) base::storeLe16(full.data() + 2 + 2 * i, offsets[i]);
  std::vector<uint8_t> reduced = full;
  base::storeLe16(reduced.data(), 1);
  if (!texts[0].empty()) appendUtf16(reduced, texts[0]);
  full.insert(full.end(), body.begin(), body.end());

  uint16_t requestType = (instance->flags & fUseAlternateAddress) ? 11 : 2;
  int32_t rc = BR_ERROR_INVALID_PARAMETER;
  int answerLength = 0;
  for (int i = 0; i < Nr_shared().BrowserRetry; ++i) {
    rc = _GetBrowserData(instance, name, requestType, full, answer, &answerLength);
    if (rc == BR_ERROR_INVALID_PARAMETER) rc = _GetBrowserData(instance, name, requestType, reduced, answer, &answerLength);
    if (rc != BR_ERROR_READ_TIMEOUT) break;
  }
  if (rc == 0 && answerLength < 4 + 8) rc = BR_ERROR_INVALID_COMMAND;  // too short to carry an IPv4 address
  if (rc == 0 && !usableAddress(answer + 4)) rc = BR_ERROR_INVALID_REPLY;
  if (rc == 0) {
    std::memcpy(address, answer + 4, kWsAddrSize);
    *portGiven = base::loadLe16(answer) >= 2 && generic_get_family(address) == kWsAfInet;
    return 0;
  }
  uint8_t direct[kWsAddrSize] = {0};
  if (IoAddressCheck2(name, direct, 0, pppAddressList)) {
    std::memcpy(address, direct, kWsAddrSize);
    if (instance->firstError == 0) instance->firstError = uint32_t(rc);
    return 0;
  }
  AE_TRACE(kTrace, "_GetBrowserAddress %s failed, rc=%u", name, unsigned(rc));
  return rc;
}
