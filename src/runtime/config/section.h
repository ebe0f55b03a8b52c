#pragma once
// Named INI sections in memory: loading one section of a file or pseudo-file,
// copying, merging and editing records, and writing sections back into a
// file. All reading goes through the line cache of the profile reader.

#include <cstdint>

struct SectionRecord {
  SectionRecord* next;  // chains records into a list; null otherwise
  char* name;
  int nameCapacity;
  char* entries;  // NUL-terminated entries, one more NUL after the last
  int used;       // bytes in use, the final NUL included (2 when empty)
  int capacity;
};

// {file name, number of the next line to read}.
struct TextReader {
  const char* fileName;
  int nextLine;
};

// Engine error dialogs (error number, options, first text, second text). The
// engine core installs its handler; without one errors are not shown.
using IniErrorDialogFn = void (*)(int error, unsigned options, const char* text1, const char* text2);
void IniFile_setErrorDialog(IniErrorDialogFn fn);

int InitTextReader(const char* fileName, TextReader* reader);
SectionRecord* LoadINIFileSection(const char* file, const char* sectionName, int reportErrors);
void readFileSection(TextReader* reader, SectionRecord* record);
int sizeAndRead(char* buffer, TextReader* reader, int capacity);

SectionRecord* NewSection(const char* name);
SectionRecord* CopySection(const SectionRecord* record);
SectionRecord* MergeSection(SectionRecord* target, const SectionRecord* source);
void SetSectionEntry(SectionRecord* record, const char* key, const char* value);
void DeleteSectionEntry(SectionRecord* record, const char* key);
void FreeSection(SectionRecord* record);
SectionRecord* FreeSectionList(SectionRecord* first);

// 1 on success, 0 on failure (reported as error 30).
int WriteINIFileSections(const char* path, SectionRecord* const* records, int count);
int IniFile_unload();
