// The client-drive request protocol: the dispatcher, the Connect
// negotiation, name, directory and file requests, the combined requests with
// their sub-replies, and the tracked names and burst lists behind the
// burst-error messages.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "channels/cdm/cdm_fileops.h"
#include "channels/cdm/cdm_vd.h"
#include "engine/core/status.h"
#include "runtime/activity.h"
#include "runtime/driver/code_page.h"
#include "runtime/log/trace.h"

namespace {

// Turns request packets from the host into CdmDos calls and sends the answers back through the
// transport. CdmWireDataReceive picks a handler from kDispatch by the packet's first byte; the
// handler checks the packet size, reads little-endian fields at fixed offsets and builds a header
// in Out, with bulk data following from the shared gIo buffer. Connect sets gHostVersion, which
// decides listing formats and volume reply sizes, so it has to come before requests that depend on
// it. The open, write and close handlers maintain the burst lists and tracked names that feed the
// error dialogs, until CdmServerReset clears them.
constexpr uint32_t kIoBufferSize = 63000;
// A result word keeps the class in its low byte and the DOS code in its high byte: 0x1809 is class
// 9, BADFORMAT in kClassNames, with code 0x18.
constexpr uint16_t kBadLength = CdmResult(CDM_ERROR_BADFORMAT, CDM_DOSERROR_BADLENGTH);       // 0x1809
constexpr uint16_t kRenameExists = CdmResult(CDM_ERROR_EXISTS, CDM_DOSERROR_EXISTS);          // 0x500C
constexpr uint16_t kRenameDuplicate = CdmResult(CDM_ERROR_EXISTS, CDM_DOSERROR_DUPNETNAME);   // 0x340C
constexpr uint16_t kNotFound = CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND);          // 0x0208
constexpr int kTrackedCount = 32;
constexpr size_t kTrackedNameMax = 255;
constexpr size_t kBurstMax = 32;
constexpr uint16_t kKeepNone = kCdmNoFileId;

// Shared by reads, listings and checksum blocks. Its contents last only until the next handler
// fills it, so a handler must send what it put here before calling anything else that uses the
// buffer. Sizes asked for by the host can reach 65535 and are therefore cut to kIoBufferSize
// first.
uint8_t gIo[kIoBufferSize];
// Stays 1 until a well-sized Connect request stores the host's own number, so a host that has not
// negotiated gets the oldest formats.
uint16_t gHostVersion = 1;

// Ties an open file id to the name the host opened it by, so that an error dialog can show a name.
// Only the CreatePlus and OpenPlus handlers add entries.
struct TrackedName {
  bool inUse = false;
  uint16_t fileId = 0;
  std::string name;
};
TrackedName gTracked[kTrackedCount];
// gInBurst holds the ids whose latest write was a burst write (type 25 or 26) and that have not
// since been closed, stopped or reported. gFailedBurst holds ids with a failed type 26 write, kept
// until the close reports them.
std::vector<uint16_t> gInBurst, gFailedBurst;

// Indexed by request type, so the order must match kDispatch entry for entry.
const char* const kTypeNames[32] = {
    "Create",     "Open",          "Close",       "Read",           "Write",          "FindFirst",
    "FindNext",   "FindClose",     "GetAttr",     "SetAttr",        "GetDateTime",    "SetDateTime",
    "Delete",     "Rename",        "CreateDir",   "DeleteDir",      "NoEnt",          "ReadCond",
    "FileLock",   "FileUnLock",    "FileChangeSize", "Seek",        "VolumeInfo",     "Connect",
    "FindFirstIndex", "WritePreBurst", "WriteInBurst", "StoppedBurstWrites", "ClosePlus", "CreatePlus",
    "OpenPlus",   "GetAttrPlus"};

const char* const kClassNames[15] = {"NONE",    "RESOURCE", "TEMPORARY", "NOACCESS", "INTERNAL",
                                     "HARDWARE", "SYSTEM",   "INVALID",   "NOTFOUND", "BADFORMAT",
                                     "LOCKED",   "MEDIA",    "EXISTS",    "EOF",      "UNKNOWN"};

std::string resultText(uint16_t word) {
  if (word == 0) return "0(no error)";
  // Classes above 14 are shown as UNKNOWN, which also keeps the index inside the 15 names.
  uint8_t cls = std::min<uint8_t>(CdmResultClass(word), 14);
  char buf[120];
  std::snprintf(buf, sizeof buf, "%#x(CDM_ERROR_%s, CDM_DOSERROR_%s)", unsigned(word), kClassNames[cls],
                CdmDosErrorName(CdmResultCode(word)));
  return buf;
}

void traceResult(const char* handler, uint16_t word) {
  RXP_TRACE(kTraceCdm, 1, "%s: Result=%s", handler, resultText(word).c_str());
}

