/*
 * Presents host directories as DOS drives A to Z: it builds a drive table from the configuration,
 * checks requests against per-drive access settings, translates paths and names, and hands out
 * numbered slots for open files and searches. CdmGetLogicalDrives builds the table on first use,
 * and the lookups by letter or path call it before they touch gDrives. CdmReleaseDriveTable frees
 * the slots and the table together, after which the next lookup builds it again. Path mapping
 * reports failures as DOS result words. The table, the mask and the slots are shared by the whole
 * file.
 */
#include "channels/cdm/cdm_drives.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/core/ncs.h"
#include "runtime/config/ini.h"
#include "runtime/log/trace.h"
#include "runtime/path.h"

namespace {

constexpr const char* kSection = "RIVorovu";

std::unique_ptr<CdmDrive> gDrives[26];
// Bit 0 stands for A. Once the table is built, a bit is set exactly where gDrives has an entry.
uint32_t gDriveMask = 0;
// Says that the build was attempted, not that it found drives.
bool gBuilt = false;
char gConfigName[kIniMaxFileName] = "";
// Owns its entries; the index is the file id given to callers.
CdmContext* gContexts[kCdmContextCount] = {};

std::string key(const char* base, char letter) { return std::string(base) + letter; }

// State 0 allows, 1 denies, and another value asks through host_CdmAskDriveAccess. An answer of 0
// or 1 is stored in the drive entry and holds until the table is released. Other answers deny this
// request and leave the question open for the next one.
bool allowed(uint8_t* state, char letter, int forRead, const std::string& root) {
  if (*state == 0) return true;
  if (*state == 1) return false;
  int answer = host_CdmAskDriveAccess(letter, forRead, root.c_str());
  if (answer == 0 || answer == 1) *state = uint8_t(answer);
  return answer == 0;
}

// Double-byte aware: the byte length of the DOS character at text[i].
size_t utf8Len(uint8_t lead) {
  // Reads the lead byte of a UTF-8 sequence: 0xC3 gives 2, 0xE2 gives 3. A stray continuation byte
  // counts as 1, so the loop in convertName always moves on.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool validLongByte(uint8_t b) {
  // ASCII must be printable and outside the reserved set. The range test also keeps 0 away from
  // strchr, which would match the string's terminator.
  if (b < 0x80) return b >= 0x20 && !std::strchr("\"*/:<>?\\|", b);
  uint16_t cp = host_CdmDriveCodePage();
  // 0x80 to 0x9F depends on the drive's code page: 932 and 949 accept the whole range, others just
  // the listed parts, so 0x85 passes and 0x80 does not.
  if (b <= 0x9F) {
    if (cp == 932 || cp == 949) return true;
    return (b >= 0x82 && b <= 0x8C) || (b >= 0x91 && b <= 0x9C) || b == 0x9F;
  }
  return true;
}

bool validLong(const std::string& c) {
  if (c.empty()) return false;
  for (char ch : c)
    if (!host_CdmIsValidNameChar(uint8_t(ch))) return false;
  // The stricter test applies to single-byte characters alone. The second byte of a double-byte
  // character may equal a reserved one, such as 0x5C in code page 932, without meaning it.
  return c.size() > 1 || validLongByte(uint8_t(c[0]));
}

std::string escape(const std::string& bytes, bool upper) {
  static const char lowerDigits[] = "0123456789abcdef", upperDigits[] = "0123456789ABCDEF";
  const char* d = upper ? upperDigits : lowerDigits;
  std::string out;
  // Each byte becomes four characters: ':' (0x3A) turns into "{3a}", or "{3A}" in the upper-case
  // form used for short names.
  for (char ch : bytes) {
    uint8_t b = uint8_t(ch);
    out += '{';
    out += d[b >> 4];
    out += d[b & 15];
    out += '}';
  }
  return out;
}

// Where the run of dots and blanks that reaches the end of the name starts.
size_t trailingRunStart(const std::string& name) {
  // For "a. ." this gives 1, for a name without such a tail its length, and for a name of dots
  // alone 0.
  size_t t = name.size();
  while (t > 0 && (name[t - 1] == '.' || name[t - 1] == ' ')) --t;
  return t;
}

// The characters of a host name, each converted (escaped where needed).
struct Converted {
  std::vector<std::string> chars;
  // Set when upper-casing altered a character. CdmDosShortName then adds a hash, so that host
  // names differing only in case get separate short names.
  bool caseChanged = false;
};

Converted convertName(const std::string& host, bool shortForm) {
  Converted out;
  size_t tail = trailingRunStart(host);
  for (size_t i = 0; i < host.size();) {
    // The limit keeps a sequence that is cut off at the end of the name inside the string.
    size_t n = std::min(utf8Len(uint8_t(host[i])), host.size() - i);
    std::string hostChar = host.substr(i, n), dos;
    // Windows drops trailing dots and blanks, so they are escaped: "a." becomes "a{2e}" in the
    // long form and stays distinct from "a".
    bool atTail = i >= tail && (host[i] == '.' || host[i] == ' ');
    // A character with no DOS equivalent is escaped from its host bytes; one that converts but is
    // not allowed in a name is escaped from its DOS bytes.
    if (atTail || !host_CdmHostCharToDos(hostChar, &dos)) {
      out.chars.push_back(escape(hostChar, shortForm));
    } else if (!validLong(dos)) {
      out.chars.push_back(escape(dos, shortForm));
    } else {
      if (shortForm && dos.size() == 1) {
        uint8_t up = CdmUpperCase(uint8_t(dos[0]));
        if (up != uint8_t(dos[0])) out.caseChanged = true;
        dos[0] = char(up);
      }
      out.chars.push_back(dos);
    }
    i += n;
  }
  return out;
}

}  // namespace

