/*
 * Carries out DOS file requests on Linux files and converts names, dates and errors between the
 * two. host_CdmMapWinPathToHostPath registers the drive's root and turns a DOS path into a full
 * path; the file and item calls then look up the registered root that holds the path and resolve
 * the rest beneath it, so a path outside the roots is refused. Failures are mostly left in one
 * shared last-error value, which host_CdmError turns into a DOS class and code. A listing keeps
 * its names and its place in the shared I/O block between the find calls.
 */
#include "channels/cdm/host/cdm_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/file_api.h"
#include "platform/host_paths.h"
#include "runtime/driver/code_page.h"
#include "runtime/host_helpers.h"
#include "runtime/log/trace.h"
#include "runtime/path.h"

// The SDK answers this when it is linked; weak so that lower areas link alone.
int32_t IsClientDriveEnabled() __attribute__((weak));

namespace {


// Holds the latest failure until host_CdmTakeLastError fetches and clears it. Many successful
// calls leave it as it is, so it says something only right after a call that failed.
int32_t gLastHostError = 0;
// Must not become 0, because Converter uses 0 for "nothing opened yet"; host_CdmSetDriveCodePage
// turns 0 into 1252.
uint16_t gDriveCodePage = 1252;
// Each root ends in '/' and is listed once. The prefix test in openRootOf relies on the slash:
// without it "/data/docs" would also take in "/data/docs2/a".
std::vector<std::string> gRoots;
CdmAccessPrompt gPrompt;

struct ErrorRow {
  int32_t host;
  uint8_t errorClass, code;
};
// host_CdmError searches this from the top. Errors without a row, such as kCdmHostIoError and
// kCdmHostBadParameter, come out as CDM_ERROR_SYSTEM with CDM_DOSERROR_UNKNOWN.
const ErrorRow kErrorTable[] = {
    {0, CDM_ERROR_NONE, CDM_DOSERROR_NOERROR},
    {kCdmHostNoFile, CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND},
    {kCdmHostNotFound, CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOTFOUND},
    {kCdmHostDirNotFound, CDM_ERROR_NOTFOUND, CDM_DOSERROR_PATHNOTFOUND},
    {kCdmHostNoVolume, CDM_ERROR_NOTFOUND, CDM_DOSERROR_PATHNOTFOUND},
    {kCdmHostTooManyOpen, CDM_ERROR_RESOURCE, CDM_DOSERROR_NOHANDLES},
    {kCdmHostNoMemory, CDM_ERROR_RESOURCE, CDM_DOSERROR_NOMEM},
    {kCdmHostVolumeLocked, CDM_ERROR_TEMPORARY, CDM_DOSERROR_DIRBUSY},
    {kCdmHostBusy, CDM_ERROR_LOCKED, CDM_DOSERROR_LOCK},
    {kCdmHostNoMoreEntries, CDM_ERROR_RESOURCE, CDM_DOSERROR_NOFILES},
    {kCdmHostNameExists, CDM_ERROR_EXISTS, CDM_DOSERROR_DUPNETNAME},
    {kCdmHostFileExists, CDM_ERROR_TEMPORARY, CDM_DOSERROR_EXISTS},
    {kCdmHostNoPermission, CDM_ERROR_NOACCESS, CDM_DOSERROR_ACCESSDENIED},
    {kCdmHostListingEnd, CDM_ERROR_NOTFOUND, CDM_DOSERROR_NOFILES},
};

// Owns one descriptor and closes it at the end of the scope. To hand it on, copy the number out
// and set fd to -1. Copying is deleted because two owners would close the same number twice, the
// second time perhaps after it was reused.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

int fail(int32_t hostError) {
  gLastHostError = hostError;
  return -1;
}

// Escapes and refusals of the resolver are access errors; so are links.
bool isEscape(int error) { return error == EXDEV || error == ELOOP; }

// The registered root that holds path, opened, and the rest below it.
int openRootOf(const std::string& path, Fd* root, std::string* rel) {
  const std::string* best = nullptr;
  for (const auto& r : gRoots) {
    // The second test lets the root itself match without its final slash: "/data/docs" belongs to
    // "/data/docs/", and the rest is then empty.
    bool under = path.compare(0, r.size(), r) == 0 || path + "/" == r;
    // Of nested roots the longest wins, which confines the path to the innermost one.
    if (under && (!best || r.size() > best->size())) best = &r;
  }
  // A path under no root gets the error of an escape, so callers that ask isEscape report it as no
  // permission.
  if (!best) return -EXDEV;
  // The root serves only as the starting point for the resolver; O_PATH asks for no read
  // permission on it.
  root->fd = open(best->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root->fd < 0) return -errno;
  *rel = path.size() > best->size() ? path.substr(best->size()) : std::string();
  return 0;
}

// Answers 0 with the descriptor in out, or a negative errno. The caller's Fd has to be empty,
// because a descriptor already in it would be overwritten without being closed.
int openItem(const char* path, int flags, Fd* out) {
  if (!path) return -EINVAL;
  Fd root;
  std::string rel;
  int rc = openRootOf(path, &root, &rel);
  if (rc < 0) return rc;
  int fd = platform::openBeneath(root.fd, rel, flags);
  if (fd < 0) return fd;
  out->fd = fd;
  return 0;
}

// O_PATH reaches the item without opening it for reading, so a pipe cannot block and an unreadable
// file can still be described. A null path gives -EINVAL through openItem.
int statItem(const char* path, struct stat* st) {
  Fd fd;
  int rc = openItem(path, O_PATH, &fd);
  if (rc < 0) return rc;
  return fstat(fd.fd, st) == 0 ? 0 : -errno;
}

// Serves the calls that create, remove, rename or stamp an entry. It opens the directory beneath
// the root and leaves the last component in leaf, so the *at calls work relative to a directory
// that is already resolved.
int openParent(const char* path, Fd* dir, std::string* leaf) {
  if (!path) return -EINVAL;
  Fd root;
  std::string rel;
  int rc = openRootOf(path, &root, &rel);
  if (rc < 0) return rc;
  int fd = platform::openParentBeneath(root.fd, rel, leaf);
  if (fd < 0) return fd;
  dir->fd = fd;
  return 0;
}

// A stray continuation byte or an impossible lead byte counts as 1, so a loop stepping by this
// length still moves forward. validUtf8Char is what rejects such bytes.
size_t utf8Length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// One conversion descriptor per direction, kept for the current code page.
struct Converter {
  uint16_t codePage = 0;
  iconv_t toDos = iconv_t(-1), fromDos = iconv_t(-1);
  ~Converter() { reset(); }
  void reset() {
    if (toDos != iconv_t(-1)) iconv_close(toDos);
    if (fromDos != iconv_t(-1)) iconv_close(fromDos);
    toDos = fromDos = iconv_t(-1);
  }
  // Reopens both descriptors only when the code page changes. If iconv does not know the page,
  // they stay iconv_t(-1), which convert refuses, and opening is not tried again until another
  // page is used.
  void use(uint16_t cp) {
    if (cp == codePage) return;
    reset();
    codePage = cp;
    std::string name = CodePage_iconvName(cp);
    toDos = iconv_open(name.c_str(), "UTF-8");
    fromDos = iconv_open("UTF-8", name.c_str());
  }
};
// One per thread, because an iconv descriptor carries the state of a conversion and two threads
// must not use it at once.
thread_local Converter tConverter;

bool convert(iconv_t cd, const std::string& in, std::string* out) {
  out->clear();
  if (cd == iconv_t(-1)) return false;
  // Puts the descriptor back in its initial state, as an earlier call may have failed in the
  // middle of a text.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[512];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out->append(buf, size_t(dst - buf));
    // E2BIG means that buf is full: its contents are already appended and the loop goes on.
    // Characters that cannot be converted and input that is cut off fail.
    if (r == size_t(-1) && errno != E2BIG) return false;
    // Characters that iconv would replace on its own count as missing.
    if (r != size_t(-1) && r > 0) return false;
  }
  char* dst = buf;
  size_t room = sizeof buf;
  // Lets an encoding with shift states write the bytes that end the text; other encodings add
  // nothing here.
  if (iconv(cd, nullptr, nullptr, &dst, &room) == size_t(-1)) return false;
  out->append(buf, size_t(dst - buf));
  return true;
}