// Picks the listing entry format from the host version: up to 3 gives 0, 4 to 6 gives 1, and 7 or
// later gives 0x11. The directory checksum call receives the same value as its enable argument.
int selector() { return gHostVersion <= 3 ? 0 : gHostVersion <= 6 ? 1 : 0x11; }

// Neither reader checks bounds; the caller must have compared the packet size first. Offset 2 can
// be read without a check of its own because the dispatcher refuses packets under 4 bytes.
uint16_t u16(const uint8_t* p, uint32_t at) { return base::loadLe16(p + at); }
uint32_t u32(const uint8_t* p, uint32_t at) { return base::loadLe32(p + at); }

// A reply under assembly in a small fixed array.
struct Out {
  // Nothing checks for overflow when appending. The longest reply built here is the volume
  // information for version 5 and later, at 28 bytes; a longer one needs a bigger array.
  uint8_t b[32] = {};
  uint32_t n = 0;
  Out(uint8_t code, uint8_t id) {
    b[0] = code;
    b[1] = id;
    n = 2;
  }
  Out& w16(uint16_t v) {
    base::storeLe16(b + n, v);
    n += 2;
    return *this;
  }
  Out& w32(uint32_t v) {
    base::storeLe32(b + n, v);
    n += 4;
    return *this;
  }
  // Lengthens the reply with zeros, relying on the array being cleared at construction. It never
  // shortens a reply that is already longer than total.
  Out& pad(uint32_t total) {
    n = std::max(n, total);
    return *this;
  }
};

// A final value of 0 leaves the reply open for more data; 1 completes it.
int32_t send(CdmTransport* t, const Out& o, int final) { return CdmTransportSendData(t, o.b, o.n, final); }
// For replies that fit in one piece: answers the request length on success and 0 when the
// transport reports an error, which is the convention of the handlers.
uint32_t sent(CdmTransport* t, const Out& o, uint32_t length) { return send(t, o, 1) == 0 ? length : 0; }

// ---------------------------------------------------------------- bursts and names

bool contains(const std::vector<uint16_t>& list, uint16_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}
// Keeps ids unique and the list at 32 entries at most; when it is full, a new id is dropped
// without a trace.
void addTo(std::vector<uint16_t>& list, uint16_t id) {
  if (!contains(list, id) && list.size() < kBurstMax) list.push_back(id);
}
void removeFrom(std::vector<uint16_t>& list, uint16_t id) { list.erase(std::remove(list.begin(), list.end(), id), list.end()); }
// Called after a successful create or open, because the id may have belonged to an earlier file
// whose burst state must not be blamed on the new one.
void leaveBursts(uint16_t id) {
  removeFrom(gInBurst, id);
  removeFrom(gFailedBurst, id);
}

// Takes the first free slot and keeps at most 255 bytes of the name, exactly as they came in the
// request. With all 32 slots taken the name is only traced as lost, and the open itself still
// succeeds.
void AddTrackedFileName(uint16_t fileId, const uint8_t* name, uint32_t length) {
  for (TrackedName& t : gTracked) {
    if (t.inUse) continue;
    t.inUse = true;
    t.fileId = fileId;
    t.name.assign(reinterpret_cast<const char*>(name), std::min<size_t>(length, kTrackedNameMax));
    return;
  }
  RXP_TRACE(kTraceCdm, 1, "CDMSERV: SERIOUS FAULT - TOO MANY TRACKED FILES!!!!");
}

void RemoveTrackedFileName(uint16_t fileId) {
  for (TrackedName& t : gTracked) {
    if (t.inUse && t.fileId == fileId) {
      t = {};
      return;
    }
  }
  RXP_TRACE(kTraceCdm, 1, "CDMSERV: SERIOUS FAULT - TRACKED FILE NOT FOUND!!!!");
}

// Gathers the tracked names of the ids, one per line, and shows them in a single dialog: text 211
// for kind 0 (failed burst writes, at close) and 212 for kind 1 (bursts still open). Ids without a
// tracked name are skipped, and if no name is found no dialog appears.
void DisplayError(int kind, const std::vector<uint16_t>& ids) {
  std::string text;
  int found = 0;
  for (uint16_t id : ids) {
    for (const TrackedName& t : gTracked) {
      if (!t.inUse || t.fileId != id) continue;
      // The counter is still 0 for the first name, so the line break goes between names and not
      // before the first.
      if (found++) text += '\n';
      text += t.name;
      break;
    }
  }
  RXP_TRACE(kTraceCdm, 1, "CDMSERV: DisplayError n = %d", found);
  if (found) ErrorDialog(kind == 0 ? 211 : 212, 3, nullptr, text.c_str());
}

void CheckForBursts() {
  RXP_TRACE(kTraceCdm, 1, "CDMSERV: CheckForBursts: n = %d", int(gInBurst.size()));
  if (gInBurst.empty()) return;
  std::vector<uint16_t> ids;
  // Emptying the list before the dialog means that one burst is reported once; the next check
  // finds nothing unless new burst writes arrive.
  ids.swap(gInBurst);
  DisplayError(1, ids);
}

