#include "channels/cdm/cdm_fileops.h"

#include <cstring>
#include <memory>
#include <string>

#include "runtime/log/trace.h"

namespace {

constexpr uint16_t kBadLength = CdmResult(CDM_ERROR_BADFORMAT, CDM_DOSERROR_BADLENGTH);      // 0x1809
constexpr uint16_t kAccessDenied = CdmResult(CDM_ERROR_NOACCESS, CDM_DOSERROR_ACCESSDENIED); // 0x0503
constexpr uint16_t kBadAccess = CdmResult(CDM_ERROR_INVALID, CDM_DOSERROR_BADACCESS);        // 0x0C07
constexpr uint16_t kNoContext = CdmResult(CDM_ERROR_RESOURCE, CDM_DOSERROR_UNKNOWN);         // 0xFF01
constexpr uint16_t kInvalid = CdmResult(CDM_ERROR_INVALID, CDM_DOSERROR_UNKNOWN);            // 0xFF07
constexpr uint16_t kEntryTooBig = CdmResult(CDM_ERROR_INVALID, CDM_DOSERROR_BADLENGTH);      // 0x1807
constexpr uint16_t kDirExists = CdmResult(CDM_ERROR_EXISTS, CDM_DOSERROR_EXISTS);            // 0x500C
constexpr uint16_t kNoFiles = CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOFILES);           // 0x1208
// Host reads, writes and seeks that fail without a host error of their own.
constexpr uint16_t kReadFault = CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_READFAULT);
constexpr uint16_t kWriteFault = CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_WRITEFAULT);
constexpr uint16_t kSeekError = CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_SEEKERROR);

struct HostPath {
  std::unique_ptr<char[]> path;
  std::string dos;
};

// Copies the request's bytes and maps them; 0 or the result word.
uint16_t prologue(const uint8_t* bytes, uint32_t length, HostPath* out) {
  if (length >= 1024) return kBadLength;
  if (!bytes || length == 0) return CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_PATHNOTFOUND);
  // A NUL inside the name would silently cut it to another name.
  if (std::memchr(bytes, 0, length)) return kAccessDenied;
  out->dos.assign(reinterpret_cast<const char*>(bytes), length);
  uint16_t res = 0;
  out->path.reset(CdmMapDosPathToHost(out->dos.c_str(), &res));
  if (!out->path) return res ? res : CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_PATHNOTFOUND);
  if (std::strlen(out->path.get()) >= 1024) return kBadLength;
  return 0;
}

uint16_t savedError(uint16_t fallback) {
  int32_t e = host_CdmTakeLastError();
  return e == 0 ? fallback : host_CdmErrorWord(e);
}

CdmContext* fileContext(uint16_t id) {
  CdmContext* c = ValidateContext(id);
  return c && c->kind == kCdmContextFile && c->file ? c : nullptr;
}

CdmContext* findContext(uint16_t id) {
  CdmContext* c = ValidateContext(id);
  return c && c->kind == kCdmContextFind && c->find ? c : nullptr;
}

void fillFile(CdmContext* c, const HostPath& p, CdmHostFile handle) {
  CdmFileState* f = c->file;
  f->handle = handle;
  f->driveLetter = p.dos[0];
  size_t n = std::min<size_t>(std::strlen(p.path.get()), sizeof f->path - 1);
  std::memcpy(f->path, p.path.get(), n);
  f->path[n] = '\0';
  f->pathLength = uint16_t(n);
}

// The stored date and time, or the file's own, stored from now on.
uint16_t contextDateTime(uint16_t id, CdmContext* c, uint16_t* date, uint16_t* time) {
  if (ContextGetDateTime(id, date, time)) return 0;
  if (host_CdmDosGetHandleDateTime(c->file->handle, date, time) != 0) return savedError(kReadFault);
  ContextSetDateTime(id, *date, *time);
  return 0;
}

