#pragma once
// The path abstraction: an abstract path is a string of at most 256
// characters whose components are separated by ':'; its host form is the
// same string. The DOS form is made component by component by device
// redirection's 8.3 name converter.

#include <cstdint>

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

// The file API table "ORVFILE": 19 entries that do nothing and succeed.
constexpr int kFileApiEntries = 19;
using FileApiProc = int32_t (*)(...);
const FileApiProc* FileApi_table();
int32_t FileApi_register();
int32_t FileApi_unregister();