// ---------------------------------------------------------------- negotiation, names, directories

uint32_t srvConnect(CdmTransport* t, const uint8_t* p, uint32_t n) {
  uint16_t cp = LocaleQueryServerCodePage();
  if (!cp) cp = LocaleQueryClientCodePage();
  // Runs before the size check, so even a malformed Connect sets the code page. The server's page
  // is preferred, then the client's, then 1252.
  host_CdmSetDriveCodePage(cp ? cp : 1252);
  if (n != 18) return 0;
  gHostVersion = u16(p, 6);
  RXP_TRACE(kTraceCdm, 1, "CdmSrvConnect: host version %d, flags 0x%x", int(gHostVersion), unsigned(u16(p, 8)));
  if (gHostVersion < 4) return n;
  uint16_t flags = uint16_t(host_CdmConnectFlags());
  uint16_t hostFlags = u16(p, 8);
  // From version 7 on, bit 8 selects UTF-8 names (65001), and host flags of 0 count as agreement
  // too. Version 7 with flags 0 or 12 switches; version 7 with flags 4, or version 6 with flags 8,
  // keeps the page chosen above.
  if (gHostVersion >= 7 && (hostFlags == 0 || (hostFlags & 8))) {
    flags |= 8;
    host_CdmSetDriveCodePage(65001);
  }
  Out o(0x97, p[1]);
  o.w16(0).w16(1).w16(10).w16(flags);
  return sent(t, o, n);
}

uint32_t srvVolumeInfo(CdmTransport* t, const uint8_t* p, uint32_t n) {
  RXP_TRACE(kTraceCdm, 1, "CdmServ: VolumeInformation");
  if (n < 6) return 0;
  uint16_t pathLength = u16(p, 2);
  if (uint32_t(pathLength) + 6 != n) {
    Out o(0x96, p[1]);
    // The padding gives the error the length of a filled reply: 20 bytes for version 1, and 24
    // once the scale field is included.
    o.w16(kBadLength).pad(gHostVersion < 2 ? 20 : 24);
    return sent(t, o, n);
  }
  // Drive numbers start at 1 for A, so 3 is drive C, used when the path does not start with a
  // letter and a colon. A path of "d:" gives 'D' - 64 = 4.
  uint8_t drive = 3;
  if (pathLength >= 2 && p[7] == ':') {
    drive = uint8_t(CdmUpperCase(p[6]) - 64);
    RXP_TRACE(kTraceCdm, 1, "CDMSERV: VolInfo: VolNo %d", int(drive));
  } else {
    RXP_TRACE(kTraceCdm, 1, "CDMSERV: Bad VolInfoPath, Size %d", int(pathLength));
  }
  uint32_t total = 0, free = 0, unit = 0, serial = 0;
  uint16_t scale = 0, res = 0, labelLength = 0;
  char label[32];
  CdmDosVolumeInfo(drive, u16(p, 4), &total, &free, &unit, &serial, &scale, &res, label, &labelLength);
  traceResult("CdmSrvVolumeInfo", res);
  Out o(0x96, p[1]);
  o.w16(res).w32(total).w32(free).w32(unit).w32(serial);
  // Fields are only ever added at the end: 20 bytes for version 1, 24 from version 2, 28 from
  // version 5. Existing offsets must stay put for older hosts.
  if (gHostVersion >= 2) o.w32(scale);
  if (gHostVersion >= 5) o.w16(0).w16(0);
  return sent(t, o, n);
}

// Sends a 9-byte header and then the entries already waiting in gIo. The second send is made even
// when bytes is 0, because it carries the final mark that completes the reply.
uint32_t findReply(CdmTransport* t, uint8_t code, uint8_t id, uint16_t fileId, uint16_t bytes, uint16_t res,
                   uint8_t entries, uint32_t n) {
  Out o(code, id);
  o.w16(fileId).w16(bytes).w16(res);
  o.b[o.n++] = entries;
  if (send(t, o, 0) != 0) return 0;
  return CdmTransportSendData(t, gIo, bytes, 1) == 0 ? n : 0;
}

// Serves both find requests. The indexed form has an extra start word at offset 6, which moves the
// count byte from 6 to 8 and the pattern from 7 to 9. Both are answered with code 0x85.
uint32_t findFirst(CdmTransport* t, const uint8_t* p, uint32_t n, bool indexed) {
  uint32_t fixed = indexed ? 9 : 7;
  if (n < fixed) return 0;
  uint16_t patternLength = u16(p, 2);
  if (uint32_t(patternLength) + fixed != n) {
    Out o(0x85, p[1]);
    o.w16(kKeepNone).w16(0).w16(kBadLength);
    o.b[o.n++] = 0;
    return sent(t, o, n);
  }
  uint16_t bufferSize = u16(p, 4);
  uint16_t start = indexed ? u16(p, 6) : 0;
  uint8_t count = p[indexed ? 8 : 6];
  uint16_t bytes = 0, fileId = kCdmNoFileId, res = 0;
  uint8_t entries = 0;
  CdmDosFindFirstIndex(p + fixed, patternLength, start, selector(), gIo, std::min<uint32_t>(bufferSize, kIoBufferSize),
                       &bytes, count, &entries, &fileId, &res);
  traceResult(indexed ? "CdmSrvFindFirstIndex" : "CdmSrvFindFirst", res);
  return findReply(t, 0x85, p[1], fileId, bytes, res, entries, n);
}

