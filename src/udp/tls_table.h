#pragma once
// The library's private copy of the TLS library's function table, stored
// once by udt_initBrenloc before any socket turns encryption on.

#include "crypto/tls/brenloc.h"

// Copies the table (70 slots); 0.
int UdtStoreBrenlocTable(const void* table);
// The stored copy, or nullptr before the first store.
const BrenlocFunctionTable* UdtBrenlocTable();