uint16_t readAt(CdmContext* c, uint8_t* buffer, uint16_t count, uint32_t offset, uint16_t* outRead) {
  *outRead = 0;
  host_CdmTakeLastError();
  uint16_t got = 0;
  if (host_CdmDosReadAt(c->file->handle, buffer, count, offset, &got) != 0) {
    uint16_t res = savedError(kReadFault);
    RXP_TRACE(kTraceCdm, 1, "CdmDosRead: Read Error, Class %d, Code %d", CdmResultClass(res), CdmResultCode(res));
    return res;
  }
  *outRead = got;
  return 0;
}

void putU32(uint8_t* d, uint32_t v) {
  CdmPutU16(d, uint16_t(v & 0xFFFF));
  CdmPutU16(d + 2, uint16_t(v >> 16));
}

size_t boundedLength(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// One find entry; false when it does not fit the room left.
bool packFindEntry(const FIND_tag& f, int selector, uint8_t* dest, uint32_t room, uint32_t* size) {
  size_t n = boundedLength(f.cFileName, 255);
  bool longNames = selector & 1;
  uint32_t need = longNames ? uint32_t((selector & 0x10 ? 25 : 24) + n) : 23;
  if (need > room) return false;
  uint16_t date = 0, time = 0;
  host_CdmHostTimeToDos(f.ftLastWriteTime, &date, &time);
  CdmPutU16(dest, time);
  CdmPutU16(dest + 2, date);
  putU32(dest + 4, f.nFileSizeLow);
  CdmPutU16(dest + 8, uint16_t(f.dwFileAttributes & 0xFFFF));
  dest[10] = 12;
  uint8_t* at = dest + 11;
  if (longNames) {
    *at++ = uint8_t(n);
    if (selector & 0x10) *at++ = 0;
    std::memcpy(at, n > 0 ? f.cAlternateFileName : f.cFileName, 12);
    std::memcpy(at + 12, f.cFileName, n);
  } else {
    bool alt = f.cAlternateFileName[0] != 0 && f.cFileName[0] != 0;
    std::memcpy(at, alt ? f.cAlternateFileName : f.cFileName, 12);
  }
  *size = need;
  return true;
}

void endFind(uint16_t id) {
  host_CdmDosFindClose(0);
  FreeContext(id);
}

// The find-next rules on an open listing.
uint16_t nextEntries(uint16_t id, CdmContext* c, int selector, uint8_t* buffer, uint32_t size, uint16_t* bytes,
                     uint8_t requested, uint8_t* entries) {
  uint32_t written = 0;
  uint8_t count = 0;
  uint16_t res = 0;
  while (count < requested) {
    if (!c->pending) {
      host_CdmTakeLastError();
      if (host_CdmDosFindNext(c->findHandle, c->find) != 0) {
        uint8_t cls = 0, code = 0;
        host_CdmError(-1, &cls, &code);
        if (code == CDM_DOSERROR_NOTFOUND) code = CDM_DOSERROR_NOFILES;
        res = CdmResult(cls, code);
        if (code == CDM_DOSERROR_NOFILES) endFind(id);
        break;
      }
    }
    c->pending = 1;
    if (c->findIndex >= c->startIndex) {
      uint32_t entry = 0;
      if (!packFindEntry(*c->find, selector, buffer + written, size - written, &entry)) {
        res = count == 0 ? kEntryTooBig : 0;
        break;
      }
      written += entry;
      ++count;
    }
    ++c->findIndex;
    c->pending = 0;
  }
  *bytes = uint16_t(*bytes + written);
  *entries = uint8_t(*entries + count);
  return res;
}

bool gTableSent = false;
uint8_t gFoldTable[256];
bool gFoldBuilt = false;

void buildFoldTable() {
  if (gFoldBuilt) return;
  gFoldTable[0] = 0;
  for (int i = 1; i < 256; ++i) gFoldTable[i] = uint8_t(i > 127 ? 231 : 7 * (i & 31) + 7);
  gFoldBuilt = true;
}

void addChecksums(const FIND_tag& f, uint8_t* block, uint32_t* pos) {
  size_t n = boundedLength(f.cFileName, 255);
  if (n > 0) {
    CdmPutU16(block + *pos, CdmNameChecksum(reinterpret_cast<const uint8_t*>(f.cFileName), uint32_t(n)));
    *pos += 2;
  }
  const char* shortName = f.cFileName[0] ? f.cAlternateFileName : f.cFileName;
  size_t k = boundedLength(shortName, 12);
  if (k > 0) {
    CdmPutU16(block + *pos, CdmNameChecksum(reinterpret_cast<const uint8_t*>(shortName), uint32_t(k)));
    *pos += 2;
  }
}

}  // namespace