// Accepts exactly one character: the length told by the lead byte must be the string's length, and
// the other bytes must be continuation bytes. C3 A9 passes; C3 alone and C3 A9 41 do not.
bool validUtf8Char(const std::string& c) {
  if (c.empty()) return false;
  size_t n = utf8Length(uint8_t(c[0]));
  if (n != c.size() || (n == 1 && uint8_t(c[0]) >= 0x80)) return false;
  for (size_t i = 1; i < n; ++i)
    if ((uint8_t(c[i]) & 0xC0) != 0x80) return false;
  return true;
}

// Joins a letter and its separate accent into one character where Unicode has one. If ICU reports
// an error, the text comes back unchanged.
std::string nfc(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return utf8;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  icu::UnicodeString result = n->normalize(u, status);
  if (U_FAILURE(status)) return utf8;
  std::string out;
  result.toUTF8String(out);
  return out;
}

void replaceAll(std::string* s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains from cannot keep
  // the loop running.
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

// The lister's entry for one item: false (block untouched) when the item is
// missing or its attributes cannot be read.
bool shoehornAttribsOfFile(const std::string& path, FIND_tag* destination) {
  struct stat st {};
  if (statItem(path.c_str(), &st) != 0) return false;
  FIND_tag block{};
  bool dir = S_ISDIR(st.st_mode);
  // The owner's write bit decides, not whether this process may write. A writable directory gives
  // 0x30, a file without that bit 0x21.
  block.dwFileAttributes = kCdmAttrArchive | (dir ? kCdmAttrDirectory : 0) | ((st.st_mode & S_IWUSR) ? 0 : kCdmAttrReadOnly);
  uint64_t size = dir ? 0 : uint64_t(st.st_size);
  // A size beyond 32 bits is clamped, so 5 GiB is listed as 0xFFFFFFFF; nFileSizeHigh stays 0.
  block.nFileSizeLow = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(size);
  uint32_t modified = host_CdmHostTimeFromPosix(st.st_mtim.tv_sec);
  block.ftLastWriteTime = modified;
  block.dwHostLastAccessTime = modified;
  block.dwHostCreationTime = modified;  // Linux keeps no creation date here
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The limit of 255 bytes leaves the last cell of cFileName for the terminator.
  std::string dos = host_CdmUtf8ToDosName(name, 255);
  std::memcpy(block.cFileName, dos.data(), dos.size());
  block.cFileName[dos.size()] = '\0';
  *destination = block;
  return true;
}

// Moves the listing on until an entry can be described. Entries that were deleted since the
// directory was read, or that the resolver refuses, are passed over; -1 means that no names are
// left. The index advances before the check, so a bad entry is not tried twice.
int fillFromIteration(UIKitCDMio* io, FIND_tag* out) {
  while (io->fileEnum < io->foundFiles.size()) {
    std::string item = io->enumeratingPath + io->foundFiles[io->fileEnum++];
    if (shoehornAttribsOfFile(item, out)) return 0;
    RXP_TRACE(kTraceCdm, 1, "CDMAPI: skipping unreadable entry");
  }
  return -1;
}

// A DOS name as the host compares it: single bytes upper-cased by the case
// table, double-byte pairs as they are.
std::string dosKey(const std::string& dos) {
  std::string key;
  key.reserve(dos.size());
  for (size_t i = 0; i < dos.size(); ++i) {
    uint8_t b = uint8_t(dos[i]);
    // A pair is copied whole because its second byte can have the value of a lower-case letter,
    // which the case table would change.
    if (host_CdmIsLeadByte(b) && i + 1 < dos.size()) {
      key += dos[i];
      key += dos[++i];
    } else {
      key += char(CdmUpperCase(b));
    }
  }
  return key;
}

std::string dosLongName(const std::string& host) {
  char out[kPathBuffer + 4] = "";
  Path_extractDosDir(host.c_str(), out);
  return out;
}

std::string dosShortName(const std::string& host) {
  char out[kPathBuffer + 4] = "";
  Path_extractDosName(out, host.c_str());
  return out;
}

// The entry of dir that a DOS name the host gave names when the device's
// file system, unlike the host's, tells case apart: the entry whose long
// name or 8.3 name equals it by the case table. A long name wins over a
// short one; among equals the smallest name, so the pick never depends on
// the listing's order. Empty when none matches.
std::string findNameInDirectory(const std::string& dir, const std::string& wanted) {
  Fd fd;
  if (openItem(dir.c_str(), O_RDONLY | O_DIRECTORY, &fd) < 0) return {};
  DIR* d = fdopendir(fd.fd);
  if (!d) return {};
  // The stream owns the descriptor now and closedir closes it, so Fd must let go.
  fd.fd = -1;
  // Both names pass through the same DOS conversion and case table, so the comparison also holds
  // for names that the conversion alters.
  std::string key = dosKey(dosLongName(wanted));
  std::string byLong, byShort;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (dosKey(dosLongName(name)) == key) {
      if (byLong.empty() || name < byLong) byLong = name;
    } else if (byLong.empty() && dosKey(dosShortName(name)) == key) {
      if (byShort.empty() || name < byShort) byShort = name;
    }
  }
  closedir(d);
  return byLong.empty() ? byShort : byLong;
}