// --- table ---

void CdmSetConfigFileName(const char* name) {
  // A null or empty name clears the setting, and the next build then looks the name up itself. A
  // table that is already built is not affected.
  std::strncpy(gConfigName, name ? name : "", sizeof gConfigName - 1);
  gConfigName[sizeof gConfigName - 1] = '\0';
}

uint32_t CdmGetLogicalDrives() {
  if (gBuilt) return gDriveMask;
  // Set before the work starts, so a disabled feature or an empty configuration is not read again:
  // later calls return the mask as it stands.
  gBuilt = true;
  if (!gConfigName[0]) NCS_getConfigName(gConfigName);
  if (!gConfigName[0]) CdmSetConfigFileName("_Config_");
  if (!GetPrivateProfileBool(kSection, "ClientDrive", 0, gConfigName)) return gDriveMask;
  host_CdmResetServerCodePage();
  int created = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!GetPrivateProfileBool(kSection, key("DriveEnabled", letter).c_str(), 0, gConfigName)) continue;
    char path[256] = "";
    GetPrivateProfileString(kSection, key("DrivePath", letter).c_str(), "", path, sizeof path, gConfigName);
    uint16_t kind = 0;
    // Without a configured path, C falls back to the mount point and then to the default path,
    // while A and B may become floppies with an empty root. Other letters are skipped.
    if (!path[0]) {
      if (letter == 'C') {
        EngGetProfileString("Server", "MountPoint", "", path, sizeof path);
        if (!path[0]) host_CdmGetDefaultDrivePath(path, sizeof path);
      } else if (letter == 'B' && host_CdmFloppyBPresent()) {
        kind = 2;
      } else if (letter == 'A' && host_CdmFloppyAPresent()) {
        kind = 1;
      }
      if (!path[0] && kind == 0) continue;
    }
    auto d = std::make_unique<CdmDrive>();
    d->hostRoot = path;
    if (!d->hostRoot.empty() && d->hostRoot[0] == '~') {
      // Only a leading '~' is expanded: "~/docs" with HOME=/home/u becomes "/home/u/docs". Without
      // HOME the text stays as it is.
      const char* home = std::getenv("HOME");
      if (home) d->hostRoot = home + d->hostRoot.substr(1);
    }
    // A non-empty root ends in '/'. CdmHostPathToClientUnc relies on this both for its prefix
    // comparison and for cutting the rest of the path.
    if (!d->hostRoot.empty() && d->hostRoot.back() != '/') d->hostRoot += '/';
    d->kind = kind;
    d->driveType = kind == 1 ? 33 : kind == 2 ? 40 : 34;
    // A floppy counts as available without a check. A directory that fails validation is still
    // entered in the table and the mask, and CdmMapDosPathToHost tests it again on use.
    d->available = kind ? 1 : host_CdmValidateHostDirectory(d->hostRoot.c_str(), nullptr, nullptr) ? 1 : 0;
    // A missing setting reads as 0, which allowed() takes as access granted.
    d->readAccess = uint8_t(GetPrivateProfileInt(kSection, key("DriveReadAccess", letter).c_str(), 0, gConfigName));
    d->writeAccess = uint8_t(GetPrivateProfileInt(kSection, key("DriveWriteAccess", letter).c_str(), 0, gConfigName));
    if (!d->hostRoot.empty()) host_CdmAddRoot(d->hostRoot.c_str());
    gDrives[letter - 'A'] = std::move(d);
    gDriveMask |= 1u << (letter - 'A');
    ++created;
  }
  host_CdmDrivesFound(created);
  return gDriveMask;
}

