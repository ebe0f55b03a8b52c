#pragma once
// The TLS and proxy error table, its message texts, and the user-facing
// message of a failure ("SSL Error %s: %s").

#include <cstdint>

struct SslErrorRow {
  int32_t code;
  int32_t messageId;
  const char* name;
};

constexpr int kSslErrorRowCount = 116;
const SslErrorRow* SslErrorRows();
// The text of a message id (78..194), or "" when it has none.
const char* SslErrorMessageText(int messageId);

void SslErrorSetParameters(const char* p1, const char* p2, const char* p3, const char* p4);
int createSSLError(uint32_t code);
// The message built by the last createSSLError, or none.
const char* SslErrorCurrentMessage();
int displaySSLError(uint32_t code);
int getSSLError(uint32_t code, char* buffer, int size);
int GetSSLErrorStringResID(uint32_t code, uint16_t* messageId);
const char* GetLastSSLErrorText();
int SSLErrorFromStatus(int status);
// The number shown in the dialog heading for a code.
int SslErrorDisplayNumber(uint32_t code);