// rest (components joined by '/') under base (ending in '/'), each missing
// component replaced by the entry it names case-blind. From the first one
// that names nothing on, the rest stays as given: a create keeps its name.
std::string matchCase(const std::string& base, const std::string& rest) {
  // Example: with base "/data/", rest "Docs/new.txt" and an entry "docs" on disk, the first
  // component becomes "docs". Nothing matches "new.txt", so the answer is "/data/docs/new.txt".
  std::string built = base;
  for (size_t start = 0; start < rest.size();) {
    size_t end = rest.find('/', start);
    bool last = end == std::string::npos;
    if (last) end = rest.size();
    std::string comp = rest.substr(start, end - start);
    if (!comp.empty()) {
      struct stat st {};
      // An exact name is taken without a search and so wins over one that differs in case. Errors
      // other than a missing entry are left for the caller's own statItem to report.
      if (statItem((built + comp).c_str(), &st) == -ENOENT) {
        std::string found = findNameInDirectory(built, comp);
        if (found.empty()) return built + rest.substr(start);
        RXP_TRACE(kTraceCdm, 1, "MapSimpleWinToHost: '%s' taken for '%s'", found.c_str(), comp.c_str());
        comp = found;
      }
    }
    built += comp;
    if (!last) built += '/';
    start = end + 1;
  }
  return built;
}

}  // namespace

// --- errors ---

int32_t host_CdmTakeLastError() {
  int32_t e = gLastHostError;
  gLastHostError = 0;
  return e;
}

int32_t host_CdmSetLastError(int32_t value) { return gLastHostError = value; }

void host_CdmError(int32_t hostError, uint8_t* outClass, uint8_t* outCode) {
  RXP_TRACE(kTraceCdm, 1, "CDMAPI: CdmDosError IN DosError=%d", hostError);
  // 0 and -1 say that the caller has no error of its own, so the last one is taken, which also
  // clears it. If that is 0 as well, the first row of the table answers no error.
  if (hostError == -1 || hostError == 0) hostError = host_CdmTakeLastError();
  RXP_TRACE(kTraceCdm, 1, "CDMAPI: CdmDosError errno=%d", hostError);
  uint8_t c = CDM_ERROR_SYSTEM, code = CDM_DOSERROR_UNKNOWN;
  for (const auto& row : kErrorTable)
    if (row.host == hostError) {
      c = row.errorClass;
      code = row.code;
      break;
    }
  RXP_TRACE(kTraceCdm, 1, "CDMAPI: CdmDosError ErrClass=%d, ErrorCode=%d", c, code);
  if (outClass) *outClass = c;
  if (outCode) *outCode = code;
}

// Example: a missing file has class 8 and code 2, which gives 0x0208. Passing 0 or -1 uses up the
// last error.
uint16_t host_CdmErrorWord(int32_t hostError) {
  uint8_t c = 0, code = 0;
  host_CdmError(hostError, &c, &code);
  return CdmResult(c, code);
}

// Takes a positive errno, whereas the helpers above answer negative ones. EXDEV and ELOOP, the
// resolver's refusals, count as missing permission, and a directory that is not empty ends up as
// DIRBUSY through the table.
int32_t host_CdmErrnoToHostError(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return kCdmHostNotFound;
    case ENOTDIR: return kCdmHostDirNotFound;
    case EACCES: case EPERM: case EXDEV: case ELOOP: case EROFS: case EISDIR: return kCdmHostNoPermission;
    case EEXIST: return kCdmHostNameExists;
    case ENOTEMPTY: case EBUSY: return kCdmHostVolumeLocked;
    case ETXTBSY: return kCdmHostBusy;
    case EMFILE: case ENFILE: return kCdmHostTooManyOpen;
    case ENOMEM: return kCdmHostNoMemory;
    case EINVAL: case ENAMETOOLONG: return kCdmHostBadParameter;
    default: return kCdmHostIoError;
  }
}

void host_CdmSetDriveCodePage(uint16_t codePage) { gDriveCodePage = codePage ? codePage : 1252; }
uint16_t host_CdmDriveCodePage() { return gDriveCodePage; }
void host_CdmResetServerCodePage() { LocaleResetServerCodePage(); }

// --- paths ---

void host_CdmAddRoot(const char* root) {
  if (!root || !*root) return;
  std::string r(root);
  if (r.back() != '/') r += '/';
  if (std::find(gRoots.begin(), gRoots.end(), r) == gRoots.end()) gRoots.push_back(r);
}

void host_CdmClearRoots() { gRoots.clear(); }

