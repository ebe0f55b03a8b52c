/*
 * Wraps Linux file calls in a handle-based API and opens or creates folders without letting a name
 * escape its root. In the first half, each call checks its arguments, runs the system call and
 * translates errno into a kFileErr code; open files and enumerations live in heap records that the
 * caller holds as opaque handles until the matching close. An enumeration keeps its directory
 * stream and pattern in its record, so each step resumes where the last one stopped. The platform
 * functions at the end differ in how they report failure: a missing value with a reason, or a
 * negative errno.
 */
#include "platform/file_api.h"
#include "platform/private_files.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

// Created by a successful open and deleted by File_close, which clears only the pointer it is
// given; other copies of the handle are invalid from then on.
struct FileHandleRecord {
  int fd = -1;
  uint32_t share = 0;
};

// Owns the directory stream. File_findFirst creates it, and File_findClose closes the stream and
// frees the record.
struct FindHandleRecord {
  DIR* dir = nullptr;
  std::string pattern;
};

namespace {

struct ErrnoRow {
  int error;
  int32_t code;
};
// Several errno values share one code, so the translation cannot be reversed. ELOOP is also what
// open reports when O_NOFOLLOW meets a symlink, so opening a link answers kFileErrNoPath.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, kFileErrNotFound},      {ENOTDIR, kFileErrNoPath},         {EMFILE, kFileErrTooManyOpen},
    {ENFILE, kFileErrTooManyOpen},   {EACCES, kFileErrAccessDenied},    {EPERM, kFileErrAccessDenied},
    {EROFS, kFileErrAccessDenied},   {EISDIR, kFileErrAccessDenied},    {EBADF, kFileErrBadHandle},
    {ENOMEM, kFileErrNoMemory},      {EEXIST, kFileErrExists},          {EINVAL, kFileErrInvalid},
    {ENOSPC, kFileErrNoSpace},       {EDQUOT, kFileErrNoSpace},         {ENAMETOOLONG, kFileErrNameTooLong},
    {ELOOP, kFileErrNoPath},         {ENOTEMPTY, kFileErrAccessDenied},
};

int32_t fromErrno(int e) {
  for (const auto& row : kErrnoTable)
    if (row.error == e) return row.code;
  return kFileErrIo;
}

// Times before 1970 become 0 and times past the 32-bit range (early 2106) stay at the maximum, so
// neither wraps into a plausible wrong date.
uint32_t clampTime(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return uint64_t(t.tv_sec) > UINT32_MAX ? UINT32_MAX : uint32_t(t.tv_sec);
}

void fillFindData(const struct stat& st, const char* name, FileFindData* out) {
  // Clearing the whole struct also supplies the terminating NUL: the strncpy below copies at most
  // 255 of the 256 bytes.
  std::memset(out, 0, sizeof *out);
  out->size = uint64_t(st.st_size) > UINT32_MAX ? UINT32_MAX : uint32_t(st.st_size);
  // Mode bits rather than access(): the owner's write bit is what marks a
  // file read-only, whoever runs us (root ignores permissions).
  if (!(st.st_mode & S_IWUSR)) out->attributes |= kFileAttrReadOnly;
  if (S_ISDIR(st.st_mode)) out->attributes |= kFileAttrDirectory;
  out->writeTime = clampTime(st.st_mtim);
  out->accessTime = clampTime(st.st_atim);
  std::strncpy(out->name, name, sizeof out->name - 1);
}

bool badPath(const char* p) { return !p || !*p; }

