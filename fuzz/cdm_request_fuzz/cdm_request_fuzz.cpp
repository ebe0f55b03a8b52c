// Host requests of the client-drive protocol against drive C at a temporary
// root. The input is a run of packets, each a u16 length and its bytes (the
// first byte taken modulo 32, so every request type is reached); the replies
// are drained after each. A folder beside the root holds a sentinel: any
// change to it, or to anything outside the root, stops the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channels/cdm/cdm_drives.h"
#include "channels/cdm/cdm_vd.h"
#include "runtime/config/ini.h"
#include "../support/scratch_root.h"

namespace {

struct World {
  std::string base, root, outside, config;
  CdmTransport transport;
  World() {
    std::string tmplPattern = fuzzsupport::scratchPattern("cdm_request_fuzz_");
    char* tmpl = tmplPattern.data();
    base = mkdtemp(tmpl);
    root = base + "/root";
    outside = base + "/outside";
    std::filesystem::create_directories(root + "/docs");
    std::filesystem::create_directories(outside);
    std::ofstream(root + "/hello.txt") << "hello";
    std::ofstream(root + "/docs/a.txt") << "aaaa";
    std::ofstream(outside + "/sentinel") << "keep";
    std::filesystem::create_symlink(outside, root + "/out");
    std::filesystem::create_symlink("/", root + "/top");
    config = base + "/config.ini";
    std::ofstream(config) << "[RIVorovu]\nClientDrive=On\nDriveEnabledC=Yes\nDrivePathC=" << root << "\n";
    FlushLineCache(config.c_str());
    CdmSetConfigFileName(config.c_str());
    SetupTransport(&transport, 300000, 65000);
  }
  ~World() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  // The sentinel folder exactly as made, and nothing new beside the root.
  void check() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(outside)) {
      (void)e;
      ++n;
    }
    std::ifstream f(outside + "/sentinel");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    size_t besides = 0;
    for (const auto& e : std::filesystem::directory_iterator(base)) {
      (void)e;
      ++besides;
    }
    if (n != 1 || s != "keep" || besides != 3) {
      std::fprintf(stderr, "a request touched something outside the drive\n");
      abort();
    }
  }
};

int32_t sink(void*, uint16_t, const void*, uint16_t, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  size_t at = 0;
  std::vector<uint8_t> packet;
  while (at + 2 <= size) {
    size_t n = data[at] | size_t(data[at + 1]) << 8;
    at += 2;
    n = std::min(n, size - at);
    packet.assign(data + at, data + at + n);
    at += n;
    if (!packet.empty() && packet.size() != 1) packet[0] = uint8_t(packet[0] % 32);
    CdmWireDataReceive(&world.transport, packet.data(), uint32_t(packet.size()));
    RingBufSend(&world.transport.ring, sink, nullptr, 0);
  }
  world.check();
  CdmReleaseDriveTable();
  CdmServerReset();
  return 0;
}
