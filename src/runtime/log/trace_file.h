#pragma once
// The file side of the engine trace: the settings file "ZoxSdk_VaRodiv.ini",
// the flush thread that writes ready segments, the scrambled .trc files with
// their header, catalogue and message-text sections, rotation, and the
// orderly shutdown.

#include <cstdint>
#include <string>

// Reads the settings and starts tracing when they enable it.
void Ae_Trace_Initialize();
// Stops tracing once, writing out what is buffered.
void Ae_Trace_Terminate(uint32_t delayMs);
// Called at the end of a termination: the session SDK removes the trace
// folder there unless the application logs verbosely. Null: kept.
void Ae_Trace_SetFolderRemover(void (*remover)());
// A new copy of the trace folder path; the caller frees it with free().
char* Ae_Trace_GetDirectory();
// Appends one time-stamped line to "VaRodivDebug.log" in the trace folder.
void Ae_Trace_DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Value of a trace class read from the settings (0 when absent or unknown).
uint32_t Ae_Trace_GetClassValue(const char* className);
// Path of the current trace file (index 0).
std::string Ae_Trace_CurrentFilePath();

// Header layout of a .trc file.
constexpr uint32_t kTrcHeaderSize = 256;
constexpr uint32_t kTrcCatalogueLines = 312;
constexpr uint16_t kTrcVersion = 12;
constexpr const char* kTrcMagic = "Display w/NST";
