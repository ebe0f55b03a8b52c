#pragma once
// The configuration loader: merges a connection's INI texts (launch file,
// module file, configuration file) into the engine's combined configuration
// buffer and names the connection's drivers to the engine's load hooks.
//
// Texts here are byte strings in the engine's section-text form: NUL-ended
// "key=value" entries and one more NUL (an empty text is two NULs).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

struct CfgOverride {
  const char* key;  // null ends the list
  const char* value;
};

struct CfgLoadRecord {
  uint32_t reserved;
  const char* moduleName;
  const char* text;
  size_t textLength;
};

int32_t CfgIniLoad(void* engine, const char* connectionName, const CfgOverride* overrides,
                   const char* connectionFile, const char* moduleFile, const char* reserved,
                   const char* configFile, const char* launchFile);
int SupportRequired(const char* transport, const char* connectionName, const char* pdName, const char* device,
                    const char* moduleFile, const char* configFile, const char* sourceFile, int telephony);

std::string CfgAddMissingEntries(const std::string& base, const std::string& extra);
std::string CfgMakeSectionBlock(const std::string& text, const std::string& name);
std::string CfgPrependSectionBlock(const std::string& buffer, const std::string& block);
// Bytes of a double-NUL-ended text, both final NULs counted.
size_t CfgTextLength(const char* text);
std::string CfgSetTextEntry(const std::string& text, const std::string& key, const std::string& value);
std::vector<std::string> CfgSplitText(const std::string& text);
std::string CfgJoinText(const std::vector<std::string>& entries);

// The combined buffer is walked by its section offsets, so a section without
// entries never cuts it short. Length of a combined buffer (the leading NUL
// and the final double NUL counted); 0 when it is malformed.
size_t CfgCombinedLength(const char* buffer, size_t limit);
// Entries text of a section of a combined buffer (after its leading NUL), or
// null. The entries end at an empty string or at a string beginning "[".
const char* CfgFindSection(const char* sections, size_t length, const char* name);
// Where the sections of one combined buffer (after its leading NUL) begin,
// by name: find() answers as CfgFindSection does, without walking every
// section before the one asked for (the engine asks for some hundred values
// while it loads, and a launch file may hold 100,000 sections). Built again
// whenever the buffer changes.
class CfgSectionIndex {
 public:
  void build(const char* sections, size_t length);
  void clear();
  const char* find(const char* name) const;

 private:
  const char* sections_ = nullptr;
  std::unordered_map<std::string, size_t> first_;  // lower-case name -> entries offset
};
// Names of the sections of a combined buffer (after its leading NUL), in order.
std::vector<std::string> CfgSectionNames(const char* sections, size_t length);

// Load hooks of the loader; they only trace and succeed. The observer, when
// set, sees each call (kind "PD", "WD", "VD", "SESSION", "UNLOAD").
int32_t YVEngLoadPd(void* engine, const CfgLoadRecord* record);
int32_t YVEngLoadWd(void* engine, const CfgLoadRecord* record);
int32_t YVEngLoadVd(void* engine, const CfgLoadRecord* record);
int32_t YVEngUnloadDrivers(void* engine);
using CfgLoadObserver = std::function<void(const char* kind, const char* moduleName)>;
void CfgIniLoad_setObserver(CfgLoadObserver observer);
int32_t CfgIniUnload();
