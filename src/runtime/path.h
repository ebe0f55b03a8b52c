#pragma once
// The path abstraction: an abstract path is a string of at most 256
// characters whose components are separated by ':'; its host form is the
// same string. The DOS form is made component by component by device
// redirection's 8.3 name converter.

#include <cstdint>

#include "platform/file_api.h"

constexpr int kPathMax = 256;
constexpr int kPathBuffer = kPathMax + 1;

int32_t Path_initFromNative(char* outPath, const char* hostPath);
int32_t Path_extractNative(const char* path, char* outHostPath);
int32_t Path_copy(char* outPath, const char* source);
int32_t Path_append(char* path, const char* component);
int32_t Path_truncate(char* path, int32_t count);
int32_t Path_componentCount(const char* path, int32_t* outCount);
int32_t Path_extractComponent(const char* path, int32_t index, char* outComponent);
void Path_stringReverse(char* text);
// mode 1: directory form, else name form. Needs the converter of device
// redirection; without it every conversion fails with 3.
int32_t Path_extractDos(const char* path, int32_t mode, char* outDosPath);

// The drive-mapping name converter (device redirection).
int Path_extractDosDir(const char* hostComponent, char* outDosComponent);
int Path_extractDosName(char* outDosComponent, const char* hostComponent);

// The file API table "ORVFILE": the engine's file services by slot. The
// slots the engine's callers never name fail with kFileErrInvalid.
struct FileApiTable {
  int32_t (*open)(const char* path, uint32_t mode, FileHandle* outHandle);  // mode 1 read, 2 create
  decltype(&File_openShared) openShared;
  decltype(&File_read) read;
  decltype(&File_write) write;
  decltype(&File_seek) seek;
  decltype(&File_delete) remove;
  int32_t (*unnamed6)();
  int32_t (*unnamed7)();
  int32_t (*unnamed8)();
  int32_t (*unnamed9)();
  int32_t (*unnamed10)();
  decltype(&File_findFirst) findFirst;
  decltype(&File_findNext) findNext;
  decltype(&File_findClose) findClose;
  decltype(&File_close) close;
  int32_t (*unnamed15)();
  decltype(&File_createDirectory) createDirectory;
  int32_t (*unnamed17)();
  decltype(&File_getDiskFreeSpace) getDiskFreeSpace;
};
constexpr uint32_t kFileApiOpenRead = 1;
constexpr uint32_t kFileApiOpenCreate = 2;
const FileApiTable* FileApi_table();
int32_t FileApi_register();
int32_t FileApi_unregister();
