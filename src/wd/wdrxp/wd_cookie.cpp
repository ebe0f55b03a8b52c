// The host's reconnect cookie and its credentials request. Credentials never
// reach a trace; every buffer that held them is wiped before it is freed.

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/secure.h"
#include "runtime/driver/code_page.h"
#include "runtime/driver/engine_calls.h"
#include "runtime/driver/password_codec.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "wd/wdrxp/wd.h"

namespace {

constexpr uint8_t kCookieCommand = 0x41;
constexpr uint8_t kCredentialsCommand = 0x44;
// The reply is built in a buffer of this size; the host is told far less.
constexpr uint16_t kReplyBuffer = 2044;
constexpr uint16_t kMaxCookie = kWdMaxCookie;
static_assert(kMaxCookie == kReplyBuffer - 3);
constexpr uint16_t kCookieAdvertised = 128;

// A profile string read into a buffer that is wiped when it goes.
base::SecretString profileSecret(const char* key, int limit) {
  std::vector<char> buf(size_t(limit) + 1, 0);
  Eng_calls().getProfileString("Server", key, "", buf.data(), int(buf.size()));
  base::SecretString s{std::string(buf.data(), strnlen(buf.data(), buf.size()))};
  base::secureWipe(buf);
  return s;
}

// The password: the scrambled "Password", else "ClearPassword".
base::SecretString password() {
  base::SecretString scrambled = profileSecret("Password", 524);
  if (!scrambled.empty()) {
    uint8_t out[258] = {};
    size_t n = DecodePasswordText(scrambled.reveal().c_str(), scrambled.size(), out, 257);
    base::SecretString p{std::string(reinterpret_cast<char*>(out), std::min<size_t>(n, 257))};
    base::secureWipe(out, sizeof out);
    return p;
  }
  return profileSecret("ClearPassword", 256);
}

// One string of the block: 8-bit with a NUL, or UTF-16LE with a zero unit.
bool appendString(std::vector<uint8_t>& block, const std::string& text, bool unicode, bool isDomain) {
  if (!unicode) {
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
    return true;
  }
  std::u16string wide;
  std::string encoding = CodePage_sessionEncoding(Host_getSessionCodePage());
  if (!CodePage_toUtf16(encoding, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &wide)) return false;
  if (isDomain && !text.empty() && text[0] == '\\' && !wide.empty() && wide[0] == 0x00A5) {
    AE_TRACE("WD", "Yen converted to backslash");
    wide[0] = u'\\';
  }
  for (char16_t c : wide) {
    block.push_back(uint8_t(c & 0xFF));
    block.push_back(uint8_t(c >> 8));
  }
  base::secureWipe(wide.data(), wide.size() * sizeof(char16_t));
  block.push_back(0);
  block.push_back(0);
  return true;
}

// Offsets of the first three fields: low byte, 0, high byte, 0.
void storeOffset(std::vector<uint8_t>& block, size_t at, size_t offset) {
  block[at] = uint8_t(offset & 0xFF);
  block[at + 1] = 0;
  block[at + 2] = uint8_t(offset >> 8);
  block[at + 3] = 0;
}

bool hostTakesUnicode(const WdData* wd) { return GetCapabilityBlock(wd->hostCaps, 9, nullptr, nullptr) != 0; }

void queueCredentials(std::vector<uint8_t>& reply) {
  std::vector<uint8_t>& q = Wd_info()->queuedCredentials;
  if (!q.empty()) {
    base::secureWipe(q);
    AE_TRACE("WD", "QueuePacketWdCredentials:  Freed previously queued packet");
  }
  try {
    q = reply;
  } catch (const std::bad_alloc&) {
    AE_TRACE("WD", "QueuePacketWdCredentials: bad alloc");
  }
  base::secureWipe(reply.data(), reply.size());
}

void queueCookie(const std::vector<uint8_t>& reply) {
  std::vector<uint8_t>& q = Wd_info()->queuedCookie;
  if (!q.empty()) AE_TRACE("WD", "QueuePacketCookie:  Freed previously queued packet");
  try {
    q = reply;
  } catch (const std::bad_alloc&) {
    q.clear();
    AE_TRACE("WD", "QueuePacketCookie: bad alloc ");
  }
}

void processCookieData(WdData*, const uint8_t* data, uint16_t length) {
  std::vector<uint8_t>& cookie = Wd_info()->cookie;
  if (length == 0) {
    AE_TRACE("WD", "processCookieData: Clearing cookie");
    cookie.clear();
    return;
  }
  // It could never be handed back whole; the stored one stays.
  if (length > kMaxCookie) {
    AE_TRACE("WD", "processCookieData: cookie of %u bytes refused (at most %u)", unsigned(length), unsigned(kMaxCookie));
    return;
  }
  AE_TRACE("WD", "processCookieData: storing cookie");
  try {
    cookie.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    cookie.clear();
    AE_TRACE("WD", "processCookieData: no memory");
  }
}

}  // namespace

