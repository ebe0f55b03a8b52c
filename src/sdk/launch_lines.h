#pragma once
// The launch file as the engine reads it: the client's rewrites, the line list
// served as the pseudo-file "_Connection_", and the readers of single values.
// A key matches only at the start of a line and only when "=" follows it
// (case-insensitive); the value runs to the line's end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether the text holds "[RIVorovu]" (any case, anywhere).
bool RXP_isLaunchFile(std::string_view text);
// Replaces the value of the first line holding key (given without "="). The
// text is unchanged when no line holds it.
void RXP_rewriteValue(std::string& text, std::string_view key, std::string_view value);
// Session reliability for a file that names no reliability ("CGPAddress=")
// or UDP ("Gallwind=") setting anywhere: the line "CGPAddress=*:0" (port 0:
// reliability stays off, so such files still run anywhere) after the line of
// the first "Address=" text, any case, a longer key's end included, when at
// least two characters follow that line. Nothing else changes; the new line
// ends in a line feed alone.
std::string RXP_addSessionReliabilityAddress(std::string_view text);
// The value of the first line holding key, or nullopt.
std::optional<std::string> RXP_findValue(std::string_view text, std::string_view key);

// The line list: NUL-ended lines in one block, ended by a null pointer.
// Carriage returns are dropped; text after the last line feed is a line too.
struct RxpLineList {
  std::vector<char> block;
  std::vector<const char*> lines;  // the last entry is null
};

// 0 done, 1 failed (no text), 2 not a launch file. Applies the rewrites (the
// sizes to "4294967295"; without session reliability an empty CGPAddress and
// CGPSecurityTicket "Off"), keeps the list process-wide and hands its lines to
// the engine's "_Connection_".
int rxp_lines_to_c_strings(const std::optional<std::string>& text, bool cgpEnabled);
// The process-wide list, null when none is kept.
const char* const* RXP_lineList();
// Frees the list (the session screen does this when it leaves).
void RXP_freeLineList();
// The list a text gives, without rewrites (the fuzz target and tests).
RxpLineList RXP_makeLineList(std::string_view text);

// Readers: 0 found, 1 missing/empty/bad arguments, 2 not a launch file.
// The initial program is converted to the host code page when one is given.
int getInitialProgramFromRXPLines(const char* text, std::string* out, uint16_t hostCodePage = 0);
// 0 also when the key is absent (out untouched); 1 for an empty value.
int getSessionSharingKeyFromRXPLines(const char* text, std::string* out);
// true when the value of "TWIMode" equals "On" exactly.
int getTWIMode(const char* text, bool* out);
