// The plug-in configuration store over its preference domain and the
// engine's configuration: client-drive rules, grouped writes, the channel
// names, the flat interface, and the module date against Python's zipfile.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>

#include "channels/cdm/cdm_vd.h"
#include "engine/core/ncs.h"
#include "platform/host_prefs.h"
#include "sdk/plugins/rxp_configuration.h"
#include "sdk/plugins/vc_controller.h"
#include "sdk/plugins/vc_records.h"
#include "support/peer.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;

// The engine's combined configuration buffer: sections of NUL-ended lines.
std::string combined(const std::vector<std::pair<std::string, std::vector<std::string>>>& sections) {
  std::string out(1, '\0');
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string body;
    for (const auto& e : sections[i].second) body += e + '\0';
    body += '\0';
    size_t next = i + 1 < sections.size() ? body.size() + 1 : 0;
    out += "[" + sections[i].first + "]" + std::to_string(next) + '\0';
    out += body;
    if (!next) out += '\0';
  }
  return out;
}

class VcConfig : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file_ = tmp / "nomas.json";
    prefs_ = platform::HostPrefs::openFile(file_);
  }
  // What a second reader of the file sees now.
  Json onDisk() {
    auto other = platform::HostPrefs::openFile(file_);
    Json all = Json::object();
    for (const auto& k : other->keys()) all[k] = *other->value(k);
    return all;
  }
  std::filesystem::path file_;
  std::unique_ptr<platform::HostPrefs> prefs_;
};

