// The smart-card channel's command table: binding, the event commands and
// the PC/SC handlers. Every read of a request stays inside the bytes that
// arrived; handles are checked against those this host was given.

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "channels/smartcard/vdscard/scard_vd.h"
#include "engine/core/status.h"
#include "runtime/log/trace.h"

// Serves the smart-card channel's requests: SCVD_DispatchH2CCommand picks a handler by the command
// byte, and the handler checks the request's shape, then the channel state, and looks up the
// context or card it is to act on before calling the access layer. A BindRequest followed by a
// BindCommit must bring the channel to the ready state before other commands are taken. Replies
// are built in the single buffer inst->reply and handed over by queue. A malformed request, a
// wrong state or lack of room returns an error and queues no reply, whereas a PC/SC failure or an
// unknown handle travels to the client as the result field of a normal reply.
#define SCVD_TRACE(level, format, ...) \
  RXP_TRACE(0x40000, level, "VDSCARD: " format __VA_OPT__(, ) __VA_ARGS__)
#define SCVD_INFO(format, ...) SCVD_TRACE(4, format __VA_OPT__(, ) __VA_ARGS__)
#define SCVD_ERROR(format, ...) SCVD_TRACE(-1, format __VA_OPT__(, ) __VA_ARGS__)

using base::loadLe16;
using base::loadLe32;
using base::storeLe16;
using base::storeLe32;