// Continues the listing held under the file id from FindFirst. The start index passed is 0, as
// this request has no field for one.
uint32_t srvFindNext(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 7) return 0;
  uint16_t fileId = u16(p, 2), bytes = 0, res = 0;
  uint8_t entries = 0;
  CdmDosFindNext(fileId, 0, selector(), gIo, std::min<uint32_t>(u16(p, 4), kIoBufferSize), &bytes, p[6], &entries,
                 &res);
  traceResult("CdmSrvFindNext", res);
  return findReply(t, 0x86, p[1], fileId, bytes, res, entries, n);
}

// Sends no reply; the result goes only to the trace.
uint32_t srvFindClose(CdmTransport*, const uint8_t* p, uint32_t n) {
  if (n != 4) return 0;
  uint16_t res = 0;
  CdmDosFindClose(u16(p, 2), &res);
  traceResult("CdmSrvFindClose", res);
  return n;
}

// The attribute reply (14 bytes) of a name, with its result.
Out attributeReply(uint8_t id, const uint8_t* name, uint32_t length, uint16_t* outRes) {
  uint16_t attributes = 0, date = 0, time = 0, res = 0;
  uint32_t size = 0;
  CdmDosGetAttr(name, length, &attributes, &size, &date, &time, &res);
  Out o(0x88, id);
  o.w16(res);
  if (res == 0) o.w32(size).w16(attributes).w16(date).w16(time);
  o.pad(14);
  *outRes = res;
  return o;
}

uint32_t srvGetAttr(CdmTransport* t, const uint8_t* p, uint32_t n) {
  uint16_t nameLength = u16(p, 2);
  if (uint32_t(nameLength) + 4 != n) {
    Out o(0x88, p[1]);
    o.w16(kBadLength).pad(14);
    return sent(t, o, n);
  }
  uint16_t res = 0;
  Out o = attributeReply(p[1], p + 4, nameLength, &res);
  traceResult("CdmSrvGetAttr", res);
  return sent(t, o, n);
}

// Requests {u16 name length at 2, ..., name at `fixed`} answered {code, id, result}.
template <typename Op>
uint32_t nameRequest(CdmTransport* t, const uint8_t* p, uint32_t n, uint32_t fixed, uint8_t code, const char* handler,
                     Op op) {
  if (n < fixed) return 0;
  uint16_t nameLength = u16(p, 2);
  uint16_t res = kBadLength;
  if (uint32_t(nameLength) + fixed == n) res = op(p + fixed, nameLength);
  traceResult(handler, res);
  Out o(code, p[1]);
  o.w16(res);
  return sent(t, o, n);
}

uint32_t srvSetAttr(CdmTransport* t, const uint8_t* p, uint32_t n) {
  return nameRequest(t, p, n, 6, 0x89, "CdmSrvSetAttr", [&](const uint8_t* name, uint16_t length) {
    uint16_t res = 0;
    CdmDosSetAttr(name, length, u16(p, 4), &res);
    return res;
  });
}

// A request whose only argument is the name: the DOS call's result is the answer.
using DosNameCall = void (*)(const uint8_t* path, uint32_t length, uint16_t* outRes);
uint32_t nameOnlyRequest(CdmTransport* t, const uint8_t* p, uint32_t n, uint32_t fixed, uint8_t code,
                         const char* handler, DosNameCall call) {
  return nameRequest(t, p, n, fixed, code, handler, [call](const uint8_t* name, uint16_t length) {
    uint16_t res = 0;
    call(name, length, &res);
    return res;
  });
}

uint32_t srvDelete(CdmTransport* t, const uint8_t* p, uint32_t n) {
  return nameOnlyRequest(t, p, n, 4, 0x8C, "CdmSrvDelete", CdmDosDelete);
}

uint32_t srvCreateDir(CdmTransport* t, const uint8_t* p, uint32_t n) {
  // The name starts at offset 12 here, not 4; the bytes between the length and the name are not
  // read.
  return nameOnlyRequest(t, p, n, 12, 0x8E, "CdmSrvCreateDir", CdmDosCreateDir);
}

uint32_t srvDeleteDir(CdmTransport* t, const uint8_t* p, uint32_t n) {
  return nameOnlyRequest(t, p, n, 4, 0x8F, "CdmSrvDeleteDir", CdmDosDeleteDir);
}