void CdmDosCreate(const uint8_t* path, uint32_t length, uint16_t accessMode, uint16_t createFlags,
                  uint16_t attributes, uint16_t* outFileId, uint16_t* outRes) {
  *outFileId = kCdmNoFileId;
  HostPath p;
  if ((*outRes = prologue(path, length, &p)) != 0) return;
  if (!CdmValidateFileAccessRequest(p.dos[0], kCdmAccessCreate, accessMode & 7, createFlags & CDM_CREATE_TRUNC)) {
    *outRes = kAccessDenied;
    return;
  }
  uint16_t flags = createFlags & 7;
  if (flags == 7) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosCreate: Bad mode combination NEW|EXIST|TRUNC");
    *outRes = kBadAccess;
    return;
  }
  if ((flags & CDM_CREATE_TRUNC) && ((accessMode != 1 && accessMode != 2) || (attributes & kCdmAttrReadOnly))) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosCreate: Bad mode combination TRUNC & !WRITE_ACCESS");
    *outRes = kBadAccess;
    return;
  }
  if (flags == 0 || flags == 4) {
    RXP_TRACE(kTraceCdm, 1, "CDM DOS IO: Create, Bad mode combination Mode 0x%x, Access 0x%x, Attr 0x%x", createFlags,
              accessMode, attributes);
    *outRes = kInvalid;
    return;
  }
  uint16_t id = AllocateContext(kCdmContextFile);
  CdmContext* c = ValidateContext(id);
  if (!c) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosCreate: AllocateContext failed.");
    *outRes = kNoContext;
    return;
  }
  c->file->attributes = attributes;
  c->file->attributesKnown = true;
  c->file->openedForWriting = true;
  CdmHostFile handle = nullptr;
  int rc = -1;
  host_CdmTakeLastError();
  if (flags == CDM_CREATE_NEWFILE) {
    if (host_CdmGetFileAttributes(p.path.get()) != -1) {
      host_CdmSetLastError(kCdmHostFileExists);
    } else if (host_CdmTakeLastError() == kCdmHostNotFound) {
      rc = host_CdmDosCreate(p.path.get(), attributes, 0, &handle);
    } else {
      host_CdmSetLastError(kCdmHostNoPermission);
    }
  } else if (flags == (CDM_CREATE_NEWFILE | CDM_CREATE_TRUNC)) {
    rc = host_CdmDosCreate(p.path.get(), attributes, 1, &handle);
  } else {
    rc = host_CdmDosOpen(p.path.get(), accessMode, &handle);
    if (rc == 0 && (flags & CDM_CREATE_TRUNC) && host_CdmDosChangeSize(handle, 0) != 0) {
      host_CdmDosClose(handle);
      handle = nullptr;
      rc = -1;
    } else if (rc != 0 && (flags & CDM_CREATE_NEWFILE) && host_CdmTakeLastError() == kCdmHostNotFound) {
      RXP_TRACE(kTraceCdm, 1, "CdmDosCreate: _dos_open failed, but CDM_CREATE_NEWFILE");
      rc = host_CdmDosCreate(p.path.get(), attributes, 0, &handle);
    }
  }
  if (rc != 0) {
    *outRes = savedError(CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND));
    RXP_TRACE(kTraceCdm, 1, "CdmDosCreate: CREATNEW failed, ret=%d, ErrCode=%d", rc, *outRes);
    FreeContext(id);
    return;
  }
  fillFile(c, p, handle);
  *outFileId = id;
  *outRes = 0;
}