namespace {

// Request flag by which the client asks for the size without the data. headerOk lets it through
// only for commands that have such a form, and their replies carry it back.
constexpr uint8_t kSizeOnly = 0x04;

int32_t invalid() {
  SCVD_ERROR("Invalid parameter");
  return CLIENT_ERROR_BAD_PARAMETER;
}
int32_t protocolError() {
  SCVD_ERROR("VD State Machine Protocol error");
  return SCVD_PROTOCOL_ERROR;
}
// Returns the same code as protocolError, so only the trace tells the two apart.
int32_t noRoom() {
  SCVD_ERROR("Insufficient RXP buffer for non-extendible command");
  return SCVD_PROTOCOL_ERROR;
}

const uint8_t* req(SCardVDInst* inst) { return inst->request; }
uint32_t reqLen(SCardVDInst* inst) { return inst->requestLength; }

// Frame step 2 for the header: length field, command byte, flag bits.
bool headerOk(SCardVDInst* inst, uint8_t code, uint32_t minimum, bool sizeOnlyAllowed) {
  const uint8_t* p = req(inst);
  uint32_t n = reqLen(inst);
  // The test for four bytes comes first so that the reads after it stay in bounds. The length
  // field must equal the bytes that arrived, neither more nor less, and minimum covers the fixed
  // fields the handler reads afterwards.
  if (n < 4 || n < minimum || loadLe16(p) != n || p[2] != code) return false;
  // Bits 0 and 1 are refused in both cases, bit 2 only where no size query exists. Flags of 0x04
  // pass with the mask 0x03 and fail with 0x07; the upper five bits are ignored.
  uint8_t refused = sizeOnlyAllowed ? 0x03 : 0x07;
  return (p[3] & refused) == 0;
}
// Offsets count from the start of the request, and 0 means absent. The sum is taken in 64 bits so
// it cannot wrap. In a request of 32 bytes, offset 20 with length 12 ends exactly at 32 and
// passes, while length 13 fails.
bool inside(SCardVDInst* inst, uint32_t offset, uint32_t length) {
  return offset != 0 && uint64_t(offset) + length <= reqLen(inst);
}
// A name of the request, ended within its announced bytes.
std::string nameAt(SCardVDInst* inst, uint32_t offset, uint32_t length) {
  const char* s = reinterpret_cast<const char*>(req(inst) + offset);
  // Stops at the first zero or after length bytes, so a name sent without a terminator works too.
  // The caller must have checked the range beforehand.
  return std::string(s, strnlen(s, length));
}
// A multi-string of the request, ended by two zeros whatever it held.
std::vector<char> multiAt(SCardVDInst* inst, uint32_t offset, uint32_t length) {
  // Works on a copy, so the added zeros never write behind the request's own bytes.
  std::vector<char> m(req(inst) + offset, req(inst) + offset + length);
  m.push_back(0);
  m.push_back(0);
  return m;
}
// Returns 0 when the command may go on. A pending reply blocks it because the next handler would
// write over the same buffer. Callers run it after the shape checks and before any access-layer
// call, so a refused command has no effect on a card.
int32_t gate(SCardVDInst* inst) {
  if (inst->state != SCVD_STATE_CMD_READY || (inst->flags & kScvdReplyPending)) return protocolError();
  return 0;
}
// Only contexts opened by the client's own request are in this set. The monitor context made
// during binding is not entered there.
bool knownContext(SCardVDInst* inst, uint32_t h) { return inst->hostContexts.count(h) != 0; }
bool knownCard(SCardVDInst* inst, uint32_t h) { return inst->hostCards.count(h) != 0; }

// Frame steps 4 to 6 for a reply already laid out in the buffer.
int32_t queue(SCardVDInst* inst, uint32_t length) {
  // The last step of a reply: header and body must already be in place. It fills bytes 0 and 1
  // with the total length, restarts the sent count and only then marks the reply pending.
  inst->replyLength = length;
  inst->replySent = 0;
  storeLe16(inst->reply.data(), uint16_t(length));
  inst->flags |= kScvdReplyPending;
  return 0;
}
// Fills bytes 2 to 7 and leaves the length to queue. Reply codes are the request code with the top
// bit set, so request 5 is answered with 0x85.
uint8_t* header(SCardVDInst* inst, uint8_t code, uint8_t flags, uint32_t result) {
  uint8_t* r = inst->reply.data();
  r[2] = code;
  r[3] = flags;
  storeLe32(r + 4, result);
  return r;
}
bool fits(SCardVDInst* inst, uint64_t length) { return length <= inst->replyCapacity(); }

// ------------------------------------------------------------ binding

constexpr uint8_t kCapNative = 1, kCapEncoding = 2, kCapExtended = 3;

// The known types have a fixed size whatever length they announce; other types advance by their
// own length. An encoding block that announces 5 bytes still takes 12.
uint32_t blockStep(uint8_t type, uint16_t length) {
  switch (type) {
    case kCapNative:
    case kCapExtended:
      return 8;
    case kCapEncoding:
      return 12;
    default:
      return length;
  }
}

// Binding messages have an eight-byte header: the word at 4 and the block count at 6 must be
// nonzero. The callers ask for at least nine bytes, so something follows the header.
bool bindHeaderOk(SCardVDInst* inst, uint8_t code, uint32_t minimum) {
  const uint8_t* p = req(inst);
  uint32_t n = reqLen(inst);
  return n >= minimum && n >= 8 && loadLe16(p) == n && p[2] == code && (p[3] & 0x07) == 0 && loadLe16(p + 4) != 0 &&
         p[6] != 0;
}

int32_t SCVD_Cmd_BindRequest(SCardVDInst* inst) {
  // The reset comes before the request is checked, so even a malformed bind request ends the old
  // session: pending replies and events are dropped and the channel is unbound.
  inst->flags = 0;
  inst->state = SCVD_STATE_CMD_UNBOUND;
  inst->held.clear();
  inst->replyLength = inst->replySent = 0;
  SCVD_INFO("Initialized (reset) the VD State Machine");
  if (!inst->readers.empty()) {
    // Zero is PC/SC's "unaware" state, so the next status query reports each reader's present
    // state instead of waiting for a change.
    for (SCA_READER_STATE& s : inst->readers) s.CurrentState = 0;
    // The monitor context outlives a rebind; a new one is opened only when there is none. On
    // failure the field is zeroed so that a later bind tries again.
    if (!inst->monitorContext && SCA_EstablishContext(2, nullptr, nullptr, &inst->monitorContext) != 0) {
      inst->monitorContext = 0;
      SCVD_ERROR("Could not establish the smart card resource manager context of system scope, that is to be used to monitor readers");
      return CLIENT_ERROR_NO_MEMORY;
    }
    if (!inst->readersTimer) return SCVD_PROTOCOL_ERROR;
    if (Tmr_setEnabled(inst->readersTimer, 0) != 0) return SCVD_PROTOCOL_ERROR;
    inst->readersTimerActive = 0;
  }
  // This timer must exist even when there are no readers, because the client may ask about the
  // resource manager in any bound session.
  if (!inst->resMngrTimer) return SCVD_PROTOCOL_ERROR;
  if (Tmr_setEnabled(inst->resMngrTimer, 0) != 0) return SCVD_PROTOCOL_ERROR;
  inst->resMngrTimerActive = 0;
  if (!bindHeaderOk(inst, 0, 9)) return invalid();
  if (inst->replyCapacity() < 8) return noRoom();
  const uint8_t* p = req(inst);
  uint32_t n = reqLen(inst);
  uint8_t* r = inst->reply.data();
  uint32_t length = 8;
  uint8_t blocks = 0;
  bool native = false, encoding = false, unsupported = false;
  uint32_t at = 8;
  // Walks the client's blocks and builds the answer alongside. A native block at 8 takes 8 bytes
  // and an encoding block at 16 takes 12, so the walk ends at 28; the reply is then 8 + 8 + 12 =
  // 28 bytes with two blocks.
  for (uint8_t i = 0; i < p[6]; ++i) {
    // The fixed-position blocks are read only within what arrived.
    if (at + 5 > n) return invalid();
    uint16_t blockLength = loadLe16(p + at);
    uint8_t type = p[at + 2];
    // Every block has at least five bytes. This also keeps the walk moving, since an unknown block
    // of length 0 would otherwise be read over and over.
    if (blockLength < 5) return invalid();
    uint32_t step = blockStep(type, blockLength);
    // The first check covered only the five common bytes; this one covers the whole block,
    // including the encoding data at offset 8.
    if (at + step > n) return invalid();
    uint32_t add = 0;
    if (type == kCapExtended) {
      SCVD_INFO("CAP__TYPE_EXTENDED_COMMAND_SUPPORT SCARDVD_EXTENDED_TRANSMIT %d| SCARDVD_EXTENDED_CONTROL %d", 1, 2);
      add = 8;
    } else if (type == kCapEncoding) {
      encoding = true;
      uint32_t data = loadLe32(p + at + 8);
      // Zero data leaves the choice of code page to this side; otherwise it must match exactly.
      // The reply names the code page in either case.
      if ((p[at + 4] & 1) && (data == 0 || data == inst->codePage())) {
        add = 12;
      } else {
        SCVD_INFO("Recognized Unsupported capability SCARDVD_CAP_TYPE_STRING_ENCODING ID: 0x%lx", long(type));
        // The walk continues and a reply is still sent, without an encoding block. The refusal
        // shows in the blocked state set at the end, from which a commit is not accepted.
        unsupported = true;
      }
    } else if (type == kCapNative) {
      native = true;
      add = 8;
    } else {
      // Unknown capabilities are skipped and left out of the reply, so a client may offer more
      // than this side knows.
      SCVD_INFO("Unrecognized capability ID: 0x%lx", long(type));
    }
    if (add) {
      if (length + add > inst->replyCapacity()) return noRoom();
      uint8_t* b = r + length;
      std::memset(b, 0, add);
      storeLe16(b, uint16_t(add));
      b[2] = type;
      // The client has to send this same reader count back in its commit.
      if (type == kCapNative) storeLe16(b + 4, uint16_t(inst->readers.size()));
      if (type == kCapEncoding) {
        b[4] = 1;
        storeLe32(b + 8, inst->codePage());
      }
      // Both command bits together: 1 for extended transmit and 2 for extended control.
      if (type == kCapExtended) storeLe32(b + 4, 3);
      length += add;
      ++blocks;
    }
    at += step;
  }
  // Encoding counts as received even when its value was not acceptable; only a block that was not
  // sent at all fails here.
  if (!native || !encoding) {
    SCVD_ERROR("Not all critical capability blocks were received");
    return SCVD_PROTOCOL_ERROR;
  }
  storeLe16(r, uint16_t(length));
  r[2] = 0x80;
  r[3] = 0;
  storeLe16(r + 4, blocks ? 8 : 0);
  r[6] = blocks;
  r[7] = 0;
  inst->replyLength = length;
  inst->replySent = 0;
  inst->flags |= kScvdReplyPending;
  inst->state = unsupported ? SCVD_STATE_CMD_BLOCKED : SCVD_STATE_CMD_CAP_NEGOTIATION;
  if (unsupported)
    SCVD_INFO("Transitioned into state SCVD_STATE_CMD_BLOCKED");
  else
    SCVD_INFO("Transitioned into state SCVD_STATE_CMD_CAP_NEGOTIATION");
  return 0;
}

int32_t SCVD_Cmd_BindCommit(SCardVDInst* inst) {
  if (!bindHeaderOk(inst, 1, 9)) return invalid();
  // Any flag still set refuses the commit, so the bind reply must no longer be pending when it
  // arrives.
  if (inst->state != SCVD_STATE_CMD_CAP_NEGOTIATION || inst->flags) return protocolError();
  const uint8_t* p = req(inst);
  uint32_t n = reqLen(inst);
  bool native = false, encoding = false;
  uint32_t at = 8;
  for (uint8_t i = 0; i < p[6]; ++i) {
    if (at + 5 > n) return invalid();
    uint16_t blockLength = loadLe16(p + at);
    uint8_t type = p[at + 2];
    if (blockLength < 5) return invalid();
    uint32_t step = blockStep(type, blockLength);
    if (at + step > n) return invalid();
    if (type == kCapExtended) {
      uint32_t mask = loadLe32(p + at + 4);
      // The client may commit fewer bits than were offered but no others: 0 to 3 pass, 4 and above
      // fail.
      if (mask > 3) {
        SCVD_ERROR("Attempt to commit an incorrect Extendible Command Type capability setting. Client-supported CommandBitMask: %d, Received CommandBitMask: %d", 3, int(mask));
        return SCVD_PROTOCOL_ERROR;
      }
    } else if (type == kCapEncoding) {
      uint32_t data = loadLe32(p + at + 8);
      // Stricter than the bind request: zero is no longer taken as a free choice, and the code
      // page must be the one that was offered.
      if (!(p[at + 4] & 1) || data != inst->codePage()) {
        SCVD_ERROR("Attempt to commit an incorrect capability setting. Expected EncodingTypeBitMask: 0x%lx, Expected EncodingData: 0x%lx, Received EncodingTypeBitMask: 0x%lx, Received EncodingData: 0x%lx",
                   1L, long(inst->codePage()), long(p[at + 4]), long(data));
        return SCVD_PROTOCOL_ERROR;
      }
      encoding = true;
    } else if (type == kCapNative) {
      uint16_t count = loadLe16(p + at + 4);
      if (count != inst->readers.size()) {
        SCVD_ERROR("Attempt to commit an incorrect capability setting. Expected SupportedReadersCount: %d, Received SupportedReadersCount: %d", int(inst->readers.size()), int(count));
        return SCVD_PROTOCOL_ERROR;
      }
      native = true;
    } else {
      // In a bind request an unknown block is skipped, but here it is an error, since the client
      // can only commit what the reply offered.
      SCVD_ERROR("Attempt to commit an unrecognized capability. Capability ID: 0x%lx", long(type));
      return SCVD_PROTOCOL_ERROR;
    }
    at += step;
  }
  if (!native || !encoding) {
    SCVD_ERROR("Not all critical capabilities were committed");
    return SCVD_PROTOCOL_ERROR;
  }
  inst->state = SCVD_STATE_CMD_READY;
  SCVD_INFO("Transitioned into state SCVD_STATE_CMD_READY");
  if (inst->readers.empty()) return 0;
  int32_t rc = SCVD_QueryAndQueueEvent_ReadersStatus(inst);
  // The channel stays bound and the commit succeeds, but the timer is not started.
  if (rc == SCVD_NO_LONGER_QUERYABLE) return 0;
  if (rc != 0) {
    SCVD_ERROR("Fatal error in poll-based event 'generation'");
    return rc;
  }
  // Polling starts only after the first query went through, and the active mark is set only once
  // the timer really runs.
  if (Tmr_setEnabled(inst->readersTimer, 1) != 0) {
    SCVD_ERROR("Could not start the poll-based event 'generation' for a smart card readers' status change");
    return SCVD_PROTOCOL_ERROR;
  }
  inst->readersTimerActive = 1;
  SCVD_INFO("Started the poll-based event 'generation' for a smart card readers' status change");
  return 0;
}

// ------------------------------------------------------------ events

int32_t SCVD_Cmd_ResourceManagerQueryRunning(SCardVDInst* inst) {
  if (!headerOk(inst, 3, 4, false)) return invalid();
  // Checks the state alone instead of using gate: this command writes no reply, so a pending one
  // does no harm.
  if (inst->state != SCVD_STATE_CMD_READY) return protocolError();
  // Asking again while an event waits or the timer runs changes nothing, so repeated requests do
  // not start a second poll.
  if ((inst->flags & kScvdResMngrEvent) || inst->resMngrTimerActive) return 0;
  int32_t rc = SCVD_QueryAndQueueEvent_ResMngrRunning(inst);
  if (rc == 0) return 0;
  // SCVD_NOTHING_TO_DO is the normal case that leads to polling; any other nonzero code ends the
  // command.
  if (rc != SCVD_NOTHING_TO_DO) {
    SCVD_ERROR("Fatal error in poll-based event 'generation'");
    return rc;
  }
  if (Tmr_setEnabled(inst->resMngrTimer, 1) != 0) {
    SCVD_ERROR("Could not start the poll-based event 'generation' for a restart of the Smart Card Resource Manager");
    return SCVD_PROTOCOL_ERROR;
  }
  inst->resMngrTimerActive = 1;
  SCVD_INFO("Started the poll-based event 'generation' for a restart of the Smart Card Resource Manager");
  return 0;
}

int32_t SCVD_Cmd_ResourceManagerQueryRunningCancel(SCardVDInst* inst) {
  if (!headerOk(inst, 4, 4, false)) return invalid();
  if (inst->state != SCVD_STATE_CMD_READY) return protocolError();
  // The timer is stopped before the event flag is cleared, so that polling does not go on after
  // the cancel.
  if (inst->resMngrTimerActive) {
    if (Tmr_setEnabled(inst->resMngrTimer, 0) != 0) return SCVD_PROTOCOL_ERROR;
    inst->resMngrTimerActive = 0;
  }
  inst->flags &= uint8_t(~kScvdResMngrEvent);
  // The notify mark is shared by both kinds of event. With a readers event also waiting it must
  // stay set, or that event would lose its notification.
  if (!(inst->flags & kScvdReadersEvent)) inst->flags &= uint8_t(~kScvdNotifyPending);
  SCVD_INFO("Canceled a resource-manager-restart event queued for sending, if any");
  return 0;
}

// ------------------------------------------------------------ contexts

int32_t SCVD_Cmd_EstablishContextRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 5, 8, false)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = 0;
  uint32_t result = SCA_EstablishContext(loadLe32(req(inst) + 4), nullptr, nullptr, &context);
  // Only a context that was really opened becomes known. Later commands naming any other value get
  // kScvdInvalidHandle.
  if (result == 0) inst->hostContexts.insert(context);
  uint8_t* r = header(inst, 0x85, 0, result);
  storeLe32(r + 8, context);
  return queue(inst, 12);
}

