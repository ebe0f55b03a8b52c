/*
 * Supplies the DOS code names, the packing of dates and times into 16-bit FAT words and a
 * little-endian store. The functions keep no state, and the encoders mask each field to its width
 * instead of refusing values out of range.
 */
#include "channels/cdm/cdm_types.h"

namespace {
// Indexed by the DOS code itself, so the reserved places have to stay: dropping one would shift
// the later names and leave a null at the end.
const char* const kDosNames[89] = {
    "NOERROR",      "INVALIDFUNC",  "NOTFOUND",     "PATHNOTFOUND", "NOHANDLES",    "ACCESSDENIED",
    "INVALIDHANDLE", "MEMCBDEST",   "NOMEM",        "INVALIDMEM",   "INVALIDENV",   "INVALIDFORM",
    "BADACCESS",    "INVALIDDATA",  "RESERVED",     "BADDRIVE",     "DIRBUSY",      "NOTSAMEDEVICE",
    "NOFILES",      "WRITEPROTECT", "UNKNOWNUNIT",  "NOTREADY",     "UNKNOWNCMD",   "CRCERROR",
    "BADLENGTH",    "SEEKERROR",    "UNKNOWNMEDIA", "SECTORNOTFND", "OUTOFPAPER",   "WRITEFAULT",
    "READFAULT",    "GENERALFAIL",  "SHARE",        "LOCK",         "INVALIDDISK",  "NOFCB",
    "SHAREOVERFLW", "CODEPGMIS",    "ERROREOF",     "HANDDSKFULL",  "RESERVED",     "RESERVED",
    "RESERVED",     "RESERVED",     "RESERVED",     "RESERVED",     "RESERVED",     "RESERVED",
    "RESERVED",     "RESERVED",     "NETNOTSUP",    "NOTLISTENING", "DUPNETNAME",   "NETNMNOTFND",
    "NETBUSY",      "NETNODEVICE",  "NETBCMDLMT",   "NETCARDERR",   "NETBADRESP",   "NETUNEXPERR",
    "NETINCADAPT",  "PRINTQUEFULL", "PRINTNOSPACE", "PRINTFILEDEL", "NETNAMEDEL",   "NACCESSDENIED",
    "NETINCDEVICE", "NETNAMENTFND", "NETNAMELIM",   "NETBSESSLMT",  "TMPPAUSED",    "NETREQNTACC",
    "REDIRPAUSED",  "RESERVED",     "RESERVED",     "RESERVED",     "RESERVED",     "RESERVED",
    "RESERVED",     "RESERVED",     "EXISTS",       "RESERVED",     "ERRMKDIR",     "INT24FAIL",
    "REDIREXCD",    "REDIRDUP",     "INVALPASSWD",  "INVALPARM",    "NETDATAFLT",
};
}  // namespace

const char* CdmDosErrorName(uint8_t code) { return code < 89 ? kDosNames[code] : "UNKNOWN"; }

uint16_t CdmEncodeDosDate(int year, int month, int day) {
  // 2024-05-17 gives 44 << 9 | 5 << 5 | 17 = 0x58B1. The year field wraps after 2107.
  int y = year < 1980 ? 0 : (year - 1980) & 0x7F;
  return uint16_t(y << 9 | (month & 15) << 5 | (day & 31));
}

uint16_t CdmEncodeDosTime(int hour, int minute, int second) {
  // Seconds are kept in steps of two: 13:45:31 gives 0x6DAF, which decodes as 13:45:30.
  return uint16_t((hour & 31) << 11 | (minute & 63) << 5 | ((second / 2) & 31));
}

CdmDosDateTime CdmDecodeDosDateTime(uint16_t date, uint16_t time) {
  // Nothing is checked here, so month 0 or 15 can come out.
  return {(date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2};
}

void CdmPutU16(uint8_t* d, uint16_t v) {
  d[0] = uint8_t(v & 0xFF);
  d[1] = uint8_t(v >> 8);
}