void ConstructCookieCapability(uint8_t block[8]) {
  int configured = Eng_calls().getProfileInt("RXP 3.0", "MaxCookieSize", kCookieAdvertised);
  uint16_t maxCookie = uint16_t(std::clamp(configured, 0, int(kCookieAdvertised)));
  base::storeLe16(block, 8);
  base::storeLe16(block + 2, 10);
  base::storeLe16(block + 4, 1);
  base::storeLe16(block + 6, maxCookie);
}

int32_t RxpCookie(WdData* wd, const uint8_t* data, uint16_t length) {
  if (!data || length == 0) return 0;
  switch (data[0]) {
    case 1:
      processCookieData(wd, data + 1, uint16_t(length - 1));
      return 0;
    case 2:
      AE_TRACE("WD", "processCookieQuery: host wants my cookie");
      SendCookieToHost(wd);
      return 0;
    default:
      AE_TRACE("WD", "Unknown cookie command: 0x%X", unsigned(data[0]));
      return 0;
  }
}

int32_t SendCookieToHost(WdData* wd) {
  const std::vector<uint8_t>& cookie = Wd_info()->cookie;
  std::vector<uint8_t> reply(3 + cookie.size());
  base::storeLe16(reply.data(), uint16_t(cookie.size() + 1));
  reply[2] = 1;
  if (!cookie.empty()) std::memcpy(reply.data() + 3, cookie.data(), cookie.size());
  int32_t rc = OutBufReserve(wd, uint16_t(reply.size() + 1));
  if (rc != 0) {
    AE_TRACE("WD", "SendCookieToHost: OutBufReserve() failed (code 0x%X) -- queueing packet", unsigned(rc));
    queueCookie(reply);
    return 0;
  }
  rc = AppendRXPPacket(wd, kCookieCommand, reply.data(), uint16_t(reply.size()));
  int32_t wrc = OutBufWrite(wd);
  if (rc != 0) {
    AE_TRACE("WD", "SendCookieToHost: AppendRXPPacket() failed (code 0x%X)", unsigned(rc));
    return rc;
  }
  if (wrc == 0) Wd_info()->queuedCookie.clear();
  return wrc;
}

int32_t SendQueuedPacketCookie(WdData* wd) {
  std::vector<uint8_t>& q = Wd_info()->queuedCookie;
  if (q.empty()) return 0;
  if (OutBufReserve(wd, uint16_t(q.size() + 1)) != 0) return kWdNoOutBuf;
  int32_t rc = AppendRXPPacket(wd, kCookieCommand, q.data(), uint16_t(q.size()));
  int32_t wrc = OutBufWrite(wd);
  if (rc != 0) return rc;
  q.clear();
  return wrc;
}