int32_t SCVD_Cmd_ReleaseContextRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 6, 8, false)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(req(inst) + 4);
  uint32_t result = kScvdInvalidHandle;
  if (knownContext(inst, context)) {
    // The access layer takes a pointer to the handle and may change it, so a copy is passed and
    // context keeps the value needed for the cleanup.
    uint32_t h = context;
    result = SCA_ReleaseContext(&h);
    // If the release fails, the context and its cards stay known and the client can try again.
    if (result == 0) {
      inst->hostContexts.erase(context);
      // PC/SC ends the context's cards with it.
      for (auto it = inst->hostCards.begin(); it != inst->hostCards.end();)
        if (it->second == context) {
          // The transaction entry goes first because it->first can no longer be read once the card
          // is erased. erase returns the next position, which is why the loop header advances
          // nothing.
          inst->transactions.erase(it->first);
          it = inst->hostCards.erase(it);
        } else {
          ++it;
        }
    }
  }
  header(inst, 0x86, 0, result);
  return queue(inst, 8);
}

int32_t SCVD_Cmd_IsValidRMContextRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 32, 8, false)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  // The context is not looked up; the access layer's answer goes straight into the result. On this
  // platform that is SCA_NOT_PROVIDED.
  header(inst, 0xA0, 0, SCA_IsValidRMContext(loadLe32(req(inst) + 4)));
  return queue(inst, 8);
}

