#pragma once
// The DOS-style file operations of client drive mapping: each checks the
// drive's access rights, maps the DOS path, keeps open files and listings
// in contexts and answers a DOS result word (res, last). Paths arrive as the
// request's bytes and a length; the first byte is the drive letter.

#include <cstdint>

#include "channels/cdm/cdm_drives.h"

void CdmDosCreate(const uint8_t* path, uint32_t length, uint16_t accessMode, uint16_t createFlags,
                  uint16_t attributes, uint16_t* outFileId, uint16_t* outRes);
void CdmDosOpen(const uint8_t* path, uint32_t length, uint16_t accessMode, uint16_t* outFileId, uint16_t* outRes);
void CdmDosClose(uint16_t fileId, uint16_t* outRes);
void CdmDosRead(uint16_t fileId, uint8_t* buffer, uint16_t count, uint32_t offset, uint16_t* outTime,
                uint16_t* outDate, uint16_t* outRead, uint16_t* outRes);
// ioTime/ioDate: the host's values in, the file's out.
void CdmDosReadCond(uint16_t fileId, uint8_t* buffer, uint16_t count, uint32_t offset, uint16_t* ioTime,
                    uint16_t* ioDate, uint16_t* outRead, int* outUnchanged, uint16_t* outRes);
void CdmDosWrite(uint16_t fileId, const uint8_t* data, uint16_t count, uint32_t offset, uint16_t* outWritten,
                 uint16_t* outRes);
// Origin 2 from the end, 1 from the current position (both signed), else
// from the start.
void CdmDosSeek(uint16_t fileId, uint32_t offset, int origin, uint32_t* outPosition, uint16_t* outRes);
void CdmDosFileChangeSize(uint16_t fileId, uint32_t newSize, uint16_t* outRes);
void CdmDosGetAttr(const uint8_t* path, uint32_t length, uint16_t* outAttributes, uint32_t* outSize,
                   uint16_t* outDate, uint16_t* outTime, uint16_t* outRes);
void CdmDosSetAttr(const uint8_t* path, uint32_t length, uint16_t attributes, uint16_t* outRes);
void CdmDosGetDateTime(uint16_t fileId, uint16_t* outDate, uint16_t* outTime, uint16_t* outRes);
void CdmDosSetDateTime(uint16_t fileId, uint16_t date, uint16_t time, uint16_t* outRes);
void CdmDosDelete(const uint8_t* path, uint32_t length, uint16_t* outRes);
void CdmDosRename(const uint8_t* oldPath, uint32_t oldLength, const uint8_t* newPath, uint32_t newLength,
                  uint16_t* outRes);
void CdmDosCreateDir(const uint8_t* path, uint32_t length, uint16_t* outRes);
void CdmDosDeleteDir(const uint8_t* path, uint32_t length, uint16_t* outRes);

// Selector: 0 short-name entries, 1 long-name entries, 0x11 long-name
// entries with a reserved byte.
void CdmDosFindFirstIndex(const uint8_t* pattern, uint32_t length, uint16_t startIndex, int selector,
                          uint8_t* buffer, uint32_t bufferSize, uint16_t* outBytes, uint8_t countRequested,
                          uint8_t* outEntries, uint16_t* outFileId, uint16_t* outRes);
void CdmDosFindNext(uint16_t fileId, uint16_t startIndex, int selector, uint8_t* buffer, uint32_t bufferSize,
                    uint16_t* outBytes, uint8_t countRequested, uint8_t* outEntries, uint16_t* outRes);
void CdmDosFindClose(uint16_t fileId, uint16_t* outRes);

// Writes the directory checksum block; answers its size (4 + data bytes).
uint32_t CdmDosGetDirCrcs(const uint8_t* path, uint32_t length, int enable, uint8_t* block, uint32_t blockSize);
// One checksum of bytes folded by the name table (0 becomes 1).
uint16_t CdmNameChecksum(const uint8_t* bytes, uint32_t length);
// Forgets that the folding table was sent (a new process sends it again).
void CdmResetDirCrcTable();