void CdmDosOpen(const uint8_t* path, uint32_t length, uint16_t accessMode, uint16_t* outFileId, uint16_t* outRes) {
  *outFileId = kCdmNoFileId;
  HostPath p;
  if ((*outRes = prologue(path, length, &p)) != 0) return;
  if (!CdmValidateFileAccessRequest(p.dos[0], kCdmAccessOpen, accessMode & 7, 0)) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosOpen: Access denied");
    *outRes = kAccessDenied;
    return;
  }
  uint16_t id = AllocateContext(kCdmContextFile);
  CdmContext* c = ValidateContext(id);
  if (!c) {
    *outRes = kNoContext;
    return;
  }
  CdmHostFile handle = nullptr;
  host_CdmTakeLastError();
  if (host_CdmDosOpen(p.path.get(), accessMode, &handle) != 0) {
    *outRes = savedError(CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND));
    RXP_TRACE(kTraceCdm, 1, "CdmDosOpen: Error ret=%d, EC=%d", -1, *outRes);
    FreeContext(id);
    return;
  }
  c->file->attributes = 0xFFFF;
  c->file->openedForWriting = (accessMode & 7) != 0;
  fillFile(c, p, handle);
  *outFileId = id;
  *outRes = 0;
}

void CdmDosClose(uint16_t fileId, uint16_t* outRes) {
  CdmContext* c = fileContext(fileId);
  if (!c) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosClose: Bad Context %d", fileId);
    *outRes = kInvalid;
    return;
  }
  host_CdmTakeLastError();
  int rc = host_CdmDosClose(c->file->handle);
  c->file->handle = nullptr;
  if (c->file->dateTimeSet && host_CdmDosSetFileDateTime(c->file->path, c->file->dosDate, c->file->dosTime) != 0)
    rc = -1;
  *outRes = rc == 0 ? 0 : savedError(kWriteFault);
  if (*outRes)
    RXP_TRACE(kTraceCdm, 1, "CdmDosClose: FileId %d, Error Closing Dos Handle ErrClass 0x%x, ErrCode 0x%x", fileId,
              CdmResultClass(*outRes), CdmResultCode(*outRes));
  FreeContext(fileId);
}

void CdmDosRead(uint16_t fileId, uint8_t* buffer, uint16_t count, uint32_t offset, uint16_t* outTime,
                uint16_t* outDate, uint16_t* outRead, uint16_t* outRes) {
  *outRead = 0;
  CdmContext* c = fileContext(fileId);
  if (!c) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosRead: Invalid Server FileId 0x%x", fileId);
    *outRes = kInvalid;
    return;
  }
  if (!CdmValidateFileAccessRequest(c->file->driveLetter, kCdmAccessRead, 0, 0)) {
    *outRes = kAccessDenied;
    return;
  }
  if ((*outRes = readAt(c, buffer, count, offset, outRead)) != 0) return;
  uint16_t date = 0, time = 0;
  if ((*outRes = contextDateTime(fileId, c, &date, &time)) != 0) {
    *outRead = 0;
    return;
  }
  *outDate = date;
  *outTime = time;
}

void CdmDosReadCond(uint16_t fileId, uint8_t* buffer, uint16_t count, uint32_t offset, uint16_t* ioTime,
                    uint16_t* ioDate, uint16_t* outRead, int* outUnchanged, uint16_t* outRes) {
  *outRead = 0;
  *outUnchanged = 0;
  CdmContext* c = fileContext(fileId);
  if (!c) {
    *outRes = kInvalid;
    return;
  }
  if (!CdmValidateFileAccessRequest(c->file->driveLetter, kCdmAccessRead, 0, 0)) {
    *outRes = kAccessDenied;
    return;
  }
  uint16_t date = 0, time = 0;
  if ((*outRes = contextDateTime(fileId, c, &date, &time)) != 0) return;
  if (date == *ioDate && time == *ioTime) {
    *outUnchanged = 1;
    return;
  }
  *ioDate = date;
  *ioTime = time;
  *outRes = readAt(c, buffer, count, offset, outRead);
}