// Answers a buffer from new[], which the caller has to release with delete[], or null with the
// last error set. A path that does not exist is still answered, because a create needs it; the
// last error is then kCdmHostNotFound.
char* host_CdmMapWinPathToHostPath(const char* root, const char* dosRest) {
  if (!root || !*root || root[0] != '/' || !dosRest) {
    fail(kCdmHostBadParameter);
    return nullptr;
  }
  // Has to come before the first statItem, which refuses paths outside the registered roots.
  host_CdmAddRoot(root);
  std::string text;
  // Converted before any separator is looked for: in a double-byte page such as 932 the second
  // byte of a pair can have the value of a backslash and would split the name.
  if (!host_CdmDosToUtf8(dosRest, &text)) {
    fail(kCdmHostBadParameter);
    return nullptr;
  }
  // Done after the conversion, because the inserted characters are UTF-8.
  replaceAll(&text, "<", "\xE2\x80\xB9");
  replaceAll(&text, ">", "\xE2\x80\xBA");
  std::replace(text.begin(), text.end(), '?', '-');
  // The rest names something below the root: never an absolute name, never
  // a step up. Links are kept inside by the resolver.
  if (!text.empty() && (text[0] == '\\' || text[0] == '/')) {
    fail(kCdmHostNoPermission);
    return nullptr;
  }
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    // Compares whole components, so "a..b" passes while "a\..\b" and a final ".." are refused.
    // Both kinds of slash separate here, since a backslash in the directory part becomes '/'
    // below.
    if (text.compare(start, end - start, "..") == 0 && end - start == 2) {
      fail(kCdmHostNoPermission);
      return nullptr;
    }
    start = end + 1;
  }
  bool pattern = false;
  std::string dir, name;
  // Three forms are told apart. "SUB\*.*" gives the directory "SUB\" and a pattern, "SUB\" is a
  // directory alone, and "SUB\A.TXT" is split at the last backslash into "SUB\" and "A.TXT".
  size_t star = text.find("*.*");
  if (star != std::string::npos && star + 3 == text.size()) {
    pattern = true;
    dir = text.substr(0, star);
  } else if (!text.empty() && text.back() == '\\') {
    dir = text;
  } else {
    size_t last = text.size() > 1 ? text.find_last_of('\\') : std::string::npos;
    if (last == 0) last = std::string::npos;
    if (last == std::string::npos) {
      name = text;
    } else {
      dir = text.substr(0, last + 1);
      name = text.substr(last + 1);
    }
  }
  if (name.size() > 256) {
    fail(kCdmHostBadParameter);
    return nullptr;
  }
  RXP_TRACE(kTraceCdm, 1, "MapSimpleWinToHost: strzWinPath '%s', strzWinName '%s'", dir.c_str(), name.c_str());
  std::replace(dir.begin(), dir.end(), '\\', '/');
  std::string path = root;
  if (path.back() != '/') path += '/';
  path += dir + name;
  if (path.size() > 1022) {
    fail(kCdmHostBadParameter);
    return nullptr;
  }
  struct stat st {};
  int rc = statItem(path.c_str(), &st);
  // The directories are searched without regard to case only when the path as given is missing.
  if (rc == -ENOENT) {
    std::string base = root;
    if (base.back() != '/') base += '/';
    path = matchCase(base, dir + name);
    // Checked again because a name found on disk can be longer than the one that was asked for.
    if (path.size() > 1022) {
      fail(kCdmHostBadParameter);
      return nullptr;
    }
    rc = statItem(path.c_str(), &st);
  }
  if (rc == -ENOENT) {
    gLastHostError = kCdmHostNotFound;
  } else if (rc < 0) {
    RXP_TRACE(kTraceCdm, 1, "SimpleMap Err: %hd %s", short(rc), path.c_str());
    fail(isEscape(-rc) ? kCdmHostNoPermission : rc == -ENAMETOOLONG ? kCdmHostBadParameter : kCdmHostDirNotFound);
    return nullptr;
  }
  if (pattern) {
    if (path.back() != '/') path += '/';
    path += "*.*";
  }
  char* out = new (std::nothrow) char[path.size() + 1];
  if (!out) {
    fail(kCdmHostNoMemory);
    return nullptr;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

bool host_CdmValidateHostDirectory(const char* path, int* outOwnerRead, int* outOwnerWrite) {
  if (!path || !*path) return false;
  std::string p = path;
  // With HOME set to "/home/u", "~/Documents" becomes "/home/u/Documents". The path need not lie
  // under a registered root, so it goes to stat directly.
  if (p[0] == '~') {
    const char* home = std::getenv("HOME");
    if (!home) return false;
    p = home + p.substr(1);
  }
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return false;
  if (outOwnerRead) *outOwnerRead = (st.st_mode & S_IRUSR) ? 1 : 0;
  if (outOwnerWrite) *outOwnerWrite = (st.st_mode & S_IWUSR) ? 1 : 0;
  return true;
}

// --- files ---

int host_CdmDosOpen(const char* path, uint16_t accessMode, CdmHostFile* outHandle) {
  // Cleared first so that a failed open leaves null and not an old handle.
  if (outHandle) *outHandle = nullptr;
  if (!path || !outHandle) return fail(kCdmHostBadParameter);
  struct stat st {};
  int rc = statItem(path, &st);
  if (rc < 0) return fail(isEscape(-rc) ? kCdmHostNoPermission : kCdmHostNotFound);
  auto* h = new (std::nothrow) CdmHostFileRecord;
  if (!h) return fail(kCdmHostNoMemory);
  if (S_ISDIR(st.st_mode)) {
    // A directory opens without becoming the process's current directory.
    h->fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The mark makes reads, writes and size changes refuse the handle. The descriptor on /dev/null
    // is there so that closing it works as for a file.
    h->directory = true;
    if (h->fd < 0) {
      delete h;
      return fail(kCdmHostNoFile);
    }
    *outHandle = h;
    return 0;
  }
  Fd fd;
  // An access mode whose low three bits are not 0 opens for reading and writing. O_NONBLOCK keeps
  // the open from waiting on a pipe, and O_NOCTTY keeps a terminal from becoming the controlling
  // one.
  int flags = ((accessMode & 7) == 0 ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY;
  rc = openItem(path, flags, &fd);
  struct stat opened {};
  // The item may have been replaced since statItem, so the opened descriptor is examined itself,
  // and only a regular file passes.
  if (rc == 0 && (fstat(fd.fd, &opened) != 0 || !S_ISREG(opened.st_mode))) rc = -EACCES;
  if (rc < 0) {
    delete h;
    return fail(isEscape(-rc) ? kCdmHostNoPermission : kCdmHostNotFound);
  }
  // O_NONBLOCK was needed for the open alone.
  fcntl(fd.fd, F_SETFL, fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  h->fd = fd.fd;
  fd.fd = -1;
  *outHandle = h;
  return 0;
}

// With truncate set, an existing file is emptied; without it the file must be new, and O_EXCL
// makes the check and the creation one step. As in host_CdmDosOpen, only a regular file becomes a
// handle.
int host_CdmDosCreate(const char* path, uint16_t attributes, int truncate, CdmHostFile* outHandle) {
  if (outHandle) *outHandle = nullptr;
  if (!path || !outHandle) return fail(kCdmHostBadParameter);
  // Opened for reading too, so that the creator can read back what it wrote.
  int flags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | (truncate ? O_TRUNC : O_EXCL);
  Fd fd;
  Fd root;
  std::string rel;
  int rc = openRootOf(path, &root, &rel);
  if (rc == 0) {
    rc = platform::openBeneath(root.fd, rel, flags, 0666);
    if (rc >= 0) {
      fd.fd = rc;
      rc = 0;
    }
  }
  struct stat st {};
  if (rc == 0 && (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))) rc = -EACCES;
  if (rc < 0) return fail(isEscape(-rc) ? kCdmHostNoPermission : kCdmHostNoFile);
  fcntl(fd.fd, F_SETFL, fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  auto* h = new (std::nothrow) CdmHostFileRecord;
  if (!h) return fail(kCdmHostNoMemory);
  h->fd = fd.fd;
  fd.fd = -1;
  *outHandle = h;
  return 0;
}

int host_CdmDosClose(CdmHostFile handle) {
  if (!handle) return fail(kCdmHostNoFile);
  // The handle is deleted whatever close answers, so it must not be used or closed again after a
  // failure.
  int rc = handle->fd >= 0 ? close(handle->fd) : 0;
  delete handle;
  return rc == 0 ? 0 : fail(kCdmHostIoError);
}

// Applies the position a positional read left.
static bool settlePosition(CdmHostFile handle) {
  // A negative value means that the descriptor already stands where it should. host_CdmDosReadAt
  // uses pread, which does not move it, so writes and seeks have to come through here first.
  if (handle->pendingPosition < 0) return true;
  if (lseek(handle->fd, off_t(handle->pendingPosition), SEEK_SET) < 0) return false;
  handle->pendingPosition = -1;
  return true;
}

int host_CdmDosWrite(CdmHostFile handle, const void* data, uint32_t count, uint16_t* outWritten) {
  if (outWritten) *outWritten = 0;
  if (!handle || handle->fd < 0 || handle->directory || (!data && count)) return -1;
  if (!settlePosition(handle)) return fail(host_CdmErrnoToHostError(errno));
  size_t done = 0;
  // write may take fewer bytes than asked or be interrupted by a signal, so the loop runs until
  // all are taken. On failure outWritten stays 0, although some bytes may already be in the file.
  while (done < count) {
    ssize_t n = write(handle->fd, static_cast<const char*>(data) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? host_CdmErrnoToHostError(errno) : kCdmHostIoError);
    done += size_t(n);
  }
  if (outWritten) *outWritten = uint16_t(std::min<size_t>(done, 0xFFFF));
  return 0;
}

int host_CdmDosReadAt(CdmHostFile handle, void* buffer, uint32_t count, uint32_t offset, uint16_t* outRead) {
  if (outRead) *outRead = 0;
  if (!handle || handle->fd < 0 || handle->directory || (!buffer && count)) return -1;
  // outRead has 16 bits, so one call reads at most 65535 bytes.
  size_t want = std::min<size_t>(count, 0xFFFF), got = 0;
  while (got < want) {
    ssize_t n = pread(handle->fd, static_cast<char*>(buffer) + got, want - got, off_t(offset) + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += size_t(n);
  }
  // The position a seek and a read would have left: after the data, or at
  // the end when the read fell short.
  off_t position = off_t(offset) + off_t(got);
  // In a file of 100 bytes, reading 50 at offset 80 gets 20 and leaves position 100. Reading at
  // offset 200 gets nothing and also leaves 100.
  if (got < want) {
    struct stat st {};
    if (fstat(handle->fd, &st) != 0) return -1;
    position = std::min<off_t>(position, st.st_size);
  }
  // Only noted here; the next write or seek applies it through settlePosition.
  handle->pendingPosition = int64_t(position);
  if (outRead) *outRead = uint16_t(got);
  return 0;
}

int64_t host_CdmDosSeek(CdmHostFile handle, uint32_t offset, int origin, int mayPassEnd) {
  if (!handle || handle->fd < 0 || !settlePosition(handle)) return -1;
  struct stat st {};
  // The size only matters from the end or when the end bounds the seek.
  if ((origin == 2 || !mayPassEnd) && fstat(handle->fd, &st) != 0) return -1;
  int64_t target;
  if (origin == 2 || origin == 1) {
    // From the current position or the end the offset is signed: in a file of 100 bytes, origin 2
    // with 0xFFFFFFF6 (-10) gives 90. Other origins count from the start and take the offset as
    // unsigned.
    int64_t base = origin == 2 ? int64_t(st.st_size) : int64_t(lseek(handle->fd, 0, SEEK_CUR));
    if (base < 0) return -1;
    target = base + int64_t(int32_t(offset));
  } else {
    target = int64_t(offset);
  }
  if (target < 0) return -1;
  // When the end bounds the seek, a target of 150 in a file of 100 bytes becomes 100.
  if (!mayPassEnd && target > st.st_size) target = st.st_size;
  if (lseek(handle->fd, off_t(target), SEEK_SET) < 0) return -1;
  if (target >= 0xFFFFFFFFll) return -1;
  return target;
}

int64_t host_CdmDosChangeSize(CdmHostFile handle, uint32_t newSize) {
  if (!handle || handle->fd < 0 || handle->directory) return fail(kCdmHostBadParameter);
  handle->pendingPosition = -1;  // the new size is the position
  struct stat st {};
  // Growing a file fills it with zeros. The size is read back to confirm it, and a failure in any
  // of these steps is answered as no permission. The 64-bit result keeps the size 0xFFFFFFFF apart
  // from -1.
  if (ftruncate(handle->fd, off_t(newSize)) != 0 || lseek(handle->fd, off_t(newSize), SEEK_SET) < 0 ||
      fstat(handle->fd, &st) != 0 || uint64_t(st.st_size) != newSize)
    return fail(kCdmHostNoPermission);
  gLastHostError = 0;
  return newSize;
}

int host_CdmDosGetHandleDateTime(CdmHostFile handle, uint16_t* outDate, uint16_t* outTime) {
  struct stat st {};
  if (!handle || handle->fd < 0 || fstat(handle->fd, &st) != 0) return -1;
  host_CdmHostTimeToDos(host_CdmHostTimeFromPosix(st.st_mtim.tv_sec), outDate, outTime);
  return 0;
}

int host_CdmDosSetFileDateTime(const char* path, uint16_t date, uint16_t time) {
  if (!path || date == 0) return fail(kCdmHostBadParameter);
  uint32_t host = host_CdmDosToHostTime(date, time);
  // 0 stands for a date that cannot be converted or is not later than the host epoch, so such a
  // date is refused and not stamped on the file.
  if (host == 0) return fail(kCdmHostBadParameter);
  Fd dir;
  std::string leaf;
  int rc = openParent(path, &dir, &leaf);
  // The access time is left as it is. Host times count from kCdmHostEpoch, so adding it gives
  // POSIX seconds.
  timespec times[2] = {{0, UTIME_OMIT}, {time_t(int64_t(host) + kCdmHostEpoch), 0}};
  // A link is stamped itself, not the file it points to.
  if (rc == 0 && utimensat(dir.fd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) rc = -errno;
  if (rc == -ENOENT) return fail(kCdmHostNotFound);
  if (rc == -ENOMEM) return fail(kCdmHostNoMemory);
  if (rc < 0) return fail(kCdmHostNoPermission);
  return 0;
}

// --- items ---

int32_t host_CdmGetFileAttributes(const char* path) {
  CdmNewSharedIo();
  struct stat st {};
  int rc = statItem(path, &st);
  if (rc < 0) return fail(isEscape(-rc) ? kCdmHostNoPermission : kCdmHostNotFound);
  // Tells only the kind of item; host_CdmStatItem also gives the read-only bit.
  return S_ISDIR(st.st_mode) ? kCdmAttrDirectory : kCdmAttrArchive;
}

int host_CdmStatItem(const char* path, uint16_t* outAttributes, uint32_t* outSize, uint16_t* outDate,
                     uint16_t* outTime) {
  FIND_tag block{};
  struct stat st {};
  int rc = statItem(path, &st);
  if (rc < 0) return fail(isEscape(-rc) ? kCdmHostNoPermission : kCdmHostNotFound);
  // Attributes and date come from the lister's own routine, so a query and a listing agree on
  // them. Outputs that are not wanted may be null, which host_CdmQueryFileAttributes uses.
  if (!path || !shoehornAttribsOfFile(path, &block)) return fail(kCdmHostNotFound);
  if (outAttributes) *outAttributes = uint16_t(block.dwFileAttributes);
  if (outSize) *outSize = S_ISDIR(st.st_mode) ? 0 : uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
  host_CdmHostTimeToDos(block.ftLastWriteTime, outDate, outTime);
  return 0;
}

int host_CdmQueryFileAttributes(const char* path, uint16_t* outAttributes) {
  return host_CdmStatItem(path, outAttributes, nullptr, nullptr, nullptr);
}

int host_CdmDosSetAttr(const char* path) {
  struct stat st {};
  int rc = statItem(path, &st);
  if (rc < 0) return fail(isEscape(-rc) ? kCdmHostNoPermission : kCdmHostNotFound);
  return 0;
}

namespace {
// Shared by file and directory removal; flags is 0 or AT_REMOVEDIR. It removes the entry itself,
// so a link goes and its target stays.
int removeItem(const char* path, int flags) {
  if (!path || !*path) return fail(kCdmHostBadParameter);
  Fd dir;
  std::string leaf;
  int rc = openParent(path, &dir, &leaf);
  if (rc == 0 && unlinkat(dir.fd, leaf.c_str(), flags) != 0) rc = -errno;
  if (rc == 0) return 0;
  // Linux answers EISDIR when a directory is removed as a file, and this becomes a permission
  // error.
  if (isEscape(-rc) || rc == -EISDIR || rc == -EACCES || rc == -EPERM) return fail(kCdmHostNoPermission);
  // A directory that still has entries is reported through the table as DIRBUSY.
  if (rc == -ENOTEMPTY || rc == -EEXIST) return fail(kCdmHostVolumeLocked);
  return fail(kCdmHostNotFound);
}
}  // namespace

int host_CdmDosRemove(const char* path) { return removeItem(path, 0); }
int host_CdmDosRemoveDir(const char* path) { return removeItem(path, AT_REMOVEDIR); }

int host_CdmDosCreateDir(const char* path) {
  if (!path || !*path) return fail(kCdmHostBadParameter);
  struct stat st {};
  int rc = statItem(path, &st);
  // Looking first gives an existing name its own error. A missing item is what is wanted here and
  // goes on to mkdirat.
  if (rc == 0) return fail(kCdmHostNameExists);
  if (isEscape(-rc)) return fail(kCdmHostNoPermission);
  Fd dir;
  std::string leaf;
  rc = openParent(path, &dir, &leaf);
  if (rc == 0 && mkdirat(dir.fd, leaf.c_str(), 0777) != 0) rc = -errno;
  if (rc == 0) return 0;
  return fail(isEscape(-rc) || rc == -EACCES ? kCdmHostNoPermission : kCdmHostIoError);
}

int host_CdmDosRename(const char* oldPath, const char* newPath) {
  if (!oldPath || !newPath) return fail(kCdmHostBadParameter);
  Fd oldDir, newDir;
  std::string oldLeaf, newLeaf;
  int rc = openParent(oldPath, &oldDir, &oldLeaf);
  if (rc == 0) rc = openParent(newPath, &newDir, &newLeaf);
  if (rc == 0) {
    struct stat st {};
    // Links are not followed, so a link whose target is gone still counts as a taken name.
    // RENAME_NOREPLACE below covers a name that appears after this look.
    if (fstatat(newDir.fd, newLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(kCdmHostNameExists);
    if (renameat2(oldDir.fd, oldLeaf.c_str(), newDir.fd, newLeaf.c_str(), RENAME_NOREPLACE) != 0) {
      rc = -errno;
      // A file system that does not support the flag answers EINVAL; the plain rename is then
      // tried, with the look above as its only check.
      if (rc == -EINVAL && renameat(oldDir.fd, oldLeaf.c_str(), newDir.fd, newLeaf.c_str()) == 0) rc = 0;
    }
  }
  if (rc == 0) return 0;
  if (rc == -EEXIST || rc == -ENOTEMPTY) return fail(kCdmHostNameExists);
  if (isEscape(-rc) || rc == -EACCES || rc == -EPERM) return fail(kCdmHostNoPermission);
  return fail(kCdmHostNotFound);
}

bool host_CdmGetItemKind(const char* path, int* outKind) {
  struct stat st {};
  int rc = statItem(path, &st);
  // 4 is a directory, 3 any other item, 1 a missing one, and 0 means that it could not be examined
  // for another reason.
  int kind = rc == 0 ? (S_ISDIR(st.st_mode) ? 4 : 3) : rc == -ENOENT ? 1 : 0;
  if (outKind) *outKind = kind;
  return rc == 0;
}

bool host_CdmDosGetDiskFreeSpace(const char* path, uint32_t* outTotal, uint32_t* outFree, uint32_t* outUnit,
                                 uint16_t* outFlags) {
  Fd fd;
  struct statvfs vfs {};
  if (openItem(path, O_PATH, &fd) != 0 || fstatvfs(fd.fd, &vfs) != 0) return false;
  // f_bavail leaves out the blocks reserved for the superuser, so the free figure is what ordinary
  // users can fill.
  uint64_t total = uint64_t(vfs.f_blocks) * vfs.f_frsize, avail = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  uint16_t flags = 0;
  // Packs a 40-bit size into 32 bits by dropping its lowest 8 bits and putting bits 32 to 39 in
  // their place: 0x123456700 becomes 0x23456701. Larger sizes are capped first so that the high
  // byte does not wrap.
  auto pack = [](uint64_t size) {
    size = std::min<uint64_t>(size, 0xFFFFFFFF00ull);
    return uint32_t(((size >> 8) & 0xFFFFFF) << 8 | ((size >> 32) & 0xFF));
  };
  // One flag covers both figures, so if either is too large both are packed.
  if (total >= 0xFFFFFF00ull || avail >= 0xFFFFFF00ull) {
    flags = 4;
    total = pack(total);
    avail = pack(avail);
  }
  if (outTotal) *outTotal = uint32_t(total);
  if (outFree) *outFree = uint32_t(avail);
  if (outUnit) *outUnit = 512;
  if (outFlags) *outFlags = flags;
  return true;
}

bool host_CdmDosGetVolumeId(const char* path, uint32_t* outId, uint32_t* outSecond) {
  Fd fd;
  struct statvfs vfs {};
  if (openItem(path, O_PATH, &fd) != 0 || fstatvfs(fd.fd, &vfs) != 0) return false;
  if (outId) *outId = uint32_t(vfs.f_fsid);
  if (outSecond) *outSecond = 0;
  return true;
}

// --- listing ---

int host_CdmDosFindFirst(const char* pathOrPattern, FIND_tag* out) {
  UIKitCDMio* io = CdmNewSharedIo();
  if (!pathOrPattern || !out) return -1;
  std::string path = pathOrPattern;
  bool listing = path.size() >= 4 && path.compare(path.size() - 4, 4, "/*.*") == 0;
  if (listing) path.resize(path.size() - 3);
  struct stat st {};
  if (statItem(path.c_str(), &st) != 0) return -1;
  // Without a pattern the item itself is the one result, and no listing is started.
  if (!listing) return shoehornAttribsOfFile(path, out) ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return -1;
  Fd fd;
  if (openItem(path.c_str(), O_RDONLY | O_DIRECTORY, &fd) != 0) return -1;
  DIR* d = fdopendir(fd.fd);
  if (!d) return -1;
  fd.fd = -1;
  io->endIteration();
  io->enumeratingPath = path.back() == '/' ? path : path + "/";
  // Reads all the names before the first entry is answered, so the directory need not stay open
  // between the find calls. Attributes are fetched later, entry by entry, in fillFromIteration.
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    io->foundFiles.emplace_back(e->d_name);
  }
  closedir(d);
  // A directory without usable entries answers -1 here.
  return fillFromIteration(io, out);
}

// The first argument is ignored: the listing goes on from wherever the shared block stands, so two
// listings cannot be interleaved. 1 means the end.
int host_CdmDosFindNext(int32_t, FIND_tag* out) {
  UIKitCDMio* io = CdmGetSharedIo();
  if (!out || fillFromIteration(io, out) != 0) {
    gLastHostError = kCdmHostNotFound;
    return 1;
  }
  return 0;
}

int host_CdmDosFindClose(int32_t) {
  CdmGetSharedIo()->endIteration();
  CdmNewSharedIo();
  return 1;
}

// --- dates ---

uint32_t host_CdmHostTimeFromPosix(int64_t seconds) {
  // 0 means "no time", so the epoch itself and everything before it give 0. Times too late for 32
  // bits are clamped.
  if (seconds <= kCdmHostEpoch) return 0;
  int64_t host = seconds - kCdmHostEpoch;
  return host > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(host);
}

bool host_CdmHostTimeToDos(uint32_t hostTime, uint16_t* outDate, uint16_t* outTime) {
  if (hostTime == 0) {
    // No moment to show: the earliest DOS date.
    if (outDate) *outDate = CdmEncodeDosDate(1980, 1, 1);
    if (outTime) *outTime = 0;
    return false;
  }
  time_t t = time_t(int64_t(hostTime) + kCdmHostEpoch);
  // DOS dates carry local time, so the same file time gives other words in another time zone.
  tm local {};
  if (!localtime_r(&t, &local)) return false;
  if (outDate) *outDate = CdmEncodeDosDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  if (outTime) *outTime = CdmEncodeDosTime(local.tm_hour, local.tm_min, local.tm_sec);
  return true;
}

uint32_t host_CdmDosToHostTime(uint16_t date, uint16_t time) {
  CdmDosDateTime d = CdmDecodeDosDateTime(date, time);
  tm local {};
  local.tm_year = d.year - 1900;
  local.tm_mon = d.month - 1;
  local.tm_mday = d.day;
  local.tm_hour = d.hour;
  local.tm_min = d.minute;
  local.tm_sec = d.second;
  // Lets mktime work out whether summer time applied on that date. mktime also carries fields that
  // are out of range, so 31 February becomes a day in March.
  local.tm_isdst = -1;
  time_t t = mktime(&local);
  // A failed conversion gives 0, just like a date that is not later than the epoch.
  if (t == time_t(-1)) return 0;
  return host_CdmHostTimeFromPosix(int64_t(t));
}

// --- drives and prompts ---

bool host_CdmGetDefaultDrivePath(char* buffer, size_t size) {
  std::string docs = platform::HostPaths::documents().string();
  // The buffer must also hold the terminator: a path of 10 bytes needs a size of 11.
  if (!buffer || docs.size() >= size) return false;
  std::memcpy(buffer, docs.c_str(), docs.size() + 1);
  return true;
}

int host_CdmDrivesFound(int count) { return count; }
int host_CdmFloppyAPresent() { return 0; }
int host_CdmFloppyBPresent() { return 0; }
void host_CdmSetAccessPrompt(CdmAccessPrompt prompt) { gPrompt = std::move(prompt); }
int host_CdmAskDriveAccess(char letter, int forRead, const char* root) {
  // Without a prompt installed, the answer is 1.
  return gPrompt ? gPrompt(letter, forRead, root) : 1;
}
int host_CdmConnectFlags() { return 1; }
// The weak function has a null address when nothing defines it. The answer is then 0 and cdmOpen
// refuses to load the driver.
int32_t host_CdmIsClientDriveEnabled() { return IsClientDriveEnabled ? IsClientDriveEnabled() : 0; }

// --- characters ---

bool host_CdmIsDotName(const char* name, char* out) {
  if (!name || (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)) return false;
  // The longer name is "..", so out needs room for 3 bytes.
  if (out) std::strcpy(out, name);
  return true;
}

bool host_CdmIsValidNameChar(uint8_t byte) { return byte != 0 && byte != ':'; }

// Follows windows-1252 whatever the drive's code page is. Most accented letters lie 0x20 apart, so
// 0xE9 becomes 0xC9; 0xF7 lies in that range but is the division sign. The three pairs below do
// not follow the rule.
uint8_t CdmUpperCase(uint8_t b) {
  if (b >= 'a' && b <= 'z') return uint8_t(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return uint8_t(b - 0x20);
  if (b == 0x9A) return 0x8A;
  if (b == 0x9C) return 0x8C;
  if (b == 0xFF) return 0x9F;
  return b;
}

// The reverse of CdmUpperCase, and the two have to be changed together. 0xD7 is the multiplication
// sign and stays as it is.
uint8_t CdmLowerCase(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return uint8_t(b + 0x20);
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return uint8_t(b + 0x20);
  if (b == 0x8A) return 0x9A;
  if (b == 0x8C) return 0x9C;
  if (b == 0x9F) return 0xFF;
  return b;
}

bool host_CdmIsLeadByte(uint8_t b) {
  uint16_t cp = gDriveCodePage;
  // Lead bytes are recognised for code pages 932 and 949 only; with any other page each byte
  // stands for itself.
  return (cp == 932 || cp == 949) && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
}

// Takes exactly one character. An empty result counts as a failure, so host_CdmUtf8ToDosName puts
// in its substitute and the character does not vanish.
bool host_CdmHostCharToDos(const std::string& utf8Char, std::string* out) {
  if (!validUtf8Char(utf8Char)) return false;
  if (gDriveCodePage == 65001) {
    *out = utf8Char;
    return true;
  }
  tConverter.use(gDriveCodePage);
  return convert(tConverter.toDos, utf8Char, out) && !out->empty();
}

bool host_CdmDosToUtf8(const std::string& dos, std::string* out) {
  // 65001 is UTF-8 itself, so nothing is converted, but the text is checked character by character
  // and broken input is refused.
  if (gDriveCodePage == 65001) {
    for (size_t i = 0; i < dos.size();) {
      size_t n = utf8Length(uint8_t(dos[i]));
      if (i + n > dos.size() || !validUtf8Char(dos.substr(i, n))) return false;
      i += n;
    }
    *out = dos;
    return true;
  }
  tConverter.use(gDriveCodePage);
  return convert(tConverter.fromDos, dos, out);
}

std::string host_CdmUtf8ToDosName(const std::string& utf8, size_t maxBytes) {
  // Composed first, because a code page often has the accented letter but not the separate accent:
  // "e" with a combining acute becomes C3 A9, which is the single byte E9 in 1252.
  std::string name = nfc(utf8), out, c;
  for (size_t i = 0; i < name.size();) {
    size_t n = std::min(utf8Length(uint8_t(name[i])), name.size() - i);
    // A character that the code page lacks, or a broken byte, becomes one "-".
    if (!host_CdmHostCharToDos(name.substr(i, n), &c)) c = "-";
    // Stops before a character that does not fit, so a shortened name does not end in half a
    // double-byte character.
    if (out.size() + c.size() > maxBytes) break;
    out += c;
    i += n;
  }
  return out;
}
