// The transport driver's frame: link record, procedures, write queue, poll
// and information classes.

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "runtime/log/trace.h"
#include "runtime/path.h"
#include "transport/cgp/cgp_socket.h"
#include "transport/td.h"
#include "transport/td_codes.h"
#include "transport/td_profile.h"
#include "transport/winsock.h"

// Asked of the winstation driver at the end of a session, when linked.
int32_t wdGetTerminateInfo(uint32_t* terminating) __attribute__((weak));

namespace {

// Keeps the transport's single driver instance and answers the engine's calls on it through a
// table of nine procedures. TdLoad hands the instance out, PdOpen fills it from the profile and
// opens the device, and PdSetInformation installs the buffer callbacks and starts the connect.
// Output runs through PdWrite: buffers wait in a linked queue, the head goes to the device, and a
// fully written one is parked in held until a later call returns it. TdPoll drives that queue,
// then takes received input, and reports one status per call. The flags byte carries the state
// between these calls.
TdData gTd;

int32_t tdLoadEntry(void*, void* link, void*) { return TdLoad(static_cast<DllLink*>(link), nullptr); }
int32_t tdUnloadEntry(void* d, void* link, void*) { return TdUnload(static_cast<TdData*>(d), static_cast<DllLink*>(link)); }
int32_t tdOpenEntry(void* d, void* a, void* s) {
  return PdOpen(static_cast<TdData*>(d), static_cast<PdOpenBlock*>(a), static_cast<uint16_t*>(s));
}
int32_t tdCloseEntry(void* d, void*, void*) { return PdClose(static_cast<TdData*>(d)); }
int32_t tdInfoEntry(void* d, void* a, void* s) { return TdInfo(static_cast<TdData*>(d), a, static_cast<uint16_t*>(s)); }
int32_t tdPollEntry(void* d, void*, void*) { return TdPoll(static_cast<TdData*>(d)); }
int32_t tdWriteEntry(void* d, void* a, void* s) {
  return PdWrite(static_cast<TdData*>(d), static_cast<OutBuf**>(a), static_cast<uint16_t*>(s));
}
int32_t tdQueryEntry(void* d, void* a, void* s) {
  return PdQueryInformation(static_cast<TdData*>(d), static_cast<PdInformation*>(a), static_cast<uint16_t*>(s));
}
int32_t tdSetEntry(void* d, void* a, void* s) {
  return PdSetInformation(static_cast<TdData*>(d), static_cast<PdInformation*>(a), static_cast<uint16_t*>(s));
}

// The position is the procedure number the engine calls by, so the order is fixed: write, query
// and set must sit at 6, 7 and 8 to match kTdProcWrite, kTdProcQueryInfo and kTdProcSetInfo. The
// count 9 is repeated in TdLoad.
DllProc gProcedures[9] = {tdLoadEntry, tdUnloadEntry, tdOpenEntry, tdCloseEntry, tdInfoEntry,
                          tdPollEntry, tdWriteEntry,  tdQueryEntry, tdSetEntry};

// Clears both pointers after freeing, so a failed PdOpen followed by PdClose frees nothing twice.
void freeOpenAllocations(TdData* td) {
  free(td->AddrList);
  td->AddrList = nullptr;
  free(td->pNrDll);
  td->pNrDll = nullptr;
}

// Ends the driver's use of a buffer: pOutBufFree for one that was written, pOutBufError for one
// that was dropped or failed. Both are null from PdOpen's clearing until information class 2
// installs them, hence the test.
void giveBack(TdData* td, OutBuf* b, bool written) {
  OutBufReturnProc proc = written ? td->pOutBufFree : td->pOutBufError;
  if (proc) proc(td->upContext, b);
}

// Maps the engine's last error into the numbers the C library has texts for.
int32_t errorTextNumber(uint32_t code) {
  // Three ranges of engine codes are shifted down, the rest pass unchanged. For example 1000010
  // becomes 1210, 1100003 becomes 1303 and 1100059 becomes 1409.
  if (code >= 1000000 && code <= 1000089) return int32_t(code - 1000000 + 1200);
  if (code >= 1100000 && code <= 1100003) return int32_t(code - 1100000 + 1300);
  if (code >= 1100050 && code <= 1100075) return int32_t(code - 1100050 + 1400);
  return int32_t(code);
}

// The C library has no text for the socket errors of the original platform
// ("Unknown error 10061"): the failures a user meets when connecting get
// their own.
const char* connectErrorText(uint32_t code) {
  switch (code) {
    case WSAECONNREFUSED: return "Connection refused.";
    case WSAETIMEDOUT: return "The connection timed out.";
    case WSAENETUNREACH: return "The network is not reachable.";
    case 10065: return "The host is not reachable.";  // WSAEHOSTUNREACH
    case WSAECONNRESET: return "The host reset the connection.";
    case WSAHOST_NOT_FOUND: return "The host name was not found.";
    case CLIENT_ERROR_HOST_NAME_INVALID: return "The server name could not be resolved.";
    // Null tells the caller to go on to the C library's text.
    default: return nullptr;
  }
}

// Cuts the text to size - 1 characters and always terminates it; a null source gives an empty
// string. The size must be at least 1, since size - 1 would wrap at 0.
void copyText(char* dst, size_t size, const char* src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

TdData* Td_instance() { return &gTd; }

int32_t TdLoad(DllLink* link, void*) {
  if (!link) return CLIENT_ERROR_NULL_MEM_POINTER;
  // A link that already carries instance data is refused before anything is touched, because the
  // clearing below would wipe the state of a running session.
  if (link->pData) return CLIENT_ERROR_DRIVER_IN_USE;
  link->ProcCount = 9;
  link->pProcedures = gProcedures;
  std::memset(&gTd, 0, sizeof gTd);
  link->pData = &gTd;
  return 0;
}

int32_t TdUnload(TdData*, DllLink* link) {
  if (link) {
    link->ProcCount = 0;
    link->pProcedures = nullptr;
  }
  return 0;
}

// The caller gets a coarse code while the precise one stays in lastError for query class 1. A
// refused connection, 10061, returns 1030 here, yet the query can still say "Connection refused."
// Later errors do not replace the first, which is normally the cause of the others.
int32_t TdMapSocketError(TdData* td, int32_t code) {
  if (code == 0) return 0;
  if (td && td->lastError == 0) td->lastError = uint32_t(code);
  switch (code) {
    case CLIENT_STATUS_CGP_DISCONNECT:
    case CLIENT_STATUS_CGP_RECONNECT:
    case CLIENT_STATUS_CGP_WARNING:
    case CLIENT_STATUS_CGP_UNWARN:
    case CLIENT_STATUS_CGP_DISCONNECT_WARN:
    case kTdKeptStatus213:
      return code;
    default:
      return kTdConnectionError;
  }
}

int32_t PdOpen(TdData* td, PdOpenBlock* open, uint16_t* size) {
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TdOpen: Entry.");
  // Clears whatever an earlier session or a set call left, including the callbacks, so information
  // class 2 has to come after the open.
  std::memset(td, 0, sizeof *td);
  char driver[41];
  TdGetProfileString("Server", "TransportDriver", "Standard COM Port", driver, sizeof driver);
  // Only the name "TCP/IP", in any case, makes the browser addresses below be read; a missing
  // setting yields the default name and skips them.
  bool tcpIp = strcasecmp(driver, "TCP/IP") == 0;

  char resolver[14];
  TdGetProfileString("Transport", "NameResolverWeb", "", resolver, sizeof resolver);
  if (resolver[0]) {
    char path[kPathBuffer] = {0};
    bool joined = false;
    // The resolver is looked for in the module directory when one is given and the path can be
    // built; otherwise its bare name is kept and locating it is left to ModuleLoad.
    if (open && open->moduleDirectory && open->moduleDirectory[0] && Path_initFromNative(path, open->moduleDirectory) == 0 &&
        Path_append(path, resolver) == 0) {
      char native[kPathBuffer];
      if (Path_extractNative(path, native) == 0) {
        td->pNrDll = strdup(native);
        joined = true;
      }
    }
    if (!joined) td->pNrDll = strdup(resolver);
    // Covers both strdup calls. Nothing else has been allocated yet, so there is nothing to
    // release.
    if (!td->pNrDll) return CLIENT_ERROR_NO_MEMORY;
  }

  bool noDefaultCsl = TdGetProfileBool("Server", "DoNotUseDefaultCSL", 0) != 0;
  if (tcpIp) {
    const char* section = noDefaultCsl ? "Server" : "Transport";
    const char* key = noDefaultCsl ? "LocHttpBrowserAddress" : "HttpBrowserAddress";
    const char* moreSection = noDefaultCsl ? "Server" : "RIVorovu";
    char entries[kTdAddrListCount][65] = {};
    TdGetProfileString(section, key, "", entries[0], 65);
    if (!entries[0][0]) TdGetProfileString("RIVorovu", "RXPHttpBrowserAddress", "rxp", entries[0], 65);
    // The first address has no number in its key and the others count from 2, so
    // "HttpBrowserAddress2" lands in entries[1] and "HttpBrowserAddress15" in entries[14].
    for (int i = 2; i <= kTdAddrListCount; ++i) {
      char name[40];
      snprintf(name, sizeof name, "%s%d", key, i);
      TdGetProfileString(moreSection, name, "", entries[i - 1], 65);
    }
    copyText(td->NetBrowserAddress, sizeof td->NetBrowserAddress, entries[0]);
    if (td->NetBrowserAddress[0]) {
      // The list exists only when there is a first address. Its 15 rows of 65 bytes match the
      // local array exactly, which the single memcpy below relies on.
      td->AddrList = static_cast<char(*)[65]>(calloc(kTdAddrListCount, 65));
      if (!td->AddrList) {
        freeOpenAllocations(td);
        return CLIENT_ERROR_NO_MEMORY;
      }
      std::memcpy(td->AddrList, entries, sizeof entries);
    }
    if (TdGetProfileInt("RIVorovu", "UseAlternateAddress", 0) & 1) td->flags |= kTdUseAlternateAddress;
  }
  td->BrowserRetry = uint16_t(TdGetProfileInt("Transport", "BrowserRetry", 3));
  td->BrowserTimeout = uint16_t(TdGetProfileInt("Transport", "BrowserTimeout", 1000));
  td->OutBufLength = uint16_t(TdGetProfileInt("Transport", "OutBufLength", 1460));
  td->OutBufCountHost = uint16_t(TdGetProfileInt("Transport", "OutBufCountHost", 6));
  td->OutBufCountClient = uint16_t(TdGetProfileInt("Transport", "OutBufCountClient", 6));

  // The device opens after the settings are read, so it finds them in td. If it fails, the
  // resolver name and address list are released here.
  int32_t rc = Td_DeviceOpen(td, open, size);
  if (rc != 0) {
    AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TdOpen: device open failed, rc=%d", rc);
    freeOpenAllocations(td);
    return rc;
  }
  if (open) {
    td->headerBytes = open->headerSize;
    td->trailerBytes = open->trailerSize;
  }
  // Set last, so that PdWrite takes no buffers into the queue of a half-opened driver.
  td->flags |= kTdOpen;
  return 0;
}

int32_t PdClose(TdData* td) {
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TdClose: Entry.");
  // Returns the waiting buffers first, while the callbacks and the device are still in place.
  CancelWrite(td);
  freeOpenAllocations(td);
  free(td->savedErrorText);
  td->savedErrorText = nullptr;
  TdDeviceClose(td);
  return 0;
}

int32_t TdInfo(TdData* td, void* request, uint16_t* size) {
  struct Request {
    uint8_t* block;
    uint16_t length;
  };
  auto* r = static_cast<Request*>(request);
  if (!r) return CLIENT_ERROR_BAD_PARAMETER;
  uint16_t given = r->length;
  // The needed length is written back before the check, so a caller with too small a block learns
  // that it must offer 60 bytes.
  r->length = kTdInfoBlockLength;
  if (given < kTdInfoBlockLength || !r->block) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint8_t* b = r->block;
  b[0] = kTdInfoBlockLength;
  b[1] = 0;
  b[3] = 5;
  b[4] = 1;
  b[5] = 2;
  // Low byte first: a length of 1460 is 0x05B4 and is stored as 0xB4, 0x05.
  b[36] = uint8_t(td->OutBufLength);
  b[37] = uint8_t(td->OutBufLength >> 8);
  TdDeviceInfo(td, b);
  return 0;
}

// Called with a buffer to queue it, or with none, as TdPoll does, to move the queue on. Each call
// makes at most one device write, so a long queue drains over several calls. A buffer that was
// taken in comes back through a callback, not through the return value.
int32_t PdWrite(TdData* td, OutBuf** param, uint16_t* size) {
  if (size) *size = sizeof(OutBuf*);
  OutBuf* given = param ? *param : nullptr;
  if (!(td->flags & kTdOpen)) {
    // A driver not open, or already cancelled, hands the buffer straight back as unsent and still
    // reports success.
    if (given) giveBack(td, given, false);
    return 0;
  }
  if (given) {
    given->pLink = nullptr;
    if (td->queueTail) td->queueTail->pLink = given;
    else td->queueHead = given;
    td->queueTail = given;
  }
  // The held buffer must be settled before anything new is written, as there is room for only one.
  if (td->held) {
    OutBuf* h = td->held;
    if (CGP_IsEnabled()) {
      // Session reliability copies what it is given, so the buffer is free
      // once the output it still holds has gone out.
      Sync_enterCriticalSection(td->connection->lock, 1);
      int flushed = CGPFinishWrite();
      Sync_leaveCriticalSection(td->connection->lock);
      // Output is still pending, so the held buffer stays. The buffer passed in is already queued,
      // and a later call or poll tries again.
      if (!flushed) return 0;
      giveBack(td, h, true);
    } else {
      // A nonzero Word32 marks a buffer that went out in pieces; its start and length are put back
      // before its owner sees it again.
      if (h->Word32) {
        h->pBuffer = reinterpret_cast<uint8_t*>(h->Word32);
        h->ByteCount = h->Word16;
        h->Word32 = 0;
        h->Word16 = 0;
      }
      giveBack(td, h, true);
    }
    td->held = nullptr;
    td->flags |= kTdHeldReleased;
  }
  OutBuf* head = td->queueHead;
  if (!head) return 0;
  auto unlinkHead = [td, head] {
    td->queueHead = head->pLink;
    // Without this, the next append would link onto a buffer that has already left the queue.
    if (!td->queueHead) td->queueTail = nullptr;
    head->pLink = nullptr;
  };
  // An empty buffer has nothing to send and would never count as progress, so it is returned
  // unsent and the device is not called.
  if (head->ByteCount == 0) {
    unlinkHead();
    giveBack(td, head, false);
    return 0;
  }
  td->flags |= kTdWriteAttempted;
  uint16_t written = 0;
  int32_t rc = Td_DeviceWrite(td, head, &written);
  if (rc != 0) {
    unlinkHead();
    giveBack(td, head, false);
    ++td->counters[kTdOutputErrors];
    return rc;
  }
  td->counters[kTdBytesSent] += written;
  ++td->counters[kTdOutputFrames];
  if (td->writeHook) td->writeHook(head->pBuffer, written);
  if (written >= head->ByteCount) {
    unlinkHead();
    // Not returned yet: the next call does that, and sets kTdHeldReleased for the poll to report.
    // The slot is free here, because the block above either emptied it or returned.
    td->held = head;
  } else if (written > 0) {
    // The original start and length are saved only on the first partial write. With 1460 bytes and
    // 1000 written, Word16 keeps 1460, pBuffer moves on by 1000 and ByteCount becomes 460; the
    // buffer stays at the head, so the stream keeps its order.
    if (!head->Word32) {
      head->Word32 = reinterpret_cast<uintptr_t>(head->pBuffer);
      head->Word16 = head->ByteCount;
    }
    head->pBuffer += written;
    head->ByteCount = uint16_t(head->ByteCount - written);
  }
  return 0;
}

// The first two polls only report the connection, in two steps, and touch neither output nor
// input. After that a poll returns a single status, so an activity flag that loses to an earlier
// return stays set for a later poll.
int32_t TdPoll(TdData* td) {
  if (!(td->flags & kTdConnectedDelivered)) {
    if (!(td->flags & kTdFirstPollDone)) {
      td->flags |= kTdFirstPollDone;
      return CLIENT_STATUS_TTY_CONNECTED;
    }
    td->flags |= kTdConnectedDelivered;
    return CLIENT_STATUS_CONNECTED;
  }
  int32_t rc = PdWrite(td, nullptr, nullptr);
  if (rc != 0) return rc;
  rc = RecvThreadDeviceProcessInput(td);
  if (rc == CLIENT_STATUS_NO_DATA) {
    // Start and stop of input are reported once per change, not for each frame or each empty poll.
    if (td->flags & kTdInputFlowing) {
      td->flags &= uint8_t(~kTdInputFlowing);
      return CLIENT_STATUS_INPUT_STOPPED;
    }
  } else if (rc == 0) {
    ++td->counters[kTdInputFrames];
    if (!(td->flags & kTdInputFlowing)) {
      td->flags |= kTdInputFlowing;
      return CLIENT_STATUS_INPUT_STARTED;
    }
  } else {
    ++td->counters[kTdInputErrors];
    return rc;
  }
  if (td->flags & kTdWriteAttempted) {
    td->flags &= uint8_t(~kTdWriteAttempted);
    return CLIENT_STATUS_WRITE_ATTEMPTED;
  }
  if (td->flags & kTdHeldReleased) {
    td->flags &= uint8_t(~kTdHeldReleased);
    return CLIENT_STATUS_BUFFER_RELEASED;
  }
  return rc;
}

void CancelWrite(TdData* td) {
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TdCancelWrite: Entry.");
  // Closes the queue to new buffers before the callbacks run, so a PdWrite made from inside one
  // cannot refill it. Only PdOpen sets the flag again.
  td->flags &= uint8_t(~kTdOpen);
  OutBuf* b = td->queueHead;
  // The chain is detached first, and each link is read before its buffer is given away, since the
  // owner may reuse it at once.
  td->queueHead = td->queueTail = nullptr;
  while (b) {
    OutBuf* next = b->pLink;
    b->pLink = nullptr;
    giveBack(td, b, false);
    b = next;
  }
  if (td->held) {
    giveBack(td, td->held, false);
    td->held = nullptr;
  }
}

int32_t PdQueryInformation(TdData* td, PdInformation* info, uint16_t* size) {
  if (size) *size = sizeof(PdInformation);
  if (!info) return 0;
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TdQueryInformation: class %u", unsigned(info->InfoClass));
  switch (info->InfoClass) {
    case 1: {
      if (!info->pData || info->DataLength < sizeof(TdLastErrorBlock)) break;
      auto* e = static_cast<TdLastErrorBlock*>(info->pData);
      e->errorCode = td->lastError;
      // A resolver's saved message takes precedence and is handed out once; after that the query
      // answers from lastError.
      if (td->savedErrorText) {
        copyText(e->protocolName, sizeof e->protocolName, td->protocolName);
        copyText(e->message, sizeof e->message, td->savedErrorText);
        free(td->savedErrorText);
        td->savedErrorText = nullptr;
      } else {
        copyText(e->protocolName, sizeof e->protocolName, "TCP/IP");
        const char* text = connectErrorText(td->lastError);
        if (!text) text = strerror(errorTextNumber(td->lastError));
        if (!text || !text[0]) text = strerror(65535);
        copyText(e->message, sizeof e->message, text);
      }
      info->AnswerLength = sizeof(TdLastErrorBlock);
      break;
    }
    case 17:
      if (info->pData && info->DataLength >= 6) {
        auto* w = static_cast<uint16_t*>(info->pData);
        w[0] = td->OutBufLength;
        w[1] = td->OutBufCountHost;
        w[2] = td->OutBufCountClient;
        info->AnswerLength = 6;
      }
      break;
    case 24:
      if (info->pData && info->DataLength >= 28) {
        auto* w = static_cast<uint32_t*>(info->pData);
        // The six counters fill bytes 4 to 27 of the 28; the first word is left as the caller had
        // it.
        std::memcpy(w + 1, td->counters, sizeof td->counters);
        info->AnswerLength = 28;
      }
      break;
    case 29:
    case 31:
      Td_DeviceQueryInfo(td, info);
      break;
    case 21:
      if (CGP_IsEnabled() && td->connection) {
        Sync_enterCriticalSection(td->connection->lock, 1);
        // Pushes out pending session-reliability output under the same lock PdWrite takes for it.
        CGPFinishWrite();
        Sync_leaveCriticalSection(td->connection->lock);
      }
      break;
    default:
      break;
  }
  return 0;
}

int32_t PdSetInformation(TdData* td, PdInformation* info, uint16_t* size) {
  if (size) *size = sizeof(PdInformation);
  if (!info) return 0;
  AE_TRACE("RXPCLIENT_TRACE_COMPONENT", "TdSetInformation: class %u", unsigned(info->InfoClass));
  switch (info->InfoClass) {
    case 2:
      if (auto* up = static_cast<PdCallUp*>(info->pData)) {
        td->upContext = up->pContext;
        td->pOutBufAlloc = up->pOutBufAlloc;
        td->pOutBufError = up->pOutBufError;
        td->pOutBufFree = up->pOutBufFree;
        td->pProcessInput = up->pProcessInput;
      }
      break;
    case 3:
      // The one class whose result reaches the caller; the others answer 0.
      return Td_DeviceConnect(td);
    case 4:
      Td_DeviceDisconnect(td);
      break;
    case 5:
      CancelWrite(td);
      break;
    case 12:
      td->storedPointer = info->pData;
      break;
    case 13:
      td->storedPointer = nullptr;
      break;
    case 14:
      td->writeHook = reinterpret_cast<void (*)(const uint8_t*, uint16_t)>(info->pData);
      break;
    case 15:
      td->writeHook = nullptr;
      break;
    case 19: {
      // The first-poll flag stays set, so the next poll reports CLIENT_STATUS_CONNECTED again
      // without the TTY step.
      td->flags &= uint8_t(~kTdConnectedDelivered);
      uint32_t terminating = 0;
      // The weak function has a null address when it is not linked, so it is tested before the
      // call.
      if (wdGetTerminateInfo && wdGetTerminateInfo(&terminating) == 0 && terminating && td->connection) {
        if (CGP_IsEnabled()) CGP_SetClosing();
        if (td->connection->threadStarted) Td_destroyRecvThread(td->connection);
      }
      break;
    }
    case 27:
      td->OutBufLength = 530;
      break;
    case 30:
      td->OutBufCountHost = uint16_t(TdGetProfileInt("Transport", "OutBufCountHost2", 42));
      td->OutBufCountClient = uint16_t(TdGetProfileInt("Transport", "OutBufCountClient2", 42));
      break;
    default:
      break;
  }
  return 0;
}
