#pragma once
// The client drive table built from the client configuration, the access
// check of every file operation, the 20 contexts of open files and
// listings, DOS path mapping, client UNC names, and DOS long and 8.3 names.

#include <cstdint>
#include <string>

#include "channels/cdm/cdm_types.h"
#include "channels/cdm/host/cdm_host.h"

struct CdmDrive {
  uint16_t driveType = 34;  // 34 own host path, 33 drive A, 40 drive B
  int32_t available = 0;
  uint8_t readAccess = 0;   // 0 allowed, 1 denied, 2 ask on first use
  uint8_t writeAccess = 0;
  uint16_t kind = 0;
  std::string hostRoot;     // ends in '/'
};

constexpr uint16_t kCdmNoFileId = 0xFFFF;
constexpr int kCdmContextCount = 20;
constexpr int kCdmContextFile = 1;
constexpr int kCdmContextFind = 2;

struct CdmFileState {
  CdmHostFile handle = nullptr;
  uint16_t attributes = 0;
  bool attributesKnown = false;
  bool attributesChanged = false;
  bool openedForWriting = false;
  bool dateTimeSet = false;
  uint16_t dosDate = 0, dosTime = 0;
  char driveLetter = 0;
  uint16_t pathLength = 0;
  char path[1024] = {};
};

struct CdmContext {
  int32_t kind = 0;
  uint16_t findIndex = 0;
  int32_t findHandle = 0;
  int32_t pending = 0;
  uint16_t startIndex = 0;
  char driveLetter = 0;
  CdmFileState* file = nullptr;
  FIND_tag* find = nullptr;
};

// The file the table is read from; the engine's client configuration
// ("_Config_") when none is set.
void CdmSetConfigFileName(const char* name);
uint32_t CdmGetLogicalDrives();
const CdmDrive* CdmGetDriveInfo(char letter);
// Frees every context (closing its file) and drive; the next use rebuilds.
void CdmReleaseDriveTable();

bool CdmDriveHasReadAccess(char letter);
bool CdmDriveHasWriteAccess(char letter);
bool CdmValidateFileAccessRequest(char letter, int request, int mode, int flag);

// A new host path (delete[]) or null with *outResult set.
char* CdmMapDosPathToHost(const char* dosPath, uint16_t* outResult);
// 1 with "\\client\X$..." written (out holds at least 11 + 257 bytes), 0
// when the path is under no mapped drive.
int CdmHostPathToClientUnc(const char* hostPath, char* out);

uint16_t AllocateContext(int kind);
CdmContext* ValidateContext(uint16_t fileId);
void FreeContext(uint16_t fileId);
void ContextSetDateTime(uint16_t fileId, uint16_t date, uint16_t time);
int ContextGetDateTime(uint16_t fileId, uint16_t* outDate, uint16_t* outTime);

// Names: the hash of a host name and its three characters.
uint16_t CdmNameHash(const std::string& hostName);
std::string CdmNameHashText(uint16_t hash, bool lowerCase);
std::string CdmDosLongName(const std::string& hostName);
std::string CdmDosShortName(const std::string& hostName);

int32_t CdmDosGetDrives(uint8_t* list, uint32_t listSize, uint32_t* outCount);
// Drive number 1 is A. The label stays empty; the level is not used.
void CdmDosVolumeInfo(uint8_t driveNumber, int level, uint32_t* outTotal, uint32_t* outFree, uint32_t* outUnit,
                      uint32_t* outSerial, uint16_t* outScale, uint16_t* outRes, char* outLabel,
                      uint16_t* outLabelLength);
