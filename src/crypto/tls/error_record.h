#pragma once
// The error record of a connection context: the last status, a message
// category choosing a template, up to four parameters, and the message
// rendered once on request.

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/tls/ssl_status.h"

struct ErrorParameter {
  enum Kind : int { kString = 0, kDate = 2, kInteger = 3 };
  Kind kind = kString;
  int length = 0;  // string length + 1, 44 for a date, 4 for an integer
  std::string text;
  struct tm date {};
  int32_t integer = 0;
};
using ErrorParameterPtr = std::unique_ptr<ErrorParameter>;

ErrorParameterPtr makeStringParameter(const char* text);
ErrorParameterPtr makeIntegerParameter(int32_t value);
ErrorParameterPtr makeDateParameter(const struct tm* date);

// (category, destination, capacity) -> non-zero when it filled the template.
using ErrorTextLoader = int (*)(int category, char* destination, int capacity);
int defaultMessageLoader(int category, char* buffer, int size);

struct SslErrorRecord {
  static constexpr int kMessageSize = 1024;
  std::mutex mutex;
  int rendered = 0;
  int lastStatus = 0;
  int category = 0;
  ErrorParameterPtr parameters[4];
  char parameterText[4][100] = {};
  std::string message;
  // The last rendering happened before any error was recorded; such a
  // rendering does not freeze the record.
  bool renderedWithoutError = false;
};

SSL_STATUS setErrorRecord(SslErrorRecord& record, int category, SSL_STATUS status,
                          ErrorParameterPtr p1 = nullptr, ErrorParameterPtr p2 = nullptr,
                          ErrorParameterPtr p3 = nullptr, ErrorParameterPtr p4 = nullptr);
// Renders once (with the loader, or the built-in templates when null).
const char* getErrorMessage(SslErrorRecord& record, ErrorTextLoader loader);
// Text of parameter 1..4 (at most 99 characters), or null.
const char* getErrorParameterText(SslErrorRecord& record, int index);

// Alert description to status.
SSL_STATUS mapAlertToStatus(int alertDescription);
// Crypto-library (and keystore) status to SSL_STATUS.
SSL_STATUS mapKeystoreStatus(int status);

// The library's version banner (template 55).
const char* brenlocVersionText();