// The two names lie back to back after the 6-byte fixed part, without a separator, so the old
// length is what locates the new name.
uint32_t srvRename(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n < 6) return 0;
  uint16_t oldLength = u16(p, 2), newLength = u16(p, 4);
  uint16_t res = kBadLength;
  // The sum is taken in 32 bits, so two large lengths cannot wrap around and match a short packet.
  if (uint32_t(oldLength) + newLength + 6 == n) {
    CdmDosRename(p + 6, oldLength, p + 6 + oldLength, newLength, &res);
    // The host is told 0x500C in place of 0x340C: the class stays EXISTS and only the DOS code
    // changes.
    if (res == kRenameDuplicate) res = kRenameExists;
  }
  traceResult("CdmSrvRename", res);
  Out o(0x8D, p[1]);
  o.w16(res);
  return sent(t, o, n);
}

uint32_t srvNoEnt(CdmTransport*, const uint8_t*, uint32_t n) {
  RXP_TRACE(kTraceCdm, 1, "CDMSRV: No ent called! Size %d", int(n));
  return 0;
}

// Fills the table slots of FileLock and FileUnLock, so those requests pass the dispatcher without
// a reply.
uint32_t srvNothing(CdmTransport*, const uint8_t*, uint32_t) { return 0; }

// ---------------------------------------------------------------- files

uint32_t openReply(CdmTransport* t, uint8_t code, uint8_t id, uint16_t fileId, uint16_t res, uint32_t n) {
  Out o(code, id);
  o.w16(fileId).w16(res);
  return sent(t, o, n);
}

// The name follows a 14-byte fixed part, of which the access mode, create flags and attributes at
// 4, 6 and 8 are used. A failed create is still answered, with the id and result the DOS call
// left.
uint32_t srvCreate(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n < 14) return 0;
  uint16_t nameLength = u16(p, 2);
  if (uint32_t(nameLength) + 14 != n) return openReply(t, 0x80, p[1], kKeepNone, kBadLength, n);
  uint16_t fileId = kKeepNone, res = 0;
  CdmDosCreate(p + 14, nameLength, u16(p, 4), u16(p, 6), u16(p, 8), &fileId, &res);
  if (res == 0) leaveBursts(fileId);
  traceResult("CdmSrvCreate", res);
  return openReply(t, 0x80, p[1], fileId, res, n);
}

uint32_t srvOpen(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n < 6) return 0;
  uint16_t nameLength = u16(p, 2);
  if (uint32_t(nameLength) + 6 != n) return openReply(t, 0x81, p[1], kKeepNone, kBadLength, n);
  uint16_t fileId = kKeepNone, res = 0;
  CdmDosOpen(p + 6, nameLength, u16(p, 4), &fileId, &res);
  if (res == 0) leaveBursts(fileId);
  traceResult("CdmSrvOpen", res);
  return openReply(t, 0x81, p[1], fileId, res, n);
}

// Handles Close (2) and ClosePlus (28). Only ClosePlus is acknowledged, with the file id; a plain
// Close sends nothing back.
uint32_t srvClose(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 4) return 0;
  uint16_t fileId = u16(p, 2);
  if (contains(gFailedBurst, fileId)) {
    removeFrom(gFailedBurst, fileId);
    // Has to come before RemoveTrackedFileName below, since the dialog looks the name up by id.
    DisplayError(0, {fileId});
  }
  removeFrom(gInBurst, fileId);
  uint16_t res = 0;
  CdmDosClose(fileId, &res);
  RemoveTrackedFileName(fileId);
  RXP_TRACE(kTraceCdm, 1, "CdmSrvClose: FileId %u", unsigned(fileId));
  if (p[0] != 28) return n;
  Out o(0x9C, p[1]);
  o.w16(fileId);
  return sent(t, o, n);
}

// Answers in two sends: a 12-byte header with the file's time, date, byte count and result, then
// the data from gIo. The data send completes the reply even when nothing was read.
uint32_t srvRead(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 10) {
    RXP_TRACE(kTraceCdm, 1, "CdmSrvRead: Size %d != sizeof(READ_REQUEST)", int(n));
    return 0;
  }
  uint16_t fileId = u16(p, 2);
  RXP_TRACE(kTraceCdm, 1, "CDMSERV: r->ReadSize %d, IO_BUFFER_SIZE %d", int(u16(p, 8)), int(kIoBufferSize));
  uint16_t time = 0, date = 0, got = 0, res = 0;
  CdmDosRead(fileId, gIo, uint16_t(std::min<uint32_t>(u16(p, 8), kIoBufferSize)), u32(p, 4), &time, &date, &got, &res);
  traceResult("CdmSrvRead", res);
  Out o(0x83, p[1]);
  o.w16(fileId).w16(time).w16(date).w16(got).w16(res);
  int32_t rc = send(t, o, 0);
  if (rc == 0) rc = CdmTransportSendData(t, gIo, got, 1);
  if (rc != 0) {
    RXP_TRACE(kTraceCdm, 1, "CdmSrvRead: Transport Send Error %d", int(rc));
    return 0;
  }
  return n;
}