void CdmDosWrite(uint16_t fileId, const uint8_t* data, uint16_t count, uint32_t offset, uint16_t* outWritten,
                 uint16_t* outRes) {
  *outWritten = 0;
  CdmContext* c = fileContext(fileId);
  if (!c) {
    *outRes = kInvalid;
    return;
  }
  if (!CdmValidateFileAccessRequest(c->file->driveLetter, kCdmAccessWrite, 1, 0)) {
    *outRes = kAccessDenied;
    return;
  }
  host_CdmTakeLastError();
  if (host_CdmDosSeek(c->file->handle, offset, 0, 1) < 0) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosWrite: Error Seeking for write");
    *outRes = savedError(kSeekError);
    return;
  }
  uint16_t done = 0;
  int rc = count ? host_CdmDosWrite(c->file->handle, data, count, &done) : 0;
  if (rc != 0 || (count && (done == 0xFFFF ? count != 0xFFFF : done != count))) {
    *outRes = savedError(kWriteFault);
    RXP_TRACE(kTraceCdm, 1, "CdmDosWrite: Write failed, ret=%d, EC=%d", rc, *outRes);
    return;
  }
  *outWritten = count;
  *outRes = 0;
}

void CdmDosSeek(uint16_t fileId, uint32_t offset, int origin, uint32_t* outPosition, uint16_t* outRes) {
  *outPosition = 0xFFFFFFFF;
  CdmContext* c = fileContext(fileId);
  if (!c) {
    *outRes = kInvalid;
    return;
  }
  host_CdmTakeLastError();
  int64_t pos = host_CdmDosSeek(c->file->handle, offset, origin, 1);
  if (pos < 0) {
    *outRes = savedError(kSeekError);
    RXP_TRACE(kTraceCdm, 1, "CdmDosSeek: Returning error %d", *outRes);
    return;
  }
  *outPosition = uint32_t(pos);
  *outRes = 0;
}

void CdmDosFileChangeSize(uint16_t fileId, uint32_t newSize, uint16_t* outRes) {
  CdmContext* c = fileContext(fileId);
  if (!c) {
    *outRes = kInvalid;
    return;
  }
  if (!CdmValidateFileAccessRequest(c->file->driveLetter, kCdmAccessChangeSize, 1, 0)) {
    *outRes = kAccessDenied;
    return;
  }
  host_CdmTakeLastError();
  if (host_CdmDosChangeSize(c->file->handle, newSize) < 0) {
    *outRes = savedError(CdmResult(CDM_ERROR_NOACCESS, CDM_DOSERROR_ACCESSDENIED));
    RXP_TRACE(kTraceCdm, 1, "CdmDosFileChangeSize: Error doing seek %d", *outRes);
    return;
  }
  uint16_t none = 0;
  if (host_CdmDosWrite(c->file->handle, "", 0, &none) != 0) {
    *outRes = savedError(kWriteFault);
    RXP_TRACE(kTraceCdm, 1, "CdmDosFileChangeSize: Error doing write %d", *outRes);
    return;
  }
  RXP_TRACE(kTraceCdm, 1, "CdmDosFileChangeSize: Success, FileSize=0x%x", newSize);
  *outRes = 0;
}

void CdmDosGetAttr(const uint8_t* path, uint32_t length, uint16_t* outAttributes, uint32_t* outSize,
                   uint16_t* outDate, uint16_t* outTime, uint16_t* outRes) {
  // Attributes, sizes and dates tell about the drive's files: reading them
  // needs the right to read the drive.
  if (length > 0 && path && !CdmDriveHasReadAccess(char(path[0]))) {
    *outRes = kAccessDenied;
    return;
  }
  HostPath p;
  if ((*outRes = prologue(path, length, &p)) != 0) return;
  host_CdmTakeLastError();
  if (host_CdmStatItem(p.path.get(), outAttributes, outSize, outDate, outTime) != 0) {
    *outRes = savedError(CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND));
    return;
  }
  *outRes = 0;
}

