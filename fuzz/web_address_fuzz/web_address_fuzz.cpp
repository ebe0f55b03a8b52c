// Typed web addresses and posted passwords: the address check answers every
// text (long ones included) and, on ASCII text, agrees with what the pattern
// says in words: "http" or "https", "://", a first part of word characters
// and "-|_", then one or more parts, each a separator of ".|/" followed by
// word characters only or "-|_" only (a part never mixes the two). A
// potential token keeps its verdict whatever comes before it and around it
// in blanks.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/web/web_address_view_controller.h"
#include "app/web/web_view_controller.h"

namespace {

bool asciiVerdict(const std::string& text) {
  std::string rest;
  if (text.rfind("http://", 0) == 0) rest = text.substr(7);
  else if (text.rfind("https://", 0) == 0) rest = text.substr(8);
  else return false;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto dash = [](char c) { return c == '-' || c == '|' || c == '_'; };
  auto separator = [](char c) { return c == '.' || c == '|' || c == '/'; };
  // The states the text can be in ('|' is both a separator and a dash).
  bool first = true, part = false, words = false, dashes = false;
  for (char c : rest) {
    const bool nowFirst = first && (word(c) || dash(c));
    const bool nowPart = separator(c) && (first || part || words || dashes);
    const bool nowWords = word(c) && (part || words);
    const bool nowDashes = dash(c) && (part || dashes);
    first = nowFirst, part = nowPart, words = nowWords, dashes = nowDashes;
    if (!first && !part && !words && !dashes) return false;
  }
  return part || words || dashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  const bool valid = WebAddressViewController::validateUrl(text);
  if (ascii && valid != asciiVerdict(text)) std::abort();
  for (const char* scheme : {"http://", "https://"})
    if (ascii && WebAddressViewController::validateUrl(scheme + text) != asciiVerdict(scheme + text)) std::abort();

  const bool token = WebViewController::isPotentialToken(text);
  if (WebViewController::isPotentialToken("pin" + text) != token && text.find_first_not_of(" \t\r\n\v\f") != std::string::npos)
    std::abort();
  if (WebViewController::isPotentialToken(" " + text + "\n") != token) std::abort();
  return 0;
}