// Serves Write (4), WritePreBurst (25) and WriteInBurst (26), telling them apart by the type byte;
// the data follows the 10-byte fixed part.
uint32_t srvWrite(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n < 10) return 0;
  uint8_t type = p[0];
  uint16_t fileId = u16(p, 2), count = u16(p, 8);
  if (uint32_t(count) + 10 != n) {
    Out o(0x84, p[1]);
    o.w16(fileId).w16(0).w16(kBadLength);
    return sent(t, o, n);
  }
  // An ordinary write ends the file's burst and either burst type starts or continues one. This is
  // recorded before the write, so it holds whatever the result.
  if (type == 4)
    removeFrom(gInBurst, fileId);
  else
    addTo(gInBurst, fileId);
  uint16_t written = 0, res = 0;
  CdmDosWrite(fileId, p + 10, count, u32(p, 4), &written, &res);
  // Remembered so that srvClose can show the file's name to the user; the failing result also goes
  // back in this reply.
  if (type == 26 && res != 0) addTo(gFailedBurst, fileId);
  traceResult("CdmSrvWrite", res);
  Out o(type == 4 ? 0x84 : type == 25 ? 0x99 : 0x9A, p[1]);
  o.w16(fileId).w16(written).w16(res);
  return sent(t, o, n);
}

uint32_t srvGetDateTime(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 4) return 0;
  uint16_t fileId = u16(p, 2), date = 0, time = 0, res = 0;
  CdmDosGetDateTime(fileId, &date, &time, &res);
  traceResult("CdmSrvGetDateTime", res);
  Out o(0x8A, p[1]);
  // Date comes before time here and in SetDateTime, whereas the Read and ReadCond messages put
  // time first.
  o.w16(fileId).w16(date).w16(time).w16(res);
  return sent(t, o, n);
}

uint32_t srvSetDateTime(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 8) return 0;
  uint16_t fileId = u16(p, 2), res = 0;
  CdmDosSetDateTime(fileId, u16(p, 4), u16(p, 6), &res);
  traceResult("CdmSrvSetDateTime", res);
  Out o(0x8B, p[1]);
  o.w16(fileId).w16(res);
  return sent(t, o, n);
}

// Reads only if the file differs from the host's copy. The time and date words go in with the
// host's values and come back with the file's, so the reply carries the current stamp either way.
uint32_t srvReadCond(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 18) return 0;
  uint16_t fileId = u16(p, 2), time = u16(p, 4), date = u16(p, 6), got = 0, res = 0;
  int unchanged = 0;
  CdmDosReadCond(fileId, gIo, uint16_t(std::min<uint32_t>(u16(p, 16), kIoBufferSize)), u32(p, 8), &time, &date, &got,
                 &unchanged, &res);
  // An unchanged file sends no data: the header then has a count of 0 and a last word of 1,
  // followed by an empty final send.
  if (unchanged) got = 0;
  traceResult("CdmSrvReadCond", res);
  Out o(0x91, p[1]);
  o.w16(fileId).w16(time).w16(date).w16(got).w16(res).w16(unchanged ? 1 : 0);
  if (send(t, o, 0) != 0) return 0;
  return CdmTransportSendData(t, gIo, got, 1) == 0 ? n : 0;
}

uint32_t srvFileChangeSize(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 8) return 0;
  uint16_t fileId = u16(p, 2), res = 0;
  CdmDosFileChangeSize(fileId, u32(p, 4), &res);
  traceResult("CdmSrvFileChangeSize", res);
  Out o(0x94, p[1]);
  o.w16(fileId).w16(res);
  return sent(t, o, n);
}

uint32_t srvSeek(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n != 9) return 0;
  uint16_t fileId = u16(p, 2), res = 0;
  uint32_t position = 0;
  // Byte 8 is the origin; the offset travels as a plain 32-bit word and CdmDosSeek applies the
  // sign where the origin calls for it.
  CdmDosSeek(fileId, u32(p, 4), p[8], &position, &res);
  traceResult("CdmSrvSeek", res);
  Out o(0x95, p[1]);
  o.w16(fileId).w32(position).w16(res);
  return sent(t, o, n);
}

uint32_t srvStoppedBurstWrites(CdmTransport*, const uint8_t* p, uint32_t n) {
  if (n <= 4) return 0;
  // This packet has no request id: the count sits at offset 1 and the file ids start at 3. Two
  // files make 3 + 2 * 2 = 7 bytes. Since there is no id to answer to, no reply is sent.
  uint16_t count = u16(p, 1);
  if (3u + 2u * count != n) return 0;
  for (uint16_t i = 0; i < count; ++i) removeFrom(gInBurst, u16(p, 3 + 2u * i));
  RXP_TRACE(kTraceCdm, 1, "CdmSrvStoppedBurstWrites: %d files", int(count));
  return n;
}

