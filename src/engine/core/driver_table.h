#pragma once
// The static driver table and the load procedures it names. Each driver's
// area defines its own; the engine hands the table to the module loader.

#include "runtime/module.h"

// The 20 built-in drivers, in table order, ended by a null entry.
const DriverTableEntry* StaticDriverTable();
constexpr size_t kStaticDriverCount = 20;

int32_t TdLoad(DllLink* link, void* zero);
int32_t CrLoad(DllLink* link, void* zero);
int32_t Cr2Load(DllLink* link, void* zero);
int32_t RfLoad(DllLink* link, void* zero);
int32_t WdLoad(DllLink* link, void* zero);
int32_t TwVdLoad(DllLink* link, void* zero);
int32_t TwiVdLoad(DllLink* link, void* zero);
int32_t ClipVdLoad(DllLink* link, void* zero);
// The clipboard bridge's pasteboard poll, run by the engine's idle timer.
void HostClipboardPollLocalChanges();
int32_t CdmVdLoad(DllLink* link, void* zero);
int32_t CAMLoad(DllLink* link, void* zero);
int32_t NrUdpLoad(DllLink* link, void* zero);
int32_t NrHttpLoad(DllLink* link, void* zero);
int32_t CtlVdLoad(DllLink* link, void* zero);
int32_t TuiVdLoad(DllLink* link, void* zero);
int32_t SensVdLoad(DllLink* link, void* zero);
int32_t MpvcVdLoad(DllLink* link, void* zero);
int32_t MtvcVdLoad(DllLink* link, void* zero);
int32_t QuavaLoad(DllLink* link, void* zero);
int32_t SCardVdLoad(DllLink* link, void* zero);
int32_t vdlgpLoad(DllLink* link, void* zero);