void CdmDosSetAttr(const uint8_t* path, uint32_t length, uint16_t attributes, uint16_t* outRes) {
  HostPath p;
  if ((*outRes = prologue(path, length, &p)) != 0) return;
  if (!CdmValidateFileAccessRequest(p.dos[0], kCdmAccessSetAttributes, 1, 0)) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosSetAttr: Access denied");
    *outRes = kAccessDenied;
    return;
  }
  host_CdmTakeLastError();
  if (host_CdmDosSetAttr(p.path.get()) != 0) {
    *outRes = savedError(CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND));
    RXP_TRACE(kTraceCdm, 1, "CdmDosSetAttr: Failed! Name :%s, rc=%d", p.dos.c_str(), *outRes);
  }
}

void CdmDosGetDateTime(uint16_t fileId, uint16_t* outDate, uint16_t* outTime, uint16_t* outRes) {
  CdmContext* c = fileContext(fileId);
  if (!c) {
    *outRes = kInvalid;
    return;
  }
  if (!CdmValidateFileAccessRequest(c->file->driveLetter, kCdmAccessGetDateTime, 0, 0)) {
    *outRes = kAccessDenied;
    return;
  }
  *outRes = contextDateTime(fileId, c, outDate, outTime);
}

void CdmDosSetDateTime(uint16_t fileId, uint16_t date, uint16_t time, uint16_t* outRes) {
  CdmContext* c = fileContext(fileId);
  if (!c) {
    RXP_TRACE(kTraceCdm, 1, "CdmSDT: DosSetDateTime Failed, Invalid Context, Index= %d", fileId);
    *outRes = kInvalid;
    return;
  }
  if (!CdmValidateFileAccessRequest(c->file->driveLetter, kCdmAccessSetDateTime, 1, 0)) {
    *outRes = kAccessDenied;
    return;
  }
  ContextSetDateTime(fileId, date, time);
  *outRes = 0;
}

namespace {
void pathOperation(const uint8_t* path, uint32_t length, int request, const char* denied, int (*op)(const char*),
                   uint16_t* outRes) {
  HostPath p;
  if ((*outRes = prologue(path, length, &p)) != 0) return;
  if (!CdmValidateFileAccessRequest(p.dos[0], request, 1, 0)) {
    RXP_TRACE(kTraceCdm, 1, "%s", denied);
    *outRes = kAccessDenied;
    return;
  }
  host_CdmTakeLastError();
  *outRes = op(p.path.get()) == 0 ? 0 : savedError(CdmResult(CDM_ERROR_SYSTEM, CDM_DOSERROR_UNKNOWN));
}
}  // namespace

void CdmDosDelete(const uint8_t* path, uint32_t length, uint16_t* outRes) {
  pathOperation(path, length, kCdmAccessDelete, "CdmDosDelete: Access denied", host_CdmDosRemove, outRes);
}

void CdmDosDeleteDir(const uint8_t* path, uint32_t length, uint16_t* outRes) {
  pathOperation(path, length, kCdmAccessDeleteDir, "CdmDosDeleteDir: Access denied", host_CdmDosRemoveDir, outRes);
}

void CdmDosCreateDir(const uint8_t* path, uint32_t length, uint16_t* outRes) {
  HostPath p;
  if ((*outRes = prologue(path, length, &p)) != 0) return;
  if (!CdmValidateFileAccessRequest(p.dos[0], kCdmAccessCreateDir, 1, 0)) {
    RXP_TRACE(kTraceCdm, 1, "DosCreateDir: Access denied");
    *outRes = kAccessDenied;
    return;
  }
  host_CdmTakeLastError();
  if (host_CdmGetFileAttributes(p.path.get()) != -1) {
    RXP_TRACE(kTraceCdm, 1, "DosCreateDir File exists error");
    *outRes = kDirExists;
    return;
  }
  int32_t why = host_CdmTakeLastError();
  if (why != kCdmHostNotFound) {
    *outRes = host_CdmErrorWord(why);
    return;
  }
  if (host_CdmDosCreateDir(p.path.get()) != 0) {
    *outRes = savedError(CdmResult(CDM_ERROR_SYSTEM, CDM_DOSERROR_UNKNOWN));
    RXP_TRACE(kTraceCdm, 1, "DosCreateDir Error: ErrClass 0x%x, ErrCode 0x%x", CdmResultClass(*outRes),
              CdmResultCode(*outRes));
  }
}