// The next entry of the enumeration that matches, or kFileErrNoMoreEntries.
int32_t nextMatch(FindHandleRecord* h, FileFindData* out) {
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    dirent* e = readdir(h->dir);
    if (!e) return errno ? fromErrno(errno) : kFileErrNoMoreEntries;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // A name that would not fit with its NUL is skipped rather than reported cut, since a cut name
    // could not be opened.
    if (std::strlen(e->d_name) >= sizeof out->name) continue;
    // Matching ignores case, so "*.SAV" finds "slot1.sav". FNM_PERIOD is not set, so "*" also
    // matches names that start with a dot.
    if (fnmatch(h->pattern.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
    struct stat st;
    if (fstatat(dirfd(h->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    fillFindData(st, e->d_name, out);
    return kFileOk;
  }
}

}  // namespace

// Makes only the last component: a missing parent answers kFileErrNotFound, an existing name
// kFileErrExists.
int32_t File_createDirectory(const char* path) {
  if (badPath(path)) return kFileErrInvalid;
  if (mkdir(path, 0700) == 0) return kFileOk;
  return fromErrno(errno);
}

int32_t File_openShared(const char* path, uint32_t access, uint32_t share, FileHandle* outHandle) {
  if (!outHandle) return kFileErrInvalid;
  *outHandle = nullptr;
  if (badPath(path)) return kFileErrInvalid;
  int flags;
  if (access == kFileAccessRead) flags = O_RDONLY;
  else if (access == kFileAccessWrite) flags = O_RDWR;
  else if (access == kFileAccessCreate) flags = O_WRONLY | O_CREAT | O_TRUNC;
  else return kFileErrInvalid;
  // New files are readable and writable by the owner only. An existing file keeps its mode.
  int fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fromErrno(errno);
  struct stat st;
  // A directory can be opened with O_RDONLY, so the type is checked on the descriptor. It gets the
  // same code that EISDIR gives when opening for writing.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kFileErrAccessDenied;
  }
  auto* h = new (std::nothrow) FileHandleRecord{fd, share};
  if (!h) {
    close(fd);
    return kFileErrNoMemory;
  }
  *outHandle = h;
  return kFileOk;
}

int32_t File_read(FileHandle h, uint32_t size, uint32_t* outCount, void* buffer) {
  if (outCount) *outCount = 0;
  if (!h || h->fd < 0) return kFileErrBadHandle;
  if (size && !buffer) return kFileErrInvalid;
  uint32_t done = 0;
  // read may return less than asked, so the loop goes on until the buffer is full or the file
  // ends. Asking for 100 bytes with 30 left answers kFileOk and a count of 30; callers detect the
  // end by the short count.
  while (done < size) {
    ssize_t n = read(h->fd, static_cast<uint8_t*>(buffer) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (outCount) *outCount = done;
      return fromErrno(errno);
    }
    if (n == 0) break;
    done += uint32_t(n);
  }
  if (outCount) *outCount = done;
  return kFileOk;
}

int32_t File_write(FileHandle h, uint32_t size, uint32_t* outCount, const void* buffer) {
  if (outCount) *outCount = 0;
  if (!h || h->fd < 0) return kFileErrBadHandle;
  if (size && !buffer) return kFileErrInvalid;
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = write(h->fd, static_cast<const uint8_t*>(buffer) + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes written before the failure are still counted: if 4096 went out and the disk then
      // filled up, the caller sees 4096 with kFileErrNoSpace.
      if (outCount) *outCount = done;
      return fromErrno(errno);
    }
    done += uint32_t(n);
  }
  if (outCount) *outCount = done;
  return kFileOk;
}

int32_t File_seek(FileHandle h, int64_t offset, uint32_t origin) {
  if (!h || h->fd < 0) return kFileErrBadHandle;
  int whence;
  if (origin == kFileSeekBegin) whence = SEEK_SET;
  else if (origin == kFileSeekCurrent) whence = SEEK_CUR;
  else if (origin == kFileSeekEnd) whence = SEEK_END;
  else return kFileErrInvalid;
  if (lseek(h->fd, off_t(offset), whence) < 0) return fromErrno(errno);
  return kFileOk;
}

int32_t File_close(FileHandle* h) {
  if (!h || !*h) return kFileOk;
  int32_t rc = kFileOk;
  // Linux has already released the descriptor when close reports EINTR, so that counts as success
  // and close is not retried. The record is freed even when an error is returned.
  if ((*h)->fd >= 0 && close((*h)->fd) != 0 && errno != EINTR) rc = fromErrno(errno);
  delete *h;
  *h = nullptr;
  return rc;
}

int32_t File_delete(const char* path) {
  if (badPath(path)) return kFileErrInvalid;
  if (unlink(path) == 0) return kFileOk;
  return fromErrno(errno);
}

int32_t File_getInfo(const char* path, FileFindData* out) {
  if (badPath(path) || !out) return kFileErrInvalid;
  struct stat st;
  // lstat describes a symlink itself, and unlike the enumeration this reports entries of every
  // type.
  if (lstat(path, &st) != 0) return fromErrno(errno);
  const char* slash = std::strrchr(path, '/');
  fillFindData(st, slash ? slash + 1 : path, out);
  return kFileOk;
}

int32_t File_getDiskFreeSpace(const char* path, uint32_t* outHigh, uint32_t* outLow) {
  if (badPath(path) || !outHigh || !outLow) return kFileErrInvalid;
  struct statvfs vfs;
  if (statvfs(path, &vfs) != 0) return fromErrno(errno);
  // f_bavail leaves out blocks reserved for root. With 5 GiB free, bytes is 5368709120, which
  // splits into high 1 and low 1073741824.
  uint64_t bytes = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
  *outHigh = uint32_t(bytes >> 32);
  *outLow = uint32_t(bytes);
  return kFileOk;
}

int32_t File_findFirst(const char* patternPath, FindHandle* outHandle, FileFindData* out) {
  if (!outHandle || !out) return kFileErrInvalid;
  *outHandle = nullptr;
  if (badPath(patternPath)) return kFileErrInvalid;
  std::string whole(patternPath);
  size_t slash = whole.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
  std::string pattern = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (pattern.empty()) return kFileErrInvalid;
  DIR* d = opendir(dir.c_str());
  if (!d) return fromErrno(errno);
  auto* h = new (std::nothrow) FindHandleRecord{d, pattern};
  if (!h) {
    closedir(d);
    return kFileErrNoMemory;
  }
  int32_t rc = nextMatch(h, out);
  if (rc != kFileOk) {
    // Without a first match the caller gets no handle to close, so the stream and record are
    // released here.
    File_findClose(&h);
    return rc;
  }
  *outHandle = h;
  return kFileOk;
}

int32_t File_findNext(FindHandle h, FileFindData* out) {
  if (!h || !h->dir) return kFileErrBadHandle;
  if (!out) return kFileErrInvalid;
  return nextMatch(h, out);
}

int32_t File_findClose(FindHandle* h) {
  if (!h || !*h) return kFileOk;
  if ((*h)->dir) closedir((*h)->dir);
  delete *h;
  *h = nullptr;
  return kFileOk;
}

namespace platform {

std::optional<std::filesystem::path> confinedDirectory(const std::filesystem::path& base, const std::string& relative,
                                                       std::string* why) {
  namespace fs = std::filesystem;
  auto refuse = [&](const std::string& reason) -> std::optional<fs::path> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (relative.find('\0') != std::string::npos) return refuse("folder name contains a NUL byte");
  if (!relative.empty() && (relative[0] == '/' || relative[0] == '\\'))
    return refuse("absolute folder names are not allowed");
  fs::path rel(relative);
  if (rel.has_root_name() || rel.has_root_directory()) return refuse("absolute folder names are not allowed");
  for (const auto& part : rel)
    if (part == "..") return refuse("\"..\" is not allowed in folder names");
  std::error_code ec;
  if (!makePrivateDirectories(base)) return refuse("cannot create " + base.string() + ": " + std::strerror(errno));
  // Links in the base itself are resolved first, because the resolved steps below are compared
  // with it. canonical needs an existing path, so the base is created before this.
  fs::path realBase = fs::canonical(base, ec);
  if (ec) return refuse("cannot resolve " + base.string() + ": " + ec.message());
  // Compares whole components, not characters: with base "/data/app", "/data/app2" is outside
  // although the text starts the same.
  auto inside = [&](const fs::path& real) {
    auto b = realBase.begin(), r = real.begin();
    for (; b != realBase.end(); ++b, ++r)
      if (r == real.end() || *b != *r) return false;
    return true;
  };
  // Each step is checked before the next is made, so that a link never
  // makes us create anything outside.
  fs::path result = realBase;
  for (const auto& part : rel) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    fs::path next = result / part;
    // EEXIST is accepted because the entry may be a usable folder or a link; the checks below
    // decide. A dangling link passes here and then fails to resolve.
    if (mkdir(next.c_str(), 0700) != 0 && errno != EEXIST)
      return refuse("cannot create " + next.string() + ": " + std::strerror(errno));
    fs::path real = fs::canonical(next, ec);
    if (ec) return refuse("cannot resolve " + next.string() + ": " + ec.message());
    if (!inside(real)) return refuse(next.string() + " leads outside " + base.string());
    if (!fs::is_directory(real, ec)) return refuse(next.string() + " is not a folder");
    // Continues from the resolved path, so a link to another folder inside the base is allowed and
    // the result names its target.
    result = real;
  }
  return result;
}

bool isSinglePathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int openBeneath(int rootFd, std::string_view relative, int flags, mode_t mode) {
  // c_str() would end at the NUL, and a different, shorter name would be opened.
  if (relative.find('\0') != std::string_view::npos) return -EINVAL;
  std::string name(relative.empty() ? std::string_view(".") : relative);
  open_how how{};
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return int(fd);
    // The kernel answers EAGAIN when a rename during the lookup keeps it from proving that ".."
    // stayed beneath the root; trying again is the expected response.
    if (errno != EINTR && errno != EAGAIN) return -errno;
  }
}

int openParentBeneath(int rootFd, std::string_view relative, std::string* leaf) {
  if (relative.find('\0') != std::string_view::npos) return -EINVAL;
  while (relative.size() > 1 && relative.back() == '/') relative.remove_suffix(1);
  size_t slash = relative.rfind('/');
  // The slash stays in the folder part: "a/b" gives "a/" and "b". For "/x" it gives "/", which
  // openBeneath refuses as absolute; without the slash the part would be empty and open the root.
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return -EINVAL;
  if (leaf) *leaf = std::string(name);
  return openBeneath(rootFd, dir, O_PATH | O_DIRECTORY);
}

}  // namespace platform
