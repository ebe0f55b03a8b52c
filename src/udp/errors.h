#pragma once
// Result codes of the reliable-UDP library: 0 success, -1 to -36 its own,
// -(0x1000000 + errno) a failed system call (Linux errno numbers),
// -(0x2000000 + status) a refused TLS-library call.

constexpr int kUdtErrConnSetup = -2;
constexpr int kUdtErrThread = -10;
constexpr int kUdtErrNoMemory = -11;

constexpr int kUdtSystemErrorBase = 0x1000000;
constexpr int kUdtTlsErrorBase = 0x2000000;

inline int udtSystemError(int err) { return -(kUdtSystemErrorBase + err); }
inline bool udtIsSystemError(int code) { return code <= -kUdtSystemErrorBase && code > -kUdtTlsErrorBase; }
inline int udtSystemErrno(int code) { return -code - kUdtSystemErrorBase; }