// ------------------------------------------------------------ database

int32_t SCVD_Cmd_GetProviderIdRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 15, 12, false)) return invalid();
  uint16_t off = loadLe16(req(inst) + 8), len = loadLe16(req(inst) + 10);
  if (len == 0 || reqLen(inst) < 12u + len || !inside(inst, off, len)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(req(inst) + 4);
  // Starts as zeros, and they go out unchanged for an unknown context: the reply has 24 bytes
  // whether or not the lookup succeeded.
  uint8_t guid[16] = {};
  uint32_t result = kScvdInvalidHandle;
  if (knownContext(inst, context)) result = SCA_GetProviderId(context, nameAt(inst, off, len).c_str(), guid);
  if (!fits(inst, 24)) return noRoom();
  uint8_t* r = header(inst, 0x8F, 0, result);
  std::memcpy(r + 8, guid, 16);
  return queue(inst, 24);
}

// The size query of the database and attribute commands: `call` with no
// buffer asks the size, then fills the buffer at offset `h`.
template <typename Call>
int32_t sizeQuery(SCardVDInst* inst, uint8_t code, uint32_t h, uint32_t unit, bool known, Call call) {
  // h is the size of the reply's fixed part and unit the bytes per item. For a list of 30 bytes
  // with h 12, a full reply has 42 bytes; a size-only reply has 12, with offset 0 and size 30.
  // Three interfaces with h 11 and unit 16 give 11 + 48 = 59.
  uint8_t sizeOnly = req(inst)[3] & kSizeOnly;
  uint32_t size = 0;
  uint32_t result = known ? call(nullptr, &size) : kScvdInvalidHandle;
  if (result != 0) size = 0;
  bool withData = size != 0 && !sizeOnly;
  uint64_t length = h + (withData ? uint64_t(size) * unit : 0);
  // Room is checked before the second call, because that call writes straight into the reply
  // buffer with size as its capacity.
  if (!fits(inst, length)) return noRoom();
  if (withData) {
    result = call(inst->reply.data() + h, &size);
    if (result != 0) length = h;
    else length = h + uint64_t(size) * unit;
  }
  uint8_t* r = header(inst, code, sizeOnly, result);
  storeLe16(r + 8, uint16_t(withData ? h : 0));
  // With an 11-byte fixed part the item count is the single byte at 10; a 16-bit store would run
  // into the first item.
  if (h == 11)
    r[10] = uint8_t(size);
  else
    storeLe16(r + 10, uint16_t(size));
  return queue(inst, uint32_t(length));
}

