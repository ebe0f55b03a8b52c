#include "engine/core/driver_table.h"

namespace {

const DriverTableEntry kStaticTable[kStaticDriverCount + 1] = {
    {"TCP", TdLoad, 0},           {"Encrypt", CrLoad, 0},       {"EncRC5", Cr2Load, 0},
    {"RFrame", RfLoad, 0},        {"RXP 3.0", WdLoad, 0},       {"Tenvex3.0", TwVdLoad, 0},
    {"TWI", TwiVdLoad, 0},        {"Clipboard", ClipVdLoad, 0}, {"ClientDrive", CdmVdLoad, 0},
    {"ClientAudio", CAMLoad, 0},  {"NRUDP", NrUdpLoad, 0},      {"NRHTTP", NrHttpLoad, 0},
    {"RXPCTL", CtlVdLoad, 0},     {"TUI", TuiVdLoad, 0},        {"Sensor", SensVdLoad, 0},
    {"MPVC", MpvcVdLoad, 0},      {"MTVC", MtvcVdLoad, 0},      {"Multimedia", QuavaLoad, 0},
    {"Smartcard", SCardVdLoad, 0}, {"LGP", vdlgpLoad, 0},       {nullptr, nullptr, 0},
};

}  // namespace

const DriverTableEntry* StaticDriverTable() { return kStaticTable; }
