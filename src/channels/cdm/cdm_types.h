#pragma once
// DOS result words, dates, attributes, open flags, access request types and
// the host find block shared by drive mapping, printing and serial ports.

#include <cstdint>

// Trace class of client drive mapping.
constexpr int kTraceCdm = 0x100;

// A result word is the error class in the low byte, the DOS code in the high
// byte; 0 is success.
enum : uint8_t {
  CDM_ERROR_NONE = 0,
  CDM_ERROR_RESOURCE = 1,
  CDM_ERROR_TEMPORARY = 2,
  CDM_ERROR_NOACCESS = 3,
  CDM_ERROR_INTERNAL = 4,
  CDM_ERROR_HARDWARE = 5,
  CDM_ERROR_SYSTEM = 6,
  CDM_ERROR_INVALID = 7,
  CDM_ERROR_NOTFOUND = 8,
  CDM_ERROR_BADFORMAT = 9,
  CDM_ERROR_LOCKED = 10,
  CDM_ERROR_MEDIA = 11,
  CDM_ERROR_EXISTS = 12,
  CDM_ERROR_EOF = 13,
  CDM_ERROR_UNKNOWN = 14,
};

// The MS-DOS extended error numbers that this system produces or names.
enum : uint8_t {
  CDM_DOSERROR_NOERROR = 0,
  CDM_DOSERROR_INVALIDFUNC = 1,
  CDM_DOSERROR_NOTFOUND = 2,
  CDM_DOSERROR_PATHNOTFOUND = 3,
  CDM_DOSERROR_NOHANDLES = 4,
  CDM_DOSERROR_ACCESSDENIED = 5,
  CDM_DOSERROR_INVALIDHANDLE = 6,
  CDM_DOSERROR_MEMCBDEST = 7,
  CDM_DOSERROR_NOMEM = 8,
  CDM_DOSERROR_INVALIDMEM = 9,
  CDM_DOSERROR_INVALIDENV = 10,
  CDM_DOSERROR_INVALIDFORM = 11,
  CDM_DOSERROR_BADACCESS = 12,
  CDM_DOSERROR_INVALIDDATA = 13,
  CDM_DOSERROR_BADDRIVE = 15,
  CDM_DOSERROR_DIRBUSY = 16,
  CDM_DOSERROR_NOTSAMEDEVICE = 17,
  CDM_DOSERROR_NOFILES = 18,
  CDM_DOSERROR_WRITEPROTECT = 19,
  CDM_DOSERROR_NOTREADY = 21,
  CDM_DOSERROR_BADLENGTH = 24,
  CDM_DOSERROR_SEEKERROR = 25,
  CDM_DOSERROR_WRITEFAULT = 29,
  CDM_DOSERROR_READFAULT = 30,
  CDM_DOSERROR_GENERALFAIL = 31,
  CDM_DOSERROR_SHARE = 32,
  CDM_DOSERROR_LOCK = 33,
  CDM_DOSERROR_ERROREOF = 38,
  CDM_DOSERROR_HANDDSKFULL = 39,
  CDM_DOSERROR_DUPNETNAME = 52,
  CDM_DOSERROR_EXISTS = 80,
  CDM_DOSERROR_ERRMKDIR = 82,
  CDM_DOSERROR_INVALPARM = 87,
  CDM_DOSERROR_UNKNOWN = 255,
};

constexpr uint16_t CdmResult(uint8_t errorClass, uint8_t code) { return uint16_t(errorClass | code << 8); }
constexpr uint8_t CdmResultClass(uint16_t word) { return uint8_t(word & 0xFF); }
constexpr uint8_t CdmResultCode(uint16_t word) { return uint8_t(word >> 8); }
// The name of a DOS code ("NOTFOUND"; "UNKNOWN" from 89 up).
const char* CdmDosErrorName(uint8_t code);

// Attribute bits.
constexpr uint16_t kCdmAttrReadOnly = 0x01;
constexpr uint16_t kCdmAttrDirectory = 0x10;
constexpr uint16_t kCdmAttrArchive = 0x20;

// Create flags of an open.
constexpr uint16_t CDM_CREATE_NEWFILE = 1;
constexpr uint16_t CDM_CREATE_EXIST = 2;
constexpr uint16_t CDM_CREATE_TRUNC = 4;

// The request type of a drive's access check.
enum CdmAccessRequest : int {
  kCdmAccessCreate = 0,
  kCdmAccessOpen = 1,
  kCdmAccessRename = 2,
  kCdmAccessSetAttributes = 3,
  kCdmAccessNotChecked = 4,
  kCdmAccessDelete = 5,
  kCdmAccessCreateDir = 6,
  kCdmAccessDeleteDir = 7,
  kCdmAccessChangeSize = 8,
  kCdmAccessFind = 9,
  kCdmAccessGetDateTime = 10,
  kCdmAccessSetDateTime = 11,
  kCdmAccessWrite = 12,
  kCdmAccessRead = 13,
};

// Packed DOS date and time (FAT layout).
struct CdmDosDateTime {
  int year, month, day, hour, minute, second;
};
// Years before 1980 give year field 0; the field keeps 7 bits.
uint16_t CdmEncodeDosDate(int year, int month, int day);
uint16_t CdmEncodeDosTime(int hour, int minute, int second);
CdmDosDateTime CdmDecodeDosDateTime(uint16_t date, uint16_t time);
// Little-endian, a byte at a time (destinations may be unaligned).
void CdmPutU16(uint8_t* destination, uint16_t value);

// The host layer's find block, one per find context. Host times are seconds
// since 2001-01-01 00:00:00 UTC.
struct FIND_tag {
  uint32_t dwFileAttributes;
  uint32_t dwHostCreationTime;
  uint32_t dwHostLastAccessTime;
  uint32_t ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwSearchType;
  uint32_t dwReserved1;
  char cFileName[256];
  char cAlternateFileName[14];
};