int32_t SCVD_Cmd_ListCardTypesRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 16, 14, true)) return invalid();
  const uint8_t* p = req(inst);
  uint16_t atrOff = loadLe16(p + 8), ifOff = loadLe16(p + 10);
  uint8_t atrLen = p[12], ifCount = p[13];
  // The fixed part, ATR and interfaces must all fit together. An ATR of 20 bytes and two
  // interfaces need 14 + 20 + 32 = 66 bytes. The largest possible sum is 4349, so it cannot
  // overflow.
  if (reqLen(inst) < 14u + atrLen + 16u * ifCount) return invalid();
  if (atrLen && !inside(inst, atrOff, atrLen)) return invalid();
  if (ifCount && !inside(inst, ifOff, 16u * ifCount)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(p + 4);
  // Absent parts go down as null instead of a pointer made from an unchecked offset. The pointers
  // refer to the request itself, which stays in place for both calls of sizeQuery.
  const uint8_t* atr = atrLen ? p + atrOff : nullptr;
  const uint8_t* ifs = ifCount ? p + ifOff : nullptr;
  return sizeQuery(inst, 0x90, 12, 1, knownContext(inst, context), [&](uint8_t* out, uint32_t* size) {
    return SCA_ListCardTypes(context, atr, ifs, ifCount, reinterpret_cast<char*>(out), size);
  });
}

int32_t SCVD_Cmd_ListInterfacesRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 17, 12, true)) return invalid();
  uint16_t off = loadLe16(req(inst) + 8), len = loadLe16(req(inst) + 10);
  if (len == 0 || reqLen(inst) < 12u + len || !inside(inst, off, len)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(req(inst) + 4);
  // Copied once, because the call below may run twice with the same name.
  std::string name = nameAt(inst, off, len);
  return sizeQuery(inst, 0x91, 11, 16, knownContext(inst, context), [&](uint8_t* out, uint32_t* count) {
    return SCA_ListInterfaces(context, name.c_str(), out, count);
  });
}

int32_t SCVD_Cmd_ListReaderGroupsRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 18, 8, true)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(req(inst) + 4);
  return sizeQuery(inst, 0x92, 12, 1, knownContext(inst, context), [&](uint8_t* out, uint32_t* size) {
    return SCA_ListReaderGroups(context, reinterpret_cast<char*>(out), size);
  });
}

int32_t SCVD_Cmd_ListReadersRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 19, 12, true)) return invalid();
  uint16_t off = loadLe16(req(inst) + 8), len = loadLe16(req(inst) + 10);
  if (reqLen(inst) < 12u + len || (len && !inside(inst, off, len))) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(req(inst) + 4);
  // Declared outside the branch since g points into it and both list calls need it alive. An empty
  // group list is allowed and is passed as null.
  std::vector<char> groups;
  if (len) groups = multiAt(inst, off, len);
  const char* g = len ? groups.data() : nullptr;
  return sizeQuery(inst, 0x93, 12, 1, knownContext(inst, context), [&](uint8_t* out, uint32_t* size) {
    return SCA_ListReaders(context, g, reinterpret_cast<char*>(out), size);
  });
}