int32_t wdGetCredsForWd(std::vector<uint8_t>* block, uint16_t headerLength, bool unicode) {
  // Room for the longest strings at once: growing would leave copies of them behind.
  block->reserve(2 * kReplyBuffer);
  block->assign(headerLength, 0);
  base::SecretString user = profileSecret("Username", 256);
  base::SecretString domain = profileSecret("Domain", 256);
  base::SecretString pass = password();
  struct Field {
    const base::SecretString* text;
    size_t offsetAt;
    bool domain;
  } fields[] = {{&domain, 4, true}, {&user, 0, false}, {&pass, 8, false}};
  for (const Field& f : fields) {
    if (f.text->empty()) continue;
    storeOffset(*block, f.offsetAt, block->size());
    if (!appendString(*block, f.text->reveal(), unicode, f.domain)) {
      base::secureWipe(*block);
      return CLIENT_ERROR;
    }
  }
  return 0;
}

int32_t RxpSendCreds(WdData* wd, const uint8_t* data, uint16_t length) {
  AE_TRACE("WD", "RxpWdCredentials: host requests the credentials");
  uint8_t type = length ? data[0] : 0;
  if (type != 1 && type != 3) {
    AE_TRACE("WD", "SendPacketWdCredentials: Could not get credentials from Engine (rc = 0x%X)",
             unsigned(CLIENT_ERROR_BAD_PARAMETER));
    return 0;
  }
  std::vector<uint8_t> block;
  int32_t rc = wdGetCredsForWd(&block, type == 1 ? 12 : 16, hostTakesUnicode(wd));
  if (rc == 0 && type == 3) {
    base::SecretString ticketType = profileSecret("LogonTicketType", 32);
    base::SecretString ticket = profileSecret("LogonTicket", 511);
    if (!ticketType.empty()) {
      base::storeLe16(&block[12], uint16_t(std::min<size_t>(block.size(), 0xFFFF)));
      appendString(block, ticketType.reveal(), false, false);
    }
    if (!ticket.empty()) {
      base::storeLe16(&block[14], uint16_t(std::min<size_t>(block.size(), 0xFFFF)));
      appendString(block, ticket.reveal(), false, false);
    }
  }
  if (rc == 0 && block.size() >= kReplyBuffer) rc = CLIENT_ERROR_BUFFER_TOO_SMALL;
  if (rc != 0) {
    base::secureWipe(block);
    AE_TRACE("WD", "SendPacketWdCredentials: Could not get credentials from Engine (rc = 0x%X)", unsigned(rc));
    return 0;
  }
  std::vector<uint8_t> reply(4 + block.size());
  base::storeLe16(reply.data(), uint16_t(block.size() + 2));
  reply[2] = type == 1 ? 2 : 4;
  reply[3] = 0;
  std::memcpy(reply.data() + 4, block.data(), block.size());
  base::secureWipe(block);
  rc = OutBufReserve(wd, uint16_t(reply.size() + 1));
  if (rc != 0) {
    AE_TRACE("WD", "SendWdCredentialsToHost: OutBufReserve() failed (code 0x%X) -- queueing packet", unsigned(rc));
    queueCredentials(reply);
    return 0;
  }
  int32_t arc = AppendRXPPacket(wd, kCredentialsCommand, reply.data(), uint16_t(reply.size()));
  base::secureWipe(reply);
  int32_t wrc = OutBufWrite(wd);
  if (arc != 0) AE_TRACE("WD", "SendWdCredentialsToHost: AppendRXPPacket() failed (code 0x%X)", unsigned(arc));
  else if (wrc == 0) base::secureWipe(Wd_info()->queuedCredentials);
  base::secureWipe(reply);
  return 0;
}

int32_t SendQueuedCredentials(WdData* wd) {
  std::vector<uint8_t>& q = Wd_info()->queuedCredentials;
  if (q.empty()) return 0;
  if (OutBufReserve(wd, uint16_t(q.size() + 1)) != 0) return kWdNoOutBuf;
  int32_t rc = AppendRXPPacket(wd, kCredentialsCommand, q.data(), uint16_t(q.size()));
  int32_t wrc = OutBufWrite(wd);
  if (rc != 0) return rc;  // kept (not wiped) for the next poll
  base::secureWipe(q);
  return wrc;
}