void CdmDosRename(const uint8_t* oldPath, uint32_t oldLength, const uint8_t* newPath, uint32_t newLength,
                  uint16_t* outRes) {
  if (oldLength >= 1024 || newLength >= 1024) {
    *outRes = kBadLength;
    return;
  }
  HostPath to, from;
  if ((*outRes = prologue(newPath, newLength, &to)) != 0) return;
  if ((*outRes = prologue(oldPath, oldLength, &from)) != 0) return;
  // A rename moves the item off the old drive as well as onto the new one.
  if (!CdmValidateFileAccessRequest(to.dos[0], kCdmAccessRename, 1, 0) ||
      !CdmValidateFileAccessRequest(from.dos[0], kCdmAccessRename, 1, 0)) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosRename: Access denied");
    *outRes = kAccessDenied;
    return;
  }
  host_CdmTakeLastError();
  if (host_CdmDosRename(from.path.get(), to.path.get()) != 0)
    *outRes = savedError(CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND));
}

void CdmDosFindFirstIndex(const uint8_t* pattern, uint32_t length, uint16_t startIndex, int selector,
                          uint8_t* buffer, uint32_t bufferSize, uint16_t* outBytes, uint8_t countRequested,
                          uint8_t* outEntries, uint16_t* outFileId, uint16_t* outRes) {
  *outBytes = 0;
  *outEntries = 0;
  *outFileId = kCdmNoFileId;
  if (countRequested == 0) {
    *outRes = kInvalid;
    return;
  }
  if (!pattern || length == 0 || !CdmValidateFileAccessRequest(char(pattern[0]), kCdmAccessFind, 0, 0)) {
    *outRes = kAccessDenied;
    return;
  }
  if (length >= 1024) {
    *outRes = kBadLength;
    return;
  }
  std::string text(reinterpret_cast<const char*>(pattern), length);
  size_t q = text.find('?');
  if (q != std::string::npos && text.compare(q, std::string::npos, "????????.???") == 0)
    text = text.substr(0, q) + "*.*";
  HostPath p;
  if ((*outRes = prologue(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), &p)) != 0) return;
  uint16_t id = AllocateContext(kCdmContextFind);
  CdmContext* c = ValidateContext(id);
  if (!c) {
    *outRes = kNoContext;
    return;
  }
  c->findHandle = 0;
  c->pending = 0;
  c->startIndex = startIndex;
  c->driveLetter = p.dos[0];
  c->find->dwSearchType = 0;
  if (host_CdmDosFindFirst(p.path.get(), c->find) != 0) {
    c->findHandle = int32_t(0xFFFFFFFF);
    FreeContext(id);
    *outRes = kNoFiles;
    return;
  }
  c->pending = 1;
  if (c->findIndex >= startIndex) {
    uint32_t size = 0;
    if (!packFindEntry(*c->find, selector, buffer, bufferSize, &size)) {
      endFind(id);
      *outRes = kEntryTooBig;
      return;
    }
    *outBytes = uint16_t(size);
    *outEntries = 1;
  }
  ++c->findIndex;
  c->pending = 0;
  if (*outEntries < countRequested) {
    uint16_t res = nextEntries(id, c, selector, buffer + *outBytes, bufferSize - *outBytes, outBytes,
                               uint8_t(countRequested - *outEntries), outEntries);
    if (res != 0 && (res < 0x1800 || res > 0x18FF)) {
      if (findContext(id)) endFind(id);
      *outRes = res;
      return;
    }
  }
  *outFileId = id;
  *outRes = 0;
}