int32_t SCVD_Cmd_LocateCardsRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 20, 16, false)) return invalid();
  const uint8_t* p = req(inst);
  uint32_t n = reqLen(inst);
  uint16_t arrayOff = loadLe16(p + 8);
  uint8_t count = p[10];
  uint16_t namesOff = loadLe16(p + 12), namesLen = loadLe16(p + 14);
  // The comparison with <= demands at least one byte beyond the fixed part and the card names,
  // since one record or more must follow.
  if (arrayOff == 0 || count == 0 || namesLen == 0 || n <= 16u + namesLen || !inside(inst, namesOff, namesLen))
    return invalid();
  std::vector<std::string> names(count);
  std::vector<SCA_READER_STATE> records(count);
  uint32_t at = arrayOff;
  for (uint8_t i = 0; i < count; ++i) {
    if (uint64_t(at) + 16 > n) return invalid();
    uint16_t size = loadLe16(p + at), nameOff = loadLe16(p + at + 2), nameLen = loadLe16(p + at + 4);
    // Name offsets count from the record, not from the request. A record at 16 with name offset 16
    // and length 10 reaches byte 42, which must not lie past n. The minimum size of 16 also makes
    // the walk advance.
    if (size < 16 || nameLen == 0 || uint64_t(at) + size > n || uint64_t(at) + nameOff + nameLen > n || nameOff == 0)
      return invalid();
    names[i] = nameAt(inst, at + nameOff, nameLen);
    records[i] = SCA_READER_STATE{};
    // Counts the terminator, so an empty name still has the length 1; the reply code below relies
    // on that when it subtracts one.
    records[i].ReaderNameByteCount = uint32_t(names[i].size() + 1);
    records[i].CurrentState = loadLe32(p + at + 12);
    at += size;
  }
  // Pointers are taken only after all names have their final text, because assigning a string can
  // move its characters. Nothing may change names until the reply is written.
  for (uint8_t i = 0; i < count; ++i) records[i].pReaderName = names[i].c_str();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(p + 4);
  std::vector<char> cards = multiAt(inst, namesOff, namesLen);
  uint32_t result = knownContext(inst, context) ? SCA_LocateCards(context, cards.data(), records.data(), count)
                                                : kScvdInvalidHandle;
  uint64_t length = 12;
  if (result == 0)
    for (const SCA_READER_STATE& s : records)
      length += 16 + ((s.ReaderNameByteCount + std::min<uint32_t>(s.ATRByteCount, kScaAtrSize) + 3) & ~3u);
  if (!fits(inst, length)) return noRoom();
  uint8_t* r = header(inst, 0x94, 0, result);
  storeLe16(r + 8, result == 0 ? 12 : 0);
  r[10] = result == 0 ? count : 0;
  r[11] = 0;
  if (result == 0) {
    uint32_t w = 12;
    for (const SCA_READER_STATE& s : records) {
      uint32_t name = s.ReaderNameByteCount, atr = std::min<uint32_t>(s.ATRByteCount, kScaAtrSize);
      uint32_t size = 16 + ((name + atr + 3) & ~3u);
      uint8_t* e = r + w;
      // Clears the padding and the name's terminator, which the copy of name - 1 bytes leaves out.
      std::memset(e, 0, size);
      storeLe16(e, uint16_t(size));
      storeLe16(e + 2, 16);
      storeLe16(e + 4, uint16_t(name));
      // Offsets inside an entry count from the entry's start; without an ATR the offset is 0.
      storeLe16(e + 6, uint16_t(atr ? 16 + name : 0));
      e[8] = uint8_t(atr);
      storeLe32(e + 12, s.EventState);
      std::memcpy(e + 16, s.pReaderName, name - 1);
      std::memcpy(e + 16 + name, s.ATR, atr);
      w += size;
    }
  }
  return queue(inst, uint32_t(length));
}

// ------------------------------------------------------------ connections

int32_t SCVD_Cmd_ConnectRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 21, 20, false)) return invalid();
  const uint8_t* p = req(inst);
  uint16_t off = loadLe16(p + 8), len = loadLe16(p + 10);
  if (len == 0 || reqLen(inst) < 20u + len || !inside(inst, off, len)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t context = loadLe32(p + 4), card = 0, protocol = 0;
  uint32_t result = kScvdInvalidHandle;
  if (knownContext(inst, context)) {
    result = SCA_Connect(context, nameAt(inst, off, len).c_str(), loadLe32(p + 12), loadLe32(p + 16), &card, &protocol);
    // The card is stored with its context, so that releasing the context can find and drop the
    // cards opened under it.
    if (result == 0) inst->hostCards[card] = context;
  }
  uint8_t* r = header(inst, 0x95, 0, result);
  storeLe32(r + 8, card);
  storeLe32(r + 12, protocol);
  return queue(inst, 16);
}

int32_t SCVD_Cmd_ReconnectRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 22, 20, false)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  const uint8_t* p = req(inst);
  uint32_t card = loadLe32(p + 4), protocol = 0;
  // The card keeps its handle over a reconnect, so hostCards needs no update.
  uint32_t result = knownCard(inst, card)
                        ? SCA_Reconnect(card, loadLe32(p + 8), loadLe32(p + 12), loadLe32(p + 16), &protocol)
                        : kScvdInvalidHandle;
  uint8_t* r = header(inst, 0x96, 0, result);
  storeLe32(r + 8, protocol);
  return queue(inst, 12);
}

int32_t SCVD_Cmd_DisconnectRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 23, 12, false)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t card = loadLe32(req(inst) + 4);
  uint32_t result = kScvdInvalidHandle;
  if (knownCard(inst, card)) {
    uint32_t h = card;
    result = SCA_Disconnect(&h, loadLe32(req(inst) + 8));
    // A card that could not be disconnected stays known, together with its transaction, so the
    // client can repeat the request.
    if (result == 0) {
      inst->hostCards.erase(card);
      inst->transactions.erase(card);
    }
  }
  header(inst, 0x97, 0, result);
  return queue(inst, 8);
}

