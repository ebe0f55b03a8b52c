#pragma once
// The engine's message texts: the table of message ids and English texts,
// looked up in the "ZoxSdk_Localizable" string table (the English text is the
// key and the fallback), and the message-number lookup of error dialogs.

#include <cstdint>
#include <map>
#include <string>

constexpr int kErrorTextBufferSize = 256;
constexpr int kErrorMessageNumberMax = 214;
constexpr uint32_t kUnknownErrorId = 1213;

// Message id -> display text; built on the first call and kept.
const std::map<uint32_t, std::string>& ErrorStringTable();
// The English texts of the table, by message id (178 entries).
const std::map<uint32_t, const char*>& ErrorStringTableEnglish();
// Copies at most size - 1 characters and a NUL; an unknown id gives "".
void LoadErrorString(char* buffer, int size, uint32_t messageId);
// The message id that a message number 1..214 stands for (others: 214's).
uint32_t ErrorMessageIdForNumber(int number);
// One of two alternating 256-byte buffers.
const char* GetErrorText(int number);