// The entry stays owned by the table, so the pointer must not be kept past CdmReleaseDriveTable.
const CdmDrive* CdmGetDriveInfo(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  CdmGetLogicalDrives();
  return gDrives[letter - 'A'].get();
}

void CdmReleaseDriveTable() {
  for (uint16_t i = 0; i < kCdmContextCount; ++i) {
    CdmContext* c = gContexts[i];
    if (!c) continue;
    // The handle is closed first because FreeContext deletes the state that holds it and does not
    // close it itself.
    if (c->kind == kCdmContextFile && c->file && c->file->handle) host_CdmDosClose(c->file->handle);
    if (c->kind == kCdmContextFind) host_CdmDosFindClose(0);
    FreeContext(i);
  }
  for (auto& d : gDrives) d.reset();
  gDriveMask = 0;
  gBuilt = false;
  host_CdmClearRoots();
}

// --- access ---

bool CdmDriveHasReadAccess(char letter) {
  // The comma expression makes sure the table is built before it is indexed. Lower-case letters
  // and letters without a drive give a null entry and so no access.
  CdmDrive* d = (letter >= 'A' && letter <= 'Z') ? (CdmGetLogicalDrives(), gDrives[letter - 'A'].get()) : nullptr;
  bool ok = d && allowed(&d->readAccess, letter, 1, d->hostRoot);
  RXP_TRACE(kTraceCdm, 1, "CdmDriveHasReadAccess called, returning %d", ok ? 1 : 0);
  return ok;
}

bool CdmDriveHasWriteAccess(char letter) {
  CdmDrive* d = (letter >= 'A' && letter <= 'Z') ? (CdmGetLogicalDrives(), gDrives[letter - 'A'].get()) : nullptr;
  bool ok = d && allowed(&d->writeAccess, letter, 0, d->hostRoot);
  RXP_TRACE(kTraceCdm, 1, "CdmDriveHasWriteAccess called, returning %d", ok ? 1 : 0);
  return ok;
}

bool CdmValidateFileAccessRequest(char letter, int request, int mode, int flag) {
  RXP_TRACE(kTraceCdm, 1, "Entering CdmValidateFileAccessRequest  DriveLetter=%c, RequestType=%d", letter, request);
  bool ok = true;
  switch (request) {
    case kCdmAccessCreate: case kCdmAccessSetAttributes: case kCdmAccessDelete: case kCdmAccessCreateDir:
    case kCdmAccessDeleteDir: case kCdmAccessChangeSize: case kCdmAccessSetDateTime: case kCdmAccessWrite:
      ok = CdmDriveHasWriteAccess(letter);
      break;
    case kCdmAccessOpen:
      // Mode 1 needs write access and mode 2 read access, plus write access if flag is set; other
      // modes need read access. A refused read ends the test, so the user is not asked about
      // writing as well.
      if (mode == 1) ok = CdmDriveHasWriteAccess(letter);
      else if (mode == 2) ok = CdmDriveHasReadAccess(letter) && (!flag || CdmDriveHasWriteAccess(letter));
      else ok = CdmDriveHasReadAccess(letter);
      break;
    case kCdmAccessRename:
      ok = CdmDriveHasReadAccess(letter) && CdmDriveHasWriteAccess(letter);
      break;
    case kCdmAccessFind: case kCdmAccessGetDateTime: case kCdmAccessRead:
      ok = CdmDriveHasReadAccess(letter);
      break;
    default:
      break;
  }
  RXP_TRACE(kTraceCdm, 1, "CdmValidateFileAccessRequest called, returning %d", ok ? 1 : 0);
  return ok;
}