int32_t SCVD_Cmd_BeginTransactionRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 25, 8, false)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t card = loadLe32(req(inst) + 4);
  uint32_t result = knownCard(inst, card) ? SCA_BeginTransaction(card) : kScvdInvalidHandle;
  // Remembers which cards have an open transaction. The entry goes away when the transaction ends,
  // the card is disconnected or its context is released.
  if (result == 0) inst->transactions.insert(card);
  header(inst, 0x99, 0, result);
  return queue(inst, 8);
}

int32_t SCVD_Cmd_EndTransactionRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 26, 12, false)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t card = loadLe32(req(inst) + 4);
  uint32_t result = knownCard(inst, card) ? SCA_EndTransaction(card, loadLe32(req(inst) + 8)) : kScvdInvalidHandle;
  if (result == 0) inst->transactions.erase(card);
  header(inst, 0x9A, 0, result);
  return queue(inst, 8);
}

int32_t SCVD_Cmd_StatusRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 24, 8, true)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint8_t sizeOnly = req(inst)[3] & kSizeOnly;
  uint32_t card = loadLe32(req(inst) + 4);
  // atrLen is capacity on the way in and actual length on the way out.
  uint32_t names = 0, state = 0, protocol = 0, atrLen = kScaAtrSize;
  uint8_t atr[kScaAtrSize] = {};
  bool known = knownCard(inst, card);
  // The first call passes no name buffer and so learns the size of the names, along with state,
  // protocol and ATR.
  uint32_t result = known ? SCA_Status(card, nullptr, &names, &state, &protocol, atr, &atrLen) : kScvdInvalidHandle;
  uint64_t length = 23;
  if (result == 0) length += atrLen + (sizeOnly ? 0 : names);
  if (!fits(inst, length)) return noRoom();
  bool withNames = result == 0 && names != 0 && !sizeOnly;
  if (withNames) {
    // The first call replaced the capacity with the actual length, so it is set back before the
    // second one.
    atrLen = kScaAtrSize;
    result = SCA_Status(card, reinterpret_cast<char*>(inst->reply.data() + 23), &names, &state, &protocol, atr, &atrLen);
  }
  uint8_t* r = header(inst, 0x98, sizeOnly, result);
  // Clears the rest of the 23-byte fixed part, bytes 8 to 22, so a failed query sends zeros there.
  std::memset(r + 8, 0, 15);
  if (result != 0) return queue(inst, 23);
  withNames = withNames && names != 0;
  // The second call may have changed both sizes, so length and room are worked out again before
  // the ATR is placed.
  length = 23 + atrLen + (withNames ? names : 0);
  if (!fits(inst, length)) return noRoom();
  storeLe16(r + 8, uint16_t(withNames ? 23 : 0));
  storeLe16(r + 10, uint16_t(names));
  storeLe32(r + 12, state);
  storeLe32(r + 16, protocol);
  // The ATR follows the names. With 20 bytes of names and a 15-byte ATR it starts at 43 and the
  // reply has 58 bytes; a size-only reply puts it at 23 and has 38.
  uint32_t atrAt = 23 + (withNames ? names : 0);
  storeLe16(r + 20, uint16_t(atrLen ? atrAt : 0));
  r[22] = uint8_t(atrLen);
  if (atrLen) std::memcpy(r + atrAt, atr, atrLen);
  return queue(inst, uint32_t(length));
}

// ------------------------------------------------------------ card traffic

int32_t SCVD_Cmd_TransmitRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 28, 24, false)) return invalid();
  const uint8_t* p = req(inst);
  uint16_t pciOff = loadLe16(p + 8), pciLen = loadLe16(p + 10), dataOff = loadLe16(p + 12),
           dataLen = loadLe16(p + 14), recvPciLen = loadLe16(p + 16);
  uint32_t recvLen = loadLe32(p + 20);
  // A protocol header needs at least eight bytes because two 32-bit values are read from it below.
  // The receive header may be left out, but if wanted it has the same minimum.
  if (pciLen < 8 || dataLen == 0 || recvLen == 0 || reqLen(inst) < 24u + pciLen + dataLen ||
      !inside(inst, pciOff, pciLen) || !inside(inst, dataOff, dataLen) || (recvPciLen && recvPciLen < 8))
    return invalid();
  if (int32_t rc = gate(inst)) return rc;
  // Reserves room for the largest answer before the card is addressed. With an 8-byte receive
  // header and 258 bytes of answer that is 282.
  uint64_t length = uint64_t(recvLen) + recvPciLen + 16;
  if (!fits(inst, length)) return noRoom();
  SCA_IO_REQUEST send{loadLe32(p + pciOff), loadLe32(p + pciOff + 4)};
  SCA_IO_REQUEST recv{0, recvPciLen};
  uint32_t card = loadLe32(p + 4), got = recvLen;
  uint8_t* r = inst->reply.data();
  // The card's answer is written directly to its final place behind the receive header, so it
  // needs no copy. The fixed fields are filled in afterwards.
  uint32_t result = knownCard(inst, card)
                        ? SCA_Transmit(card, &send, p + dataOff, dataLen, recvPciLen ? &recv : nullptr,
                                       r + 16 + recvPciLen, &got)
                        : kScvdInvalidHandle;
  header(inst, 0x9C, 0, result);
  std::memset(r + 8, 0, 8);
  if (result != 0) return queue(inst, 16);
  if (recvPciLen) {
    storeLe16(r + 8, 16);
    storeLe16(r + 10, uint16_t(std::min<uint32_t>(recv.PCIByteCount, recvPciLen)));
    // Zeroing comes before the two stores, so a receive header longer than eight bytes ends in
    // zeros and not in leftovers of an earlier reply.
    std::memset(r + 16, 0, recvPciLen);
    storeLe32(r + 16, recv.Protocol);
    storeLe32(r + 20, recv.PCIByteCount);
  }
  storeLe16(r + 12, uint16_t(16 + recvPciLen));
  storeLe16(r + 14, uint16_t(got));
  // Sends what the card returned and not what was reserved: a two-byte answer behind an 8-byte
  // header gives 26 bytes.
  return queue(inst, 16 + recvPciLen + got);
}

