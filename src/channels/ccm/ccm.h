#pragma once
// The serial-port host layer: the device's serial devices as numbered ports
// over the POSIX terminal interface, answering DOS result words. No channel
// calls it. The host's list of serial devices is the setting "SerialDevices"
// of section ClientComm: "NAME=/dev/path" entries separated by commas.

#include <cstdint>

struct CcmLineSettings {
  uint8_t dataBits;  // 0 five .. 3 eight
  uint8_t parity;    // 0 none, 1 odd, 2 even
  uint8_t stopBits;  // 0 one, 1 one and a half, 2 two
  uint32_t speed;    // one speed flag
};

struct CcmFlowControl {
  uint32_t controlHandshake;  // 0x08 CTS handshake
  uint32_t flowReplace;       // 0x01 auto transmit, 0x02 auto receive, 0x80 RTS handshake
};

struct CcmProperties {
  uint32_t maxTxQueue, maxRxQueue, providerCapabilities, settableParams, settableBaud;
  uint16_t settableData, settableStopParity;
};

// Empties the table and reads the host's list of serial devices.
void host_CcmResetPorts();
// Appends a port only when `name` is in the host's list (its path from there).
void host_CcmAddPort(uint16_t port, const char* name);

uint16_t host_CcmLastResult();
uint16_t host_CcmOpenPort(uint16_t port);
void host_CcmClosePort(uint16_t port);
bool host_CcmIsPortOpen(uint16_t port);
bool host_CcmPortExists(uint16_t port);
uint32_t host_CcmPortCount();
// "COM%u" with the port number of table entry `index` (buffer of 16 bytes).
void host_CcmPortName(uint32_t index, char* buffer);
void host_CcmPurgeInput(uint16_t port);
void host_CcmPurgeOutput(uint16_t port);
uint16_t host_CcmReadBuffer(uint16_t port, uint8_t* buffer, uint32_t size, uint32_t* outRead);
uint16_t host_CcmWriteBuffer(uint16_t port, const uint8_t* data, uint32_t length, uint32_t* outWritten);
uint16_t host_CcmSetLineSettings(uint16_t port, CcmLineSettings* settings);
void host_CcmSetFlowControl(uint16_t port, const CcmFlowControl* flow);
uint16_t host_CcmSetSpecialChars(uint16_t port, uint32_t chars);
uint32_t host_CcmGetModemStatus(uint16_t port);
uint32_t host_CcmGetCommErrors(uint16_t port);
uint16_t host_CcmGetProperties(uint16_t port, CcmProperties* out);
void host_CcmSetDtr(uint16_t port, bool on);
void host_CcmSetRts(uint16_t port, bool on);
uint16_t host_CcmSetXon(uint16_t port, bool on);
uint16_t host_CcmSetXoff(uint16_t port, bool on);
void host_CcmSetBreak(uint16_t port, bool on);
