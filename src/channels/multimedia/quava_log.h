#pragma once
// The multimedia log "QUAVA.log" in the private files folder, switched on and
// tuned per category by "QuavaTraceConfig.plist" beside it; the name tables
// and protocol dumps of the multimedia code.

#include <cstdint>
#include <cstdarg>
#include <string>

enum QuavaCategory : int {
  kQuavaCatGeneric = 0,
  kQuavaCatProtocol = 1,
  kQuavaCatVd = 2,
  kQuavaCatMuxer = 3,
  kQuavaCatCsf = 4,
  kQuavaCatMediaPlayer = 5,
  kQuavaCatCmd = 6,
  kQuavaCatFlowControl = 7,
  kQuavaCatHttpServer = 8,
  kQuavaCatDeveloperDefined = 9,
};
constexpr int kQuavaCategoryCount = 10;

// Lifecycle (any thread).
void QUAVALogOpen();
void QUAVALogClose();
void QUAVALogSetFileEnabled(bool on);
void QUAVALogSetConsoleEnabled(bool on);
// Reads a configuration's bytes (XML or binary property list) into the
// levels and switches; false when it is not a dictionary (switches stay off).
bool QuavaLogApplyConfig(const uint8_t* data, size_t size);
int QuavaLogLevel(int category);

// Writers: "always", then the generic level thresholds 2, 3, 4; the
// category forms test that category's level.
void QuavaTraceV(const char* format, va_list args);
void QuavaTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QuavaTraceWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QuavaTraceDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QuavaTraceVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QuavaTraceCat(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void QuavaTraceCatWarn(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void QuavaTraceCatDetail(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void QuavaTraceCatVerbose(int category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The object family takes the same C formats here.
inline constexpr auto& QuavaLog = QuavaTrace;
inline constexpr auto& QuavaLogWarn = QuavaTraceWarn;
inline constexpr auto& QuavaLogDetail = QuavaTraceDetail;
inline constexpr auto& QuavaLogVerbose = QuavaTraceVerbose;
inline constexpr auto& QuavaLogCat = QuavaTraceCat;
inline constexpr auto& QuavaLogCatWarn = QuavaTraceCatWarn;
inline constexpr auto& QuavaLogCatDetail = QuavaTraceCatDetail;
inline constexpr auto& QuavaLogCatVerbose = QuavaTraceCatVerbose;

// Name tables.
const char* QuavaStatusName(int32_t status);
const char* QuavaCommandName(uint32_t command);
const char* QuavaPropertyName(uint32_t type);
const char* QuavaControlName(uint32_t type);
const char* QuavaCapabilityName(uint32_t type);