int32_t SCVD_Cmd_ControlRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 29, 20, false)) return invalid();
  const uint8_t* p = req(inst);
  uint16_t inOff = loadLe16(p + 12), inLen = loadLe16(p + 14);
  uint32_t outLen = loadLe32(p + 16);
  if (reqLen(inst) < 20u + inLen || (inLen && !inside(inst, inOff, inLen))) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  if (!fits(inst, uint64_t(outLen) + 12)) return noRoom();
  uint32_t card = loadLe32(p + 4), got = outLen;
  uint8_t* r = inst->reply.data();
  // Empty input or output goes down as a null pointer, since the offset of an empty input has not
  // been checked.
  uint32_t result = knownCard(inst, card) ? SCA_Control(card, loadLe32(p + 8), inLen ? p + inOff : nullptr, inLen,
                                                        outLen ? r + 12 : nullptr, &got)
                                          : kScvdInvalidHandle;
  // got started as the capacity, so after a failure it must be zeroed or the reply would announce
  // outLen bytes that nobody wrote.
  if (result != 0) got = 0;
  header(inst, 0x9D, 0, result);
  storeLe16(r + 8, uint16_t(got ? 12 : 0));
  storeLe16(r + 10, uint16_t(got));
  return queue(inst, 12 + got);
}

int32_t SCVD_Cmd_GetReaderCapabilitiesRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 30, 12, true)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t card = loadLe32(req(inst) + 4), id = loadLe32(req(inst) + 8);
  // The card stands in for the context as the known handle; the attribute is then fetched by size
  // and data like the lists.
  return sizeQuery(inst, 0x9E, 12, 1, knownCard(inst, card), [&](uint8_t* out, uint32_t* size) {
    return SCA_GetReaderCapabilities(card, id, out, size);
  });
}

int32_t SCVD_Cmd_SetReaderCapabilitiesRequest(SCardVDInst* inst) {
  if (!headerOk(inst, 31, 16, false)) return invalid();
  const uint8_t* p = req(inst);
  uint16_t off = loadLe16(p + 12), len = loadLe16(p + 14);
  // Unlike the input of a control request, the attribute value may not be empty.
  if (len == 0 || reqLen(inst) < 16u + len || !inside(inst, off, len)) return invalid();
  if (int32_t rc = gate(inst)) return rc;
  uint32_t card = loadLe32(p + 4);
  uint32_t result = knownCard(inst, card) ? SCA_SetReaderCapabilities(card, loadLe32(p + 8), p + off, len)
                                          : kScvdInvalidHandle;
  header(inst, 0x9F, 0, result);
  return queue(inst, 8);
}

// Keeps unused command numbers occupied so that the table's positions stay equal to the codes.
int32_t none(SCardVDInst*) { return CLIENT_ERROR_BAD_PARAMETER; }

}  // namespace

// The index is the command byte: 0 binds, 21 connects, 28 transmits. Handlers check their own code
// again in the header, so an entry in the wrong place would refuse its requests.
const ScvdHandler ScardH2CTable[34] = {
    SCVD_Cmd_BindRequest, SCVD_Cmd_BindCommit, none, SCVD_Cmd_ResourceManagerQueryRunning,
    SCVD_Cmd_ResourceManagerQueryRunningCancel, SCVD_Cmd_EstablishContextRequest, SCVD_Cmd_ReleaseContextRequest,
    none, none, none, none, none, none, none, none,
    SCVD_Cmd_GetProviderIdRequest, SCVD_Cmd_ListCardTypesRequest, SCVD_Cmd_ListInterfacesRequest, SCVD_Cmd_ListReaderGroupsRequest, SCVD_Cmd_ListReadersRequest, SCVD_Cmd_LocateCardsRequest,
    SCVD_Cmd_ConnectRequest, SCVD_Cmd_ReconnectRequest, SCVD_Cmd_DisconnectRequest, SCVD_Cmd_StatusRequest, SCVD_Cmd_BeginTransactionRequest, SCVD_Cmd_EndTransactionRequest, none,
    SCVD_Cmd_TransmitRequest, SCVD_Cmd_ControlRequest, SCVD_Cmd_GetReaderCapabilitiesRequest, SCVD_Cmd_SetReaderCapabilitiesRequest, SCVD_Cmd_IsValidRMContextRequest, none};

int32_t SCVD_DispatchH2CCommand(SCardVDInst* inst) {
  // Read before a handler checks the length, so the caller must supply at least three bytes.
  uint8_t code = inst->request[2];
  // The bound must match the table's size, because the code comes from the client and is used as
  // an index.
  if (code >= 34) return invalid();
  int32_t rc = ScardH2CTable[code](inst);
  if (rc) SCVD_ERROR("SCVD_DispatchH2CCommand failed. rc = 0x%x", unsigned(rc));
  return rc;
}