// --- mapping ---

char* CdmMapDosPathToHost(const char* dosPath, uint16_t* outResult) {
  uint16_t dummy;
  uint16_t& res = outResult ? *outResult : dummy;
  // Set in advance, so the early returns below carry "path not found". The local dummy lets the
  // code write res even when the caller passes no result pointer.
  res = CdmResult(CDM_ERROR_NOTFOUND, CDM_DOSERROR_PATHNOTFOUND);
  // At least three characters are required: "C:\" is accepted, "C:" is not.
  if (!dosPath || std::strlen(dosPath) <= 2) return nullptr;
  char letter = dosPath[0];
  if (letter < 'A' || letter > 'Z') return nullptr;
  CdmGetLogicalDrives();
  CdmDrive* d = gDrives[letter - 'A'].get();
  if (!d) return nullptr;
  if (d->hostRoot.empty()) {
    d->available = 0;
    if (d->kind) res = CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_NOTREADY);
    return nullptr;
  }
  // The root is checked on each mapping because a mounted directory can vanish after the table was
  // built. The caller then gets "not ready" instead of "path not found".
  if (!host_CdmValidateHostDirectory(d->hostRoot.c_str(), nullptr, nullptr)) {
    d->available = 0;
    res = CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_NOTREADY);
    return nullptr;
  }
  const char* rest = std::strlen(dosPath) >= 3 ? dosPath + 3 : "";
  if (dosPath[1] != ':' || (dosPath[2] != '\\' && dosPath[2] != '\0')) {
    res = CdmResult(CDM_ERROR_NOACCESS, CDM_DOSERROR_ACCESSDENIED);
    return nullptr;
  }
  host_CdmTakeLastError();
  char* host = host_CdmMapWinPathToHostPath(d->hostRoot.c_str(), rest);
  if (host) {
    d->available = 1;
    res = 0;
    // The caller takes over the buffer; CdmDosVolumeInfo holds it in a unique_ptr<char[]>, so it
    // is freed with delete[].
    return host;
  }
  d->available = 0;
  res = host_CdmErrorWord(-1);
  if (d->kind) d->hostRoot.clear();
  return nullptr;
}

// Picks the drive with the longest matching root: with C at "/" and D at "/home/u/", "/home/u/a"
// becomes "\\client\D$\a". The closing slash of the root keeps "/home/user" from matching D. out
// has no size argument, so the caller must provide room for the prefix plus a full path. Returns 0
// when no drive matches or the conversion fails.
int CdmHostPathToClientUnc(const char* hostPath, char* out) {
  if (!hostPath || !out) return 0;
  CdmGetLogicalDrives();
  std::string path = hostPath;
  int best = -1;
  for (int i = 0; i < 26; ++i) {
    const CdmDrive* d = gDrives[i].get();
    if (!d || d->hostRoot.empty() || path.compare(0, d->hostRoot.size(), d->hostRoot) != 0) continue;
    if (best < 0 || d->hostRoot.size() > gDrives[best]->hostRoot.size()) best = i;
  }
  if (best < 0) return 0;
  // Cutting one byte before the end of the root keeps its slash, so the rest starts with a
  // separator.
  std::string rest = path.substr(gDrives[best]->hostRoot.size() - 1);
  // The engine's abstract paths separate components with ':'.
  std::replace(rest.begin(), rest.end(), '/', ':');
  char abstractPath[kPathBuffer] = "";
  char dos[kPathBuffer] = "";
  if (rest.size() > size_t(kPathMax) || Path_initFromNative(abstractPath, rest.c_str()) != 0 ||
      Path_extractDos(abstractPath, 1, dos) != 0)
    return 0;
  std::string unc = std::string("\\\\client\\") + char('A' + best) + "$" + (dos[0] == '\\' ? "" : "\\") + dos;
  std::memcpy(out, unc.c_str(), unc.size() + 1);
  return 1;
}

// --- contexts ---

