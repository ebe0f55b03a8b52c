#pragma once
// The TLS settings of a connection (SSLINFO) and the process-wide TLS-on flag.

#include <cstdint>

constexpr int kSslTextSize = 1025;

struct SSLINFO {
  int32_t enabled;
  char relayHost[kSslTextSize];
  int32_t relayPort;
  char commonName[kSslTextSize];
  int32_t cipherSuite;  // 0 "COM", 1 "GOV", 2 "ALL"
  uint16_t caCount;
  char** caNames;
  char userName[kSslTextSize];
  char password[kSslTextSize];
};

int GetSSLconfig(int ignored, SSLINFO* info);
int SSLEnabled();
int InitializeNewSSLConfigStruct(SSLINFO* info, int enabled);
void DestroySSLconfig(SSLINFO* info);
int ClearDynamicAllocMemoryEntriesInSSLconfig(SSLINFO* info);
int CopySSLConfig(const SSLINFO* source, SSLINFO* destination);
int AreSSLINFOStructsSame(const SSLINFO* a, const SSLINFO* b);
int SSLCipherSuitesFromName(const char* name);
const char* SSLCipherSuitesName(int choice);