void CdmDosFindNext(uint16_t fileId, uint16_t startIndex, int selector, uint8_t* buffer, uint32_t bufferSize,
                    uint16_t* outBytes, uint8_t countRequested, uint8_t* outEntries, uint16_t* outRes) {
  *outBytes = 0;
  *outEntries = 0;
  CdmContext* c = findContext(fileId);
  if (countRequested == 0 || !c) {
    *outRes = kInvalid;
    return;
  }
  c->startIndex = startIndex;
  *outRes = nextEntries(fileId, c, selector, buffer, bufferSize, outBytes, countRequested, outEntries);
}

void CdmDosFindClose(uint16_t fileId, uint16_t* outRes) {
  if (!findContext(fileId)) {
    RXP_TRACE(kTraceCdm, 1, "CdmDosFindClose: FileId 0x%x INVALID!", fileId);
    *outRes = kInvalid;
    return;
  }
  endFind(fileId);
  *outRes = 0;
}

uint16_t CdmNameChecksum(const uint8_t* bytes, uint32_t length) {
  buildFoldTable();
  uint32_t fibA = 1134903170u, fibB = 1836311903u;  // F45, F46
  uint32_t h = 0;
  for (uint32_t at = 0; at < length; at += 4) {
    uint32_t fib = fibA + fibB;  // F(46 + group number)
    fibA = fibB;
    fibB = fib;
    uint32_t g = 0;
    for (uint32_t i = 0; i < 4 && at + i < length; ++i) g |= uint32_t(gFoldTable[bytes[at + i]]) << (8 * i);
    h ^= (g + fib) % 63997u;
  }
  return uint16_t(h == 0 ? 1 : h);
}

void CdmResetDirCrcTable() { gTableSent = false; }

uint32_t CdmDosGetDirCrcs(const uint8_t* path, uint32_t length, int enable, uint8_t* block, uint32_t blockSize) {
  if (!block || blockSize < 4) return 0;
  buildFoldTable();
  auto finish = [&](uint8_t kind, uint32_t dataLength) {
    block[0] = kind;
    block[1] = 0;
    CdmPutU16(block + 2, uint16_t(dataLength));
    return 4 + dataLength;
  };
  uint32_t pos = 4;
  bool copied = false;
  if (!gTableSent) {
    if (blockSize < 4 + 256) return finish(1, 0);
    std::memcpy(block + 4, gFoldTable, 256);
    pos = 260;
    copied = true;
  }
  if (!enable || !path || length == 0 || !CdmValidateFileAccessRequest(char(path[0]), kCdmAccessFind, 0, 0) ||
      length + 3 >= 1024)
    return finish(0, 0);
  std::string text(reinterpret_cast<const char*>(path), length);
  text += "*.*";
  HostPath p;
  if (prologue(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), &p) != 0) return finish(0, 0);
  uint16_t id = AllocateContext(kCdmContextFind);
  CdmContext* c = ValidateContext(id);
  if (!c) return finish(0, 0);
  uint8_t code = CDM_DOSERROR_NOFILES;
  if (host_CdmDosFindFirst(p.path.get(), c->find) == 0) {
    code = 0;
    if (pos + 4 <= blockSize) addChecksums(*c->find, block, &pos);
    while (pos + 6 < blockSize) {
      host_CdmTakeLastError();
      if (host_CdmDosFindNext(0, c->find) != 0) {
        uint8_t cls = 0;
        host_CdmError(-1, &cls, &code);
        if (code == CDM_DOSERROR_NOTFOUND) code = CDM_DOSERROR_NOFILES;
        break;
      }
      addChecksums(*c->find, block, &pos);
    }
  }
  endFind(id);
  if (code == CDM_DOSERROR_NOFILES) {
    if (copied) gTableSent = true;
    return finish(copied ? 3 : 2, pos - 4);
  }
  return finish(code == 0 ? 1 : 0, 0);
}