uint16_t AllocateContext(int kind) {
  // Takes the lowest free slot, so an id is reused after FreeContext and a stale one may refer to
  // another context. kCdmNoFileId reports every kind of failure.
  uint16_t slot = kCdmNoFileId;
  for (uint16_t i = 0; i < kCdmContextCount; ++i)
    if (!gContexts[i]) {
      slot = i;
      break;
    }
  if (slot == kCdmNoFileId) {
    RXP_TRACE(kTraceCdm, 1, "AllocateContext: No Free Entries!!");
    return kCdmNoFileId;
  }
  if (kind != kCdmContextFile && kind != kCdmContextFind) {
    RXP_TRACE(kTraceCdm, 1, "AllocateContext: Default!!");
    return kCdmNoFileId;
  }
  auto* c = new (std::nothrow) CdmContext;
  if (!c) {
    RXP_TRACE(kTraceCdm, 1, "AllocateContext: Out of memory");
    return kCdmNoFileId;
  }
  c->kind = kind;
  if (kind == kCdmContextFind) {
    c->find = new (std::nothrow) FIND_tag{};
    RXP_TRACE(kTraceCdm, 1, "AllocateContext Find: Index=%d", slot);
  } else {
    c->file = new (std::nothrow) CdmFileState;
    RXP_TRACE(kTraceCdm, 1, "AllocateContext File: Index=%d", slot);
  }
  // One of the two states is requested above, so both being null means that its allocation failed.
  if (!c->find && !c->file) {
    delete c;
    RXP_TRACE(kTraceCdm, 1, "AllocateContext: Out of memory");
    return kCdmNoFileId;
  }
  // The slot is filled last; the failure paths above leave the table unchanged.
  gContexts[slot] = c;
  return slot;
}

// The context remains owned by the table. Its kind is not checked, so a caller must make sure that
// it got a file or a search as expected.
CdmContext* ValidateContext(uint16_t fileId) {
  if (fileId >= kCdmContextCount) {
    RXP_TRACE(kTraceCdm, 1, "ValidateContext: %d Out of range", fileId);
    return nullptr;
  }
  if (!gContexts[fileId]) RXP_TRACE(kTraceCdm, 1, "ValidateContext: %d Empty", fileId);
  return gContexts[fileId];
}

void FreeContext(uint16_t fileId) {
  if (fileId >= kCdmContextCount || !gContexts[fileId]) {
    RXP_TRACE(kTraceCdm, 1, "FreeContext: FileId is NULL");
    return;
  }
  CdmContext* c = gContexts[fileId];
  if (c->kind == kCdmContextFind) RXP_TRACE(kTraceCdm, 1, "FreeContext Find: Index=%d", fileId);
  else RXP_TRACE(kTraceCdm, 1, "FreeContext File: Index=%d", fileId);
  // One of the two pointers is null, and deleting null does nothing. An open handle in the file
  // state must have been closed before this.
  delete c->find;
  delete c->file;
  delete c;
  gContexts[fileId] = nullptr;
}

void ContextSetDateTime(uint16_t fileId, uint16_t date, uint16_t time) {
  CdmContext* c = fileId < kCdmContextCount ? gContexts[fileId] : nullptr;
  // A search context has no file state and is refused like an empty slot.
  if (!c || !c->file) {
    RXP_TRACE(kTraceCdm, 1, "SetDateTime: FileId is NULL");
    return;
  }
  c->file->dosDate = date;
  c->file->dosTime = time;
  c->file->dateTimeSet = true;
}

int ContextGetDateTime(uint16_t fileId, uint16_t* outDate, uint16_t* outTime) {
  CdmContext* c = fileId < kCdmContextCount ? gContexts[fileId] : nullptr;
  if (!c || !c->file) {
    RXP_TRACE(kTraceCdm, 1, "GetDateTime: FileId is NULL");
    return 0;
  }
  // The flag tells a stored value apart from one that was not set; in the latter case the outputs
  // stay untouched.
  if (!c->file->dateTimeSet) return 0;
  if (outDate) *outDate = c->file->dosDate;
  if (outTime) *outTime = c->file->dosTime;
  return 1;
}

// --- names ---

