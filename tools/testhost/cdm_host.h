#pragma once
// The host's side of the client-drive channel "ORVCDM " for the test host:
// requests, their replies read back, and the "client-drive" scenario (the
// desktop of "desktop-shown", then Connect v7, the drive list of the init
// reply, a listing of C:\, hello.txt read, from-host.txt written and a name
// outside the drive refused).

#include <cstdint>
#include <string>
#include <vector>

#include "testhost_lib.h"

namespace testhost::cdm {

using Bytes = std::vector<uint8_t>;

// The drive letters and types the client's capability block lists; empty
// when the client loaded no client-drive module.
std::vector<std::pair<char, uint16_t>> DrivesOf(const std::vector<InitResponse>& responses);

// Requests (the request id is always 1 unless given).
Bytes Connect(uint16_t version, uint16_t flags);
Bytes FindFirst(const std::string& pattern, uint16_t bufferSize, uint8_t count);
Bytes FindNext(uint16_t fileId, uint16_t bufferSize, uint8_t count);
Bytes Open(const std::string& name, uint16_t access);
Bytes Create(const std::string& name, uint16_t access, uint16_t flags);
Bytes Read(uint16_t fileId, uint32_t offset, uint16_t count, uint8_t id = 1);
Bytes Write(uint16_t fileId, uint32_t offset, const uint8_t* data, uint16_t count, uint8_t id = 1);
Bytes Close(uint16_t fileId);

// The handshake with capability block 16 (and the packet-timing layer it
// brings): the client's big buffers, so that requests of 4 KiB and their
// replies fit one virtual write.
bool HandshakeWithBigBuffers(TestHost& host, const HostOptions& options);

struct ClientDriveScript {
  // Bytes written to C:\bulk.bin and read back (0: none), in writes and
  // reads of these sizes, with up to `window` requests outstanding.
  uint32_t bulkBytes = 0;
  uint16_t writeSize = 4106, readSize = 4096;
  int window = 12;
  int waitMs = 15000;
  // Names opened for reading after the fixed steps, each noted as
  // "client-drive: open NAME: RESULT[ holds: TEXT]"; then names created and
  // written with "created by the test host", noted as
  // "client-drive: create NAME: RESULT".
  std::vector<std::string> opens, creates;
};

struct ClientDriveResult {
  std::string hello;                   // what C:\hello.txt held
  std::vector<std::string> listing;    // names in C:\ (without . and ..)
  uint16_t refusal = 0;                // the result of opening C:\..\x
  std::string bulkSent, bulkRead;      // sha256 (hex) of the bulk bytes each way
  struct Probe {
    std::string name;
    uint16_t result = 0;
    std::string text;  // what an opened file held
  };
  std::vector<Probe> opened, created;
};

// On an accepted host: the big-buffer handshake, the desktop of
// "desktop-shown", then PlayClientDrive with the bulk size of
// PORTIVO_TESTHOST_CDM_BULK (none when unset). The scenario then terminates.
bool PlayClientDriveSession(TestHost& host, const HostOptions& options);
// The same with a script of the caller's.
bool PlayClientDriveSession(TestHost& host, const HostOptions& options, const ClientDriveScript& script,
                            ClientDriveResult* result = nullptr);

// On an accepted, handshaken host whose desktop is up. Each step is noted.
bool PlayClientDrive(TestHost& host, const ClientDriveScript& script, ClientDriveResult* result = nullptr);

}  // namespace testhost::cdm
