#pragma once
// The device side of client drive mapping: host errors and their DOS result
// words, DOS path to host path mapping under a drive's root, the directory
// lister, files, items, dates and the character helpers of DOS names.
//
// Host paths are absolute UTF-8 with "/" separators, always under the root
// of a mapped drive. Every operation resolves its path from a descriptor of
// that root (platform::openBeneath), so that "..", absolute names and links
// that lead outside are refused (host error -61) and nothing outside the
// root is touched. Host functions answer 0 or -1 and record the last host
// error.

#include <cstdint>
#include <functional>
#include <string>

#include "channels/cdm/cdm_types.h"

// Host errors in use (the rest map to SYSTEM / 255).
enum : int32_t {
  kCdmHostNoFile = -38,
  kCdmHostNotFound = -43,
  kCdmHostDirNotFound = -120,
  kCdmHostNoVolume = -35,
  kCdmHostTooManyOpen = -42,
  kCdmHostNoMemory = -108,
  kCdmHostVolumeLocked = -46,
  kCdmHostBusy = -47,
  kCdmHostNoMoreEntries = -2,
  kCdmHostNameExists = -48,
  kCdmHostFileExists = 1000,
  kCdmHostNoPermission = -61,
  kCdmHostListingEnd = -1417,
  kCdmHostBadParameter = -50,
  kCdmHostIoError = -36,
};

// An open host file; a directory opens as a handle on the null device.
struct CdmHostFileRecord {
  int fd = -1;
  bool directory = false;
  // Where a positional read left the position, applied before the next use
  // of the descriptor's own position; -1 when that is current.
  int64_t pendingPosition = -1;
};
using CdmHostFile = CdmHostFileRecord*;

// Errors.
void host_CdmError(int32_t hostError, uint8_t* outClass, uint8_t* outCode);
uint16_t host_CdmErrorWord(int32_t hostError);
int32_t host_CdmTakeLastError();
int32_t host_CdmSetLastError(int32_t value);
// The host error for an errno value, by name.
int32_t host_CdmErrnoToHostError(int error);

// The code page of DOS names on the channel (1252 until a connect settles it).
void host_CdmSetDriveCodePage(uint16_t codePage);
uint16_t host_CdmDriveCodePage();
void host_CdmResetServerCodePage();

// Root (absolute, NUL-terminated) + the DOS path after "X:\". Answers a new
// host path (the caller frees it with delete[]) or null with the host error
// recorded. A missing target still answers its path with -43 recorded.
char* host_CdmMapWinPathToHostPath(const char* root, const char* dosRest);
// Lets host paths under root be reached (the mapping does it for its root).
void host_CdmAddRoot(const char* root);
void host_CdmClearRoots();
bool host_CdmValidateHostDirectory(const char* path, int* outOwnerRead, int* outOwnerWrite);

// Files.
int host_CdmDosOpen(const char* path, uint16_t accessMode, CdmHostFile* outHandle);
int host_CdmDosCreate(const char* path, uint16_t attributes, int truncate, CdmHostFile* outHandle);
int host_CdmDosClose(CdmHostFile handle);
// A read at `offset` (one positional read), leaving the position where a
// seek there and a read would.
int host_CdmDosReadAt(CdmHostFile handle, void* buffer, uint32_t count, uint32_t offset, uint16_t* outRead);
int host_CdmDosWrite(CdmHostFile handle, const void* data, uint32_t count, uint16_t* outWritten);
// Origins 1 (current) and 2 (end) take the offset as signed; others from 0.
int64_t host_CdmDosSeek(CdmHostFile handle, uint32_t offset, int origin, int mayPassEnd);
int64_t host_CdmDosChangeSize(CdmHostFile handle, uint32_t newSize);
int host_CdmDosGetHandleDateTime(CdmHostFile handle, uint16_t* outDate, uint16_t* outTime);
int host_CdmDosSetFileDateTime(const char* path, uint16_t date, uint16_t time);

// Items.
int32_t host_CdmGetFileAttributes(const char* path);
int host_CdmQueryFileAttributes(const char* path, uint16_t* outAttributes);
int host_CdmDosSetAttr(const char* path);
// Attributes as the lister gives them, the size's low 32 bits and the
// modification date and time; 0 / -1.
int host_CdmStatItem(const char* path, uint16_t* outAttributes, uint32_t* outSize, uint16_t* outDate,
                     uint16_t* outTime);
int host_CdmDosRemove(const char* path);
int host_CdmDosRemoveDir(const char* path);
int host_CdmDosCreateDir(const char* path);
int host_CdmDosRename(const char* oldPath, const char* newPath);
bool host_CdmGetItemKind(const char* path, int* outKind);
bool host_CdmDosGetDiskFreeSpace(const char* path, uint32_t* outTotal, uint32_t* outFree, uint32_t* outUnit,
                                 uint16_t* outFlags);
bool host_CdmDosGetVolumeId(const char* path, uint32_t* outId, uint32_t* outSecond);

// Listing (one lister per process).
int host_CdmDosFindFirst(const char* pathOrPattern, FIND_tag* out);
int host_CdmDosFindNext(int32_t listing, FIND_tag* out);
int host_CdmDosFindClose(int32_t listing);

// Dates. Host time: seconds since 2001-01-01 UTC; DOS dates are local time.
constexpr int64_t kCdmHostEpoch = 978307200;  // 2001-01-01 in POSIX seconds
uint32_t host_CdmHostTimeFromPosix(int64_t seconds);
bool host_CdmHostTimeToDos(uint32_t hostTime, uint16_t* outDate, uint16_t* outTime);
uint32_t host_CdmDosToHostTime(uint16_t date, uint16_t time);

// Drives and the user's prompt.
bool host_CdmGetDefaultDrivePath(char* buffer, size_t size);
int host_CdmDrivesFound(int count);
int host_CdmFloppyAPresent();
int host_CdmFloppyBPresent();
// Asked for a drive whose right is "ask" (forRead 1, or 0 for write): 0
// allows, 1 denies. Until a screen installs a prompt the answer is deny.
using CdmAccessPrompt = std::function<int(char letter, int forRead, const char* root)>;
void host_CdmSetAccessPrompt(CdmAccessPrompt prompt);
int host_CdmAskDriveAccess(char letter, int forRead, const char* root);
int host_CdmConnectFlags();
// The session settings' client-drive switch: 1 on, 0 off or no settings.
int32_t host_CdmIsClientDriveEnabled();

// Characters of DOS names.
bool host_CdmIsDotName(const char* name, char* out);
bool host_CdmIsValidNameChar(uint8_t byte);
// The case tables of DOS names (single bytes of the drive code page).
uint8_t CdmUpperCase(uint8_t byte);
uint8_t CdmLowerCase(uint8_t byte);
bool host_CdmIsLeadByte(uint8_t byte);
// One host character (a UTF-8 sequence) in the drive code page; false when
// it has no equivalent there.
bool host_CdmHostCharToDos(const std::string& utf8Char, std::string* out);
// DOS bytes in the drive code page to UTF-8; false when they do not decode.
bool host_CdmDosToUtf8(const std::string& dos, std::string* out);
// UTF-8 (made NFC) to the drive code page, "-" for what it cannot hold, in
// at most maxBytes.
std::string host_CdmUtf8ToDosName(const std::string& utf8, size_t maxBytes);
