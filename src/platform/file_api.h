#pragma once
// The engine's file services over POSIX: open/read/write/seek/close by
// handle, delete, directory creation, stat, and directory enumeration with
// "?"/"*" patterns. Paths are host paths (the engine's abstract path in its
// host form). Results are 0 or one of the kFileErr codes below, translated
// from errno through a table.
//
// Also: confining a caller-supplied relative folder name to a base
// directory (no absolute paths, no "..", no symlink escapes).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// Result codes of the file services.
enum : int32_t {
  kFileOk = 0,
  kFileErrNotFound = 2,
  kFileErrNoPath = 3,
  kFileErrTooManyOpen = 4,
  kFileErrAccessDenied = 5,
  kFileErrBadHandle = 6,
  kFileErrNoMemory = 8,
  kFileErrNoMoreEntries = 18,
  kFileErrExists = 80,
  kFileErrInvalid = 87,
  kFileErrNoSpace = 112,
  kFileErrNameTooLong = 206,
  kFileErrIo = 1117,
};

// Access words: read an existing file; create (or truncate) and write.
constexpr uint32_t kFileAccessRead = 1;
constexpr uint32_t kFileAccessWrite = 2;  // existing file, read and write
constexpr uint32_t kFileAccessCreate = 8;
// Share words are accepted and recorded: POSIX has no mandatory sharing.
constexpr uint32_t kFileShareDenyWrite = 2;
constexpr uint32_t kFileShareDenyNone = 4;
// Seek origins.
constexpr uint32_t kFileSeekBegin = 1;
constexpr uint32_t kFileSeekCurrent = 2;
constexpr uint32_t kFileSeekEnd = 3;
// Attribute bits of the find data.
constexpr uint32_t kFileAttrReadOnly = 0x01;
constexpr uint32_t kFileAttrDirectory = 0x10;

struct FileHandleRecord;
using FileHandle = FileHandleRecord*;
struct FindHandleRecord;
using FindHandle = FindHandleRecord*;

struct FileFindData {
  uint32_t size;        // saturates at 0xFFFFFFFF
  uint32_t attributes;  // kFileAttr bits
  uint32_t writeTime;   // seconds since 1970 of the last write
  uint32_t accessTime;  // seconds since 1970 of the last access
  char name[256];
};

int32_t File_createDirectory(const char* path);
int32_t File_openShared(const char* path, uint32_t access, uint32_t share, FileHandle* outHandle);
int32_t File_read(FileHandle handle, uint32_t size, uint32_t* outCount, void* buffer);
int32_t File_write(FileHandle handle, uint32_t size, uint32_t* outCount, const void* buffer);
int32_t File_seek(FileHandle handle, int64_t offset, uint32_t origin);
int32_t File_close(FileHandle* handle);
int32_t File_delete(const char* path);
int32_t File_getInfo(const char* path, FileFindData* outData);
// Bytes free for the caller on the volume that holds the path, as two words.
int32_t File_getDiskFreeSpace(const char* path, uint32_t* outHigh, uint32_t* outLow);
// The pattern path is a directory, a separator, and a pattern for the last
// component ("dir/????????.???"). Only regular files and directories are
// reported; links are not followed. No entry at all answers
// kFileErrNoMoreEntries (and no handle); findNext answers it at the end.
int32_t File_findFirst(const char* patternPath, FindHandle* outHandle, FileFindData* outData);
int32_t File_findNext(FindHandle handle, FileFindData* outData);
int32_t File_findClose(FindHandle* handle);

namespace platform {

// base / relative, created (0700) as needed, when `relative` is a plain
// relative path that stays inside `base` after symlinks are resolved; else
// nullopt with the reason in *why. An empty relative path gives base.
std::optional<std::filesystem::path> confinedDirectory(const std::filesystem::path& base,
                                                       const std::string& relative, std::string* why = nullptr);

// A name that stands for exactly one entry of a folder: not empty, not "."
// or "..", no "/" and no NUL.
bool isSinglePathComponent(std::string_view name);

// Opens `relative` under the directory descriptor `rootFd` with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: "..", absolute names and symlinks
// that lead outside the root fail (EXDEV, ELOOP) instead of being followed.
// An empty relative name opens the root itself. Answers the new descriptor,
// or -errno. A NUL in the name is EINVAL.
int openBeneath(int rootFd, std::string_view relative, int flags, mode_t mode = 0);

// The folder that holds the last component of `relative`, opened (O_PATH)
// beneath rootFd as openBeneath does, with that component in *leaf, for the
// *at calls that must not follow the leaf (unlinkat, mkdirat, renameat).
// A leaf of "", "." or ".." is EINVAL. Answers the descriptor or -errno.
int openParentBeneath(int rootFd, std::string_view relative, std::string* leaf);

}  // namespace platform