uint16_t CdmNameHash(const std::string& hostName) {
  // A bitwise CRC-style hash over the host name's bytes, lowest bit first, starting from 0xFFFF.
  // It is taken before conversion and upper-casing, so "a" and "A" give different values.
  uint16_t hash = 0xFFFF;
  for (char ch : hostName) {
    uint8_t b = uint8_t(ch);
    for (int bit = 0; bit < 8; ++bit) {
      bool feedback = ((hash ^ b) & 1) != 0;
      hash = uint16_t(hash >> 1);
      if (feedback) hash ^= 0x8810;
      b = uint8_t(b >> 1);
    }
  }
  return hash;
}

std::string CdmNameHashText(uint16_t hash, bool lowerCase) {
  const char* alphabet = lowerCase ? "abcdefghijklmnopqrstuvwxyz0123456789$%@#&" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$%@#&";
  // Three base-41 digits, lowest first. 65535 / 1681 is 38, so the last index needs no modulo.
  // 0xFFFF gives the digits 17, 40 and 38, which is "R&@" in upper case.
  return {alphabet[hash % 41], alphabet[(hash / 41) % 41], alphabet[hash / 1681]};
}

std::string CdmDosLongName(const std::string& host) {
  // Without this exception the rule for trailing dots would escape both special names.
  if (host == "." || host == "..") return host;
  std::string out;
  for (const auto& c : convertName(host, false).chars) out += c;
  if (out.size() <= 256) return out;
  // Shortens in front of the last dot to keep the extension: 260 bytes with the dot at 250 become
  // 246 + 10 = 256.
  size_t excess = out.size() - 256;
  size_t dot = out.rfind('.');
  if (dot == std::string::npos || dot == 0) return out.substr(0, 256);
  if (dot > excess) return out.substr(0, dot - excess) + out.substr(dot);
  // The part before the dot is too short to absorb the excess, so its first byte is kept and the
  // extension is cut to 255 bytes.
  return out.substr(0, 1) + out.substr(dot, 255);
}

std::string CdmDosShortName(const std::string& host) {
  if (host == "." || host == "..") return host;
  Converted conv = convertName(host, true);
  bool forced = false;
  int dots = 0;
  std::vector<std::string> kept;
  for (const auto& c : conv.chars) {
    // These characters are dropped, and the lost information forces the hashed form. Escaped
    // characters are longer than one byte and are not affected.
    if (c.size() == 1 && std::strchr(" \"*+,/:;<=>?[\\]|", c[0])) {
      forced = true;
      continue;
    }
    // More than one dot cannot fit 8.3. The base ends at the first dot and the extension starts at
    // the last, so "a.b.txt" keeps "A" and ".TXT".
    if (c == "." && ++dots > 1) forced = true;
    kept.push_back(c);
  }
  std::string all;
  size_t firstDot = std::string::npos, lastDot = std::string::npos;
  std::vector<size_t> starts;
  for (const auto& c : kept) {
    if (c == ".") {
      if (firstDot == std::string::npos) firstDot = all.size();
      lastDot = all.size();
    }
    starts.push_back(all.size());
    all += c;
  }
  std::string base = all.substr(0, firstDot == std::string::npos ? all.size() : firstDot);
  std::string ext = lastDot == std::string::npos ? std::string() : all.substr(lastDot);
  std::string hash = CdmNameHashText(CdmNameHash(host), false);
  // The extension counts its dot, hence 4. After a case change, '%' and three hash characters use
  // half of the eight: "README.TXT" stays as it is, "Read.txt" becomes "READ%" plus hash plus
  // ".TXT", and "Readme.txt" is too long for that and takes the "~" form.
  if (!forced && ext.size() <= 4 && base.size() <= (conv.caseChanged ? 4u : 8u))
    return base + (conv.caseChanged ? "%" + hash : std::string()) + ext;
  std::string head = base.substr(0, std::min<size_t>(base.size(), 4));
  // A double-byte character cut in two leaves its lead byte alone.
  uint16_t cp = host_CdmDriveCodePage();
  if ((cp == 932 || cp == 949) && !head.empty()) {
    // Looks for the start of the last character inside head. Testing its last byte alone would not
    // do, since a trail byte can have the value of a lead byte.
    size_t lastStart = 0;
    for (size_t s : starts)
      if (s < head.size()) lastStart = s;
    if (lastStart + 1 == head.size() && host_CdmIsLeadByte(uint8_t(head.back())) && base.size() > head.size())
      head.back() = '_';
  }
  return head + "~" + hash + ext.substr(0, 4);
}

