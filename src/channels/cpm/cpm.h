#pragma once
// Client printing: the printer spooling layer (numbered printer contexts over
// the device's printer hooks, the printer list and its records, printer
// errors as result words) and the channel driver "ORVCPM " over the shared
// frame (SplVdLoad). The driver has no row in the static driver table.

#include <cstdint>
#include <string>

#include "engine/core/host_glue.h"
#include "runtime/module.h"

// One record of the host's printer list (level 2); any text may be null.
struct CpmPrinterInfo2 {
  const char* serverName;
  const char* printerName;
  const char* shareName;
  const char* portName;  // comma-separated
  const char* driverName;
  const char* comment;
};

// The device's printer functions; the engine's hooks (no printers) until a
// caller installs others. Each answers as its engine hook does.
struct CpmHostPrinters {
  decltype(&host_CpmEnumPrinters) enumPrinters;
  decltype(&host_CpmOpenPrinter) openPrinter;
  decltype(&host_CpmOpenPrinterEx) openPrinterEx;
  decltype(&host_CpmWritePrinter) writePrinter;
  decltype(&host_CpmClosePrinter) closePrinter;
  decltype(&host_EnumMetafileFormats) enumMetafileFormats;
  decltype(&host_ActiveMetafileDrivers) activeMetafileDrivers;
};
// Null restores the engine's hooks.
void Cpm_setHostPrinters(const CpmHostPrinters* printers);

// The metafile hooks of the installed printer functions.
int32_t Cpm_enumMetafileFormats(MetafileFormat* list, int32_t maximum);
int32_t Cpm_activeMetafileDrivers(const MetafileFormat* list, int32_t count);

// The last printer error (Win32 printing numbers), written by the host side.
void Cpm_setLastError(int32_t error);
int32_t Cpm_lastError();

constexpr int kCpmContexts = 10;

uint16_t CpmMapError(int32_t printerError);
uint16_t CpmOpenPrinter(const char* name, uint32_t* outIndex);
uint16_t CpmClosePrinter(int32_t index);
uint16_t CpmWritePrinter(int32_t index, const uint8_t* data, uint32_t length, uint16_t* outWritten);
uint16_t CpmPrinterStatus(int32_t index, uint32_t* outStatus);
// Records from the printer after `start` into buffer (room bytes).
uint16_t CpmEnumPrinter(uint16_t start, uint8_t* buffer, uint16_t room, uint16_t* outCount, uint16_t* outBytes);
bool ValidForClientPrinting(const CpmPrinterInfo2& printer);
uint16_t CpmDoPendingWrites(int32_t index, void* reply);
int CpmPrinterHasWritesPending(int32_t index);
uint16_t CpmGetPrinterCommonProps(int32_t index, void* properties);
uint16_t CpmSetPrinterCommonProps(int32_t index, const void* properties);
uint16_t CpmCommonPropsUnsupported(int32_t index, const void* properties);
uint16_t CpmHostPrinterVersion();
// Records are written in UTF-16 (the channel's Unicode mode).
void Cpm_setUnicodeRecords(bool on);
// Forgets the contexts, the list and the refresh state (a new process).
void Cpm_resetSpooler();

// The channel driver, loaded as "ClientPrinter".
int32_t SplVdLoad(DllLink* link, void*);
// Every packet of the channel (the write hook's procedure).
int32_t CpmWireDataReceive(void* driverData, void* channelWord, const uint8_t* data, uint16_t length);