TEST_F(VcConfig, ANewDriveStoreWritesItsDefaultsAndLooksDrivesUp) {
  RXPConfiguration config(*prefs_);
  RXPClientDriveConfiguration& drives = config.clientDriveConfiguration();
  Json defaults = onDisk()["Viewer"]["DCDM"]["DefaultDrives"];
  EXPECT_EQ(defaults, (Json{{"ReadAccess", "askuser"}, {"WriteAccess", "askuser"}, {"MountBehaviour", "always"}}));
  EXPECT_FALSE(onDisk()["Viewer"]["DCDM"].contains("ReadOnly"));  // the working copy only
  EXPECT_EQ(drives.driveReadAccess("/any"), 2);
  EXPECT_TRUE(drives.paths().empty());

  drives.setDictionary({{"ReadAccess", "NEVER"}, {"WriteAccess", "sometimes"}, {"MountBehaviour", "IGNORE"}}, "/media/a/");
  drives.setDictionary({{"ReadAccess", 7}}, "/media/b");
  drives.setDefaultDriveWriteAccess(0);
  struct Case {
    const char* path;
    int read, write, mount;
  } cases[] = {
      {"/media/a/", 1, 0, 1},  // "NEVER" in capitals is never; other text takes the default
      {"/media/a", 1, 0, 1},   // the "/" toggled finds it
      {"/media/b/", 2, 0, 0},  // a number is no code
      {"/media/c", 2, 0, 0},
      {"", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(drives.driveReadAccess(c.path), c.read);
    EXPECT_EQ(drives.driveWriteAccess(c.path), c.write);
    EXPECT_EQ(drives.driveMountBehaviour(c.path), c.mount);
  }
  // Storing under the other form replaces the entry rather than adding one.
  drives.setAccess(0, "ReadAccess", "/media/a");
  EXPECT_EQ(drives.paths(), (std::vector<std::string>{"/media/a", "/media/b"}));
  EXPECT_EQ(drives.driveReadAccess("/media/a/"), 0);
  // A second store over the same file reads the rules back.
  RXPConfiguration again(*prefs_);
  EXPECT_EQ(again.clientDriveConfiguration().driveMountBehaviour("/media/a/"), 1);
  EXPECT_EQ(again.clientDriveConfiguration().defaultDriveWriteAccess(), 0);
}

// The file is replaced once for the three defaults, not once each.
TEST_F(VcConfig, ANewDriveStoreWritesItsDefaultsInOneReplacement) {
  RXPConfiguration config(*prefs_);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, tmp.path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  config.clientDriveConfiguration();
  // The replacements are queued by the time the call returns.
  int replaced = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      if ((e->mask & IN_MOVED_TO) && e->len && std::string(e->name) == file_.filename().string()) ++replaced;
      at += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(onDisk()["Viewer"]["DCDM"]["DefaultDrives"],
            (Json{{"ReadAccess", "askuser"}, {"WriteAccess", "askuser"}, {"MountBehaviour", "always"}}));
}

TEST_F(VcConfig, AGroupWritesOnceAndAnExtraEndStaysAtZero) {
  RXPConfiguration config(*prefs_);
  config.startSynchronizeGroup();
  config.startSynchronizeGroup();
  config.setInt(5, "A");
  config.setString("text", "B");
  config.endSynchronizeGroup();
  EXPECT_FALSE(onDisk().contains("A"));  // still inside the outer group
  EXPECT_EQ(config.intForKey("A"), 5);
  config.endSynchronizeGroup();
  EXPECT_EQ(onDisk(), (Json{{"A", 5}, {"B", "text"}}));
  config.endSynchronizeGroup();
  EXPECT_EQ(config.synchronizeGroupLevel(), 0);
  config.setBool(true, "C");  // outside a group: at once
  EXPECT_EQ(onDisk()["C"], true);
  struct Case {
    const char* key;
    Json stored;
    int asInt;
    bool asBool;
    std::optional<std::string> asString;
  } cases[] = {
      {"i", 42, 42, true, std::nullopt},
      {"b", false, 0, false, std::nullopt},
      {"s", "7", 9, true, "7"},
      {"d", Json{{"k", 1}}, 9, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    prefs_->set(c.key, c.stored);
    EXPECT_EQ(config.intForKey(c.key, 9), c.asInt);
    EXPECT_EQ(config.boolForKey(c.key, true), c.asBool);
    EXPECT_EQ(config.stringForKey(std::string(c.key)), c.asString);
    EXPECT_EQ(config.dictionaryForKey(c.key).has_value(), c.stored.is_object());
    EXPECT_TRUE(config.isValueDefinedForKey(c.key));
  }
  EXPECT_FALSE(config.isValueDefinedForKey("none"));
}

TEST_F(VcConfig, ChannelNamesFollowTheServerSection) {
  std::string buf = combined({{"Server", {"ClientAudio=off"}}, {"ClientDrive", {"MaxWindowSize=100"}}});
  ASSERT_EQ(EngProfile_setCombinedBuffer(buf.data(), buf.size()), 1);
  RXPConfiguration config(*prefs_);
  EXPECT_EQ(config.virtualChannelNames(), (std::vector<std::string>{"ORVCPM", "DADAZ", "ORVCDM", "ORVCTL"}));
  EXPECT_EQ(config.clientDriveConfiguration().maxWindowSize(), 100);
  EXPECT_EQ(config.clientDriveConfiguration().maxRequestSize(), 1046);
  EXPECT_EQ(config.stringForKeyInSection("Missing", "Server"), "");
  EXPECT_EQ(config.longCommandLine(), "");  // the program exports no engine entry point
  EXPECT_FALSE(config.isDesktopViewer());
  EngProfile_freeCombinedBuffer();
}

TEST_F(VcConfig, TheFlatInterfaceCopiesDrivePaths) {
  // The shared store lives in the process's own data root.
  RXPConfigSetDefaultDriveReadAccess(1);
  RXPConfiguration::sharedConfiguration().clientDriveConfiguration().setDictionary({{"ReadAccess", "always"}}, "/x");
  char* first = RXPConfigCopyDrivePath(0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "/x");
  std::free(first);
  EXPECT_EQ(RXPConfigCopyDrivePath(1), nullptr);  // one past the end
  EXPECT_EQ(RXPConfigDriveReadAccess("/x/"), 0);
  EXPECT_EQ(RXPConfigDriveReadAccess("/y"), 1);
  EXPECT_EQ(RXPConfigDriveReadAccess(nullptr), 2);
  EXPECT_EQ(RXPConfigDriveMountBehaviour(nullptr), 0);
  RXPConfigSetInt("n", 3);
  EXPECT_EQ(RXPConfigGetInt("n"), 3);
  EXPECT_EQ(RXPConfigIsValueDefined("n"), 1);
}

// The client drive opens with this store's rules: read-only when they say
// so, the tuning values of the engine's configuration (here its defaults).
TEST_F(VcConfig, TheClientDriveReadsTheStoresRules) {
  struct Case {
    const char* name;
    Json dcdm;
    bool readOnly;
  } cases[] = {{"no rules yet", nullptr, false}, {"read-only rules", {{"ReadOnly", true}}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prefs = platform::HostPrefs::openFile(tmp / (std::string(c.name) + ".json"));
    RXPConfiguration config(*prefs);
    if (!c.dcdm.is_null()) config.setViewerDictionary(c.dcdm, "DCDM");
    const CdmDriveSettings s = RXPConfigClientDriveSettings(config);
    EXPECT_EQ(s.readOnly, c.readOnly);
    EXPECT_TRUE(s.allowed);
    EXPECT_EQ(s.maxWindowSize, 62500);
    EXPECT_EQ(s.maxRequestSize, 4116);
    EXPECT_EQ(s.bufferLength, 5000);
    EXPECT_EQ(s.maxReadAheadK, 192);
  }
}

// The module date and time of an init response, against the DOS date and
// time Python's zipfile writes for the same day at noon.
TEST_F(VcConfig, ModuleDatesMatchPythonsZipfile) {
  PORTIVO_REQUIRE_PROGRAM("python3");
  struct Day {
    int y, m, d;
  } days[] = {{2015, 3, 5}, {1980, 1, 1}, {2026, 12, 31}, {2107, 12, 31}};
  for (const Day& day : days) {
    SCOPED_TRACE(std::to_string(day.y) + "-" + std::to_string(day.m) + "-" + std::to_string(day.d));
    std::string script =
        "import io,zipfile,struct\n"
        "b=io.BytesIO()\n"
        "z=zipfile.ZipFile(b,'w')\n"
        "z.writestr(zipfile.ZipInfo('a',(" + std::to_string(day.y) + "," + std::to_string(day.m) + "," +
        std::to_string(day.d) + ",12,0,0)),'x')\n"
        "z.close()\n"
        "t,d=struct.unpack('<HH',b.getvalue()[10:14])\n"
        "print(d,t)\n";
    auto py = tmp.write("dos.py", script);
    std::string out;
    ASSERT_EQ(testsupport::runCommand("python3 '" + py.string() + "'", &out), 0) << out;
    unsigned date = 0, time = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%u %u", &date, &time), 2) << out;
    EXPECT_EQ(RXPDosDate(day.y, day.m, day.d), date);
    EXPECT_EQ(kRXPModuleTime, time);
  }
  EXPECT_EQ(RXPDosDate(2015, 3, 5), 0x4665);
}

}  // namespace