// Appends the attribute sub-reply (14 bytes, or nothing when the name has
// none); answers its length, or -1 when the append failed.
int appendAttributes(CdmTransport* t, const uint8_t* name, uint32_t length) {
  uint16_t res = 0;
  Out a = attributeReply(0, name, length, &res);
  if (res != 0) return 0;
  return send(t, a, 0) == 0 ? 14 : -1;
}

// The directory checksum block of the first `dirLength` bytes of the name.
int appendDirCrcs(CdmTransport* t, const uint8_t* name, uint16_t dirLength) {
  uint32_t limit = std::min<uint32_t>(CdmLargestIo(), kIoBufferSize);
  uint32_t size = CdmDosGetDirCrcs(name, dirLength, selector(), gIo, limit);
  if (size == 0) return 0;
  return CdmTransportSendData(t, gIo, size, 0) == 0 ? int(size) : -1;
}

// Appends a Read-style sub-reply with the start of the file and answers its length, 12 plus the
// data. Because a sent block is at least 12 bytes long, 0 can only mean a transport failure. A
// failed read is still sent, with its result in the header.
int AddFirstBlockReply(CdmTransport* t, uint16_t fileId) {
  uint16_t time = 0, date = 0, got = 0, res = 0;
  uint16_t count = uint16_t(std::min<uint32_t>(CdmLargestIo(), kIoBufferSize));
  CdmDosRead(fileId, gIo, count, 0, &time, &date, &got, &res);
  traceResult("AddFirstBlocksReply", res);
  Out o(0x83, 0);
  o.w16(fileId).w16(time).w16(date).w16(got).w16(res);
  int32_t rc = send(t, o, 0);
  if (rc == 0) rc = CdmTransportSendData(t, gIo, got, 0);
  if (rc != 0) {
    RXP_TRACE(kTraceCdm, 1, "AddFirstBlocksReply: Transport Send Error %d", int(rc));
    return 0;
  }
  return 12 + got;
}

// Creates the file and returns its attributes in the same reply. The header goes out first with a
// length of 0, which is patched once the size of the attribute part is known.
uint32_t srvCreatePlus(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n < 14) return 0;
  uint16_t nameLength = u16(p, 2);
  if (uint32_t(nameLength) + 14 != n) {
    Out o(0x9D, p[1]);
    o.w16(kKeepNone).w16(kBadLength).w16(0);
    return sent(t, o, n);
  }
  const uint8_t* name = p + 14;
  uint16_t fileId = kKeepNone, res = 0;
  CdmDosCreate(name, nameLength, u16(p, 4), u16(p, 6), u16(p, 8), &fileId, &res);
  if (res == 0) {
    leaveBursts(fileId);
    AddTrackedFileName(fileId, name, nameLength);
  }
  traceResult("CdmSrvCreatePlus", res);
  Out o(0x9D, p[1]);
  o.w16(fileId).w16(res).w16(0);
  if (send(t, o, 0) != 0) return 0;
  int attr = appendAttributes(t, name, nameLength);
  if (attr < 0) return 0;
  // The offset counts back from the end of what has been sent. The length word is the last 2 bytes
  // of the 8-byte header, so with 14 attribute bytes behind it the distance is 16.
  CdmTransportPatch16(t, uint32_t(attr) + 2, uint16_t(attr));
  // The empty final send completes the reply; the length must be patched before it.
  return CdmTransportSendData(t, nullptr, 0, 1) == 0 ? n : 0;
}

// Opens a file and adds what the host may need next: attributes if the name has them, then either
// directory checksums when the name was not found (byte 8 set) or the first block when the open
// worked (byte 9 set). The two results exclude each other, so at most one of those follows the
// attributes.
uint32_t srvOpenPlus(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n < 10) return 0;
  uint16_t nameLength = u16(p, 2), dirLength = u16(p, 4);
  // The checksummed directory is a leading part of the name, never more.
  if (uint32_t(nameLength) + 10 != n || dirLength > nameLength) {
    Out o(0x9E, p[1]);
    o.w16(kKeepNone).w16(kBadLength).w16(0).w16(0).w16(0);
    return sent(t, o, n);
  }
  const uint8_t* name = p + 10;
  uint16_t fileId = kKeepNone, res = 0;
  CdmDosOpen(name, nameLength, u16(p, 6), &fileId, &res);
  if (res == 0) {
    leaveBursts(fileId);
    AddTrackedFileName(fileId, name, nameLength);
  }
  traceResult("CdmSrvOpenPlus", res);
  Out o(0x9E, p[1]);
  o.w16(fileId).w16(res).w16(0).w16(0).w16(0);
  if (send(t, o, 0) != 0) return 0;
  uint32_t after = 0;  // bytes appended behind the header
  int attr = appendAttributes(t, name, nameLength);
  if (attr < 0) return 0;
  after += uint32_t(attr);
  // The 12-byte header ends with three length words, for attributes, checksums and first block,
  // found 6, 4 and 2 bytes before its end. Each distance grows by everything appended so far, so
  // after must be updated before the patch: with 14 attribute bytes the first is 20 back.
  CdmTransportPatch16(t, after + 6, uint16_t(attr));
  if (res == kNotFound && dirLength && p[8]) {
    int crc = appendDirCrcs(t, name, dirLength);
    if (crc < 0) return 0;
    after += uint32_t(crc);
    CdmTransportPatch16(t, after + 4, uint16_t(crc));
  }
  if (res == 0 && p[9]) {
    int block = AddFirstBlockReply(t, fileId);
    if (block == 0) return 0;
    after += uint32_t(block);
    CdmTransportPatch16(t, after + 2, uint16_t(block));
  }
  return CdmTransportSendData(t, nullptr, 0, 1) == 0 ? n : 0;
}

