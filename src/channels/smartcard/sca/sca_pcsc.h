#pragma once
// What lies under the call table's timed slots: pcsc-lite's functions as
// they are, the queue their calls run on and the limit a caller waits.
// Tests put scripted functions here to play hung or hostile readers.

#include <chrono>

#include <PCSC/winscard.h>

struct ScaPcscApi {
  decltype(&SCardEstablishContext) establishContext;
  decltype(&SCardReleaseContext) releaseContext;
  decltype(&SCardListReaderGroups) listReaderGroups;
  decltype(&SCardListReaders) listReaders;
  decltype(&SCardGetStatusChange) getStatusChange;
  decltype(&SCardConnect) connect;
  decltype(&SCardReconnect) reconnect;
  decltype(&SCardDisconnect) disconnect;
  decltype(&SCardStatus) status;
  decltype(&SCardBeginTransaction) beginTransaction;
  decltype(&SCardEndTransaction) endTransaction;
  decltype(&SCardTransmit) transmit;
  decltype(&SCardControl) control;
  decltype(&SCardGetAttrib) getAttrib;
  decltype(&SCardSetAttrib) setAttrib;
};

// pcsc-lite's own functions.
const ScaPcscApi& Sca_systemPcsc();
// Replaces the functions the timed slots call (null: pcsc-lite's again).
// The table is copied; tasks already running keep the one they started with.
void Sca_setPcsc(const ScaPcscApi* api);

// How long a timed slot waits for its task: 10 s unless a test shortens it.
constexpr std::chrono::milliseconds kScaCallLimit{10000};
void Sca_setCallLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds Sca_callLimit();

// Waits until no task of the PC/SC queue runs or waits (a test's check that
// late results have landed wherever they land).
void Sca_waitForIdleQueue();