// A null component counts as empty. The result is at most 256 bytes plus the terminator, which the
// caller's buffer must hold. Success is 0 here but 1 in Path_extractDosName, whose arguments are
// also in the opposite order.
int Path_extractDosDir(const char* hostComponent, char* outDosComponent) {
  std::string s = CdmDosLongName(hostComponent ? hostComponent : "");
  std::memcpy(outDosComponent, s.c_str(), s.size() + 1);
  return 0;
}

// The short form is at most 12 bytes plus the terminator.
int Path_extractDosName(char* outDosComponent, const char* hostComponent) {
  std::string s = CdmDosShortName(hostComponent ? hostComponent : "");
  std::memcpy(outDosComponent, s.c_str(), s.size() + 1);
  return 1;
}

// --- drives list ---

int32_t CdmDosGetDrives(uint8_t* list, uint32_t listSize, uint32_t* outCount) {
  uint32_t mask = CdmGetLogicalDrives();
  if (!mask) RXP_TRACE(kTraceCdm, 1, "CdmDosGetDrives: GetLogicalDrives failed");
  uint32_t count = 0, used = 0;
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    ++count;
    // With a null list the drives are just counted, which tells the caller the size to provide: 4
    // bytes per drive, so 12 for three.
    if (list) {
      // used stays within listSize, so the subtraction cannot wrap. On this return *outCount is
      // not written.
      if (listSize - used < 4) return 1004;
      list[used] = uint8_t('A' + i);
      list[used + 1] = 0;
      CdmPutU16(list + used + 2, gDrives[i]->driveType);
      used += 4;
    }
  }
  if (outCount) *outCount = count;
  return 0;
}

void CdmDosVolumeInfo(uint8_t driveNumber, int, uint32_t* outTotal, uint32_t* outFree, uint32_t* outUnit,
                      uint32_t* outSerial, uint16_t* outScale, uint16_t* outRes, char* outLabel,
                      uint16_t* outLabelLength) {
  RXP_TRACE(kTraceCdm, 1, "CdmDosVolumeInfo: DriveId %d", driveNumber);
  *outScale = 0;
  if (outLabel) outLabel[0] = '\0';
  *outLabelLength = 0;
  // Drive numbers start at 1: 1 + 64 is 'A'.
  char root[4] = {char(driveNumber + 64), ':', '\\', '\0'};
  std::unique_ptr<char[]> host(CdmMapDosPathToHost(root, outRes));
  // The mapping has already stored its reason in outRes.
  if (!host) return;
  host_CdmTakeLastError();
  if (!host_CdmDosGetVolumeId(host.get(), outSerial, nullptr)) {
    // "Path not found" for the root itself means that the volume is not there, so it is reported
    // as "not ready"; other errors are passed on unchanged.
    uint16_t res = host_CdmErrorWord(-1);
    RXP_TRACE(kTraceCdm, 1, "CdmDosVolInfo: GetVolumeInfo failed rc = %d", res);
    *outRes = CdmResultCode(res) == CDM_DOSERROR_PATHNOTFOUND ? CdmResult(CDM_ERROR_HARDWARE, CDM_DOSERROR_NOTREADY) : res;
    return;
  }
  RXP_TRACE(kTraceCdm, 1, "CdmVolInfo: SerialNumber 0x%lx", (unsigned long)*outSerial);
  if (!host_CdmDosGetDiskFreeSpace(host.get(), outTotal, outFree, outUnit, outScale)) {
    *outRes = host_CdmErrorWord(-1);
    RXP_TRACE(kTraceCdm, 1, "CdmDosVolInfo: GetDiskFreespace failed rc = %d", *outRes);
    return;
  }
  RXP_TRACE(kTraceCdm, 1, "CdmDosVolumeInfo: BytesFree=0x%lx, VolSize=0x%lx, AllocSize=0x%lx", (unsigned long)*outFree,
            (unsigned long)*outTotal, (unsigned long)*outUnit);
  *outRes = 0;
}