// Looks up attributes and, when the name is not found and byte 6 is set, appends the checksums of
// the leading directory. The length of that block is the last word of the 16-byte header, hence
// the patch distance of the block size plus 2.
uint32_t srvGetAttrPlus(CdmTransport* t, const uint8_t* p, uint32_t n) {
  if (n < 7) return 0;
  uint16_t nameLength = u16(p, 2), dirLength = u16(p, 4);
  if (uint32_t(nameLength) + 7 != n || dirLength > nameLength) {
    Out o(0x9F, p[1]);
    o.w16(kBadLength).pad(14);
    return sent(t, o, n);
  }
  const uint8_t* name = p + 7;
  uint16_t attributes = 0, date = 0, time = 0, res = 0;
  uint32_t size = 0;
  CdmDosGetAttr(name, nameLength, &attributes, &size, &date, &time, &res);
  traceResult("CdmSrvGetAttrPlus", res);
  Out o(0x9F, p[1]);
  o.w16(res).w32(size).w16(attributes).w16(date).w16(time).w16(0);
  if (send(t, o, 0) != 0) return 0;
  if (res == kNotFound && dirLength && p[6]) {
    int crc = appendDirCrcs(t, name, dirLength);
    if (crc < 0) return 0;
    CdmTransportPatch16(t, uint32_t(crc) + 2, uint16_t(crc));
  }
  return CdmTransportSendData(t, nullptr, 0, 1) == 0 ? n : 0;
}

using Handler = uint32_t (*)(CdmTransport*, const uint8_t*, uint32_t);

uint32_t srvFindFirst(CdmTransport* t, const uint8_t* p, uint32_t n) { return findFirst(t, p, n, false); }
uint32_t srvFindFirstIndex(CdmTransport* t, const uint8_t* p, uint32_t n) { return findFirst(t, p, n, true); }

// Indexed by the type byte and kept in the order of kTypeNames. Handlers listed more than once,
// srvWrite and srvClose, look at the type again to choose their reply.
const Handler kDispatch[32] = {
    srvCreate,      srvOpen,       srvClose,     srvRead,           srvWrite,       srvFindFirst,
    srvFindNext,    srvFindClose,  srvGetAttr,   srvSetAttr,        srvGetDateTime, srvSetDateTime,
    srvDelete,      srvRename,     srvCreateDir, srvDeleteDir,      srvNoEnt,       srvReadCond,
    srvNothing,     srvNothing,    srvFileChangeSize, srvSeek,      srvVolumeInfo,  srvConnect,
    srvFindFirstIndex, srvWrite,   srvWrite,     srvStoppedBurstWrites, srvClose,   srvCreatePlus,
    srvOpenPlus,    srvGetAttrPlus};

}  // namespace

// Answers the number of bytes taken, or 0 for a packet it rejects. Once a request is dispatched
// the whole length counts as taken, whatever the handler returned.
uint32_t CdmWireDataReceive(CdmTransport* transport, const uint8_t* packet, uint32_t length) {
  if (!packet) return 0;
  // A lone byte of 0 or 1 is not a request but prompts the check for bursts still open; any other
  // packet under 4 bytes is refused.
  if (length == 1 && packet[0] <= 1) {
    CheckForBursts();
    return 1;
  }
  if (length < 4) return 0;
  uint8_t type = packet[0];
  // Must precede the trace and the call below, as both index 32-entry tables with the type.
  if (type > 31) {
    RXP_TRACE(kTraceCdm, 1, "CDMSERV: Type > DispTable, %d", int(type));
    return 0;
  }
  // Type, request id and size only: requests carry the user's file data.
  RXP_TRACE(kTraceCdm, 1, "CDMSERV: Dispatching Request %d (%s), Size %d, Id %d", int(type), kTypeNames[type],
            int(length), int(packet[1]));
  PAL_noteDriveActivity();
  kDispatch[type](transport, packet, length);
  return length;
}

// Returns to the state before Connect. Pending bursts are dropped without a dialog, and files
// still open are not closed here.
void CdmServerReset() {
  gHostVersion = 1;
  for (TrackedName& t : gTracked) t = {};
  gInBurst.clear();
  gFailedBurst.clear();
}
