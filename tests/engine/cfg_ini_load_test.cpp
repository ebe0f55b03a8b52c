#include "engine/core/cfg_ini_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/driver_sections.h"
#include "engine/core/status.h"
#include "runtime/config/ini.h"
#include "support/source_dir.h"

namespace {

const std::filesystem::path kData = testsupport::sourcePath("tests/engine/data/cfg");

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct PseudoFiles {
  std::map<std::string, std::vector<std::string>> lines;
  std::map<std::string, std::vector<const char*>> arrays;
  void set(const std::string& name, const std::string& text) {
    std::vector<std::string>& l = lines[name];
    l.clear();
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) l.push_back(line);
    std::vector<const char*>& a = arrays[name];
    a.clear();
    for (const auto& s : l) a.push_back(s.c_str());
    a.push_back(nullptr);
    FlushLineCache(name.c_str());
  }
};
PseudoFiles gFiles;

const char* const* provide(const char* name) {
  auto it = gFiles.arrays.find(name);
  return it == gFiles.arrays.end() ? nullptr : it->second.data();
}

std::string dumpText(const char* entries) {
  std::string out;
  for (const char* p = entries; *p && *p != '['; p += std::strlen(p) + 1) out += "  " + std::string(p) + "\n";
  return out;
}

std::string dumpAll() {
  const EngConnectionConfig& c = Eng_config();
  std::string out = "# combined\n";
  const char* sections = c.combined.data() + 1;
  size_t len = c.combined.size() - 1;
  for (const auto& name : CfgSectionNames(sections, len))
    out += "[" + name + "]\n" + dumpText(CfgFindSection(sections, len, name.c_str()));
  auto section = [&](const SectionRecord* s) { out += "<" + std::string(s->name) + ">\n" + dumpText(s->entries); };
  out += "# driver sections\n";
  section(c.transport);
  for (auto* s : c.protocolDrivers) section(s);
  section(c.winstation);
  for (auto* s : c.virtualDrivers) section(s);
  return out;
}

class CfgLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    Profile_setPseudoFileProvider(&provide);
    gFiles.set(kConnectionFile, readFile(kData / "launch.ini"));
    gFiles.set(kModuleFile, readFile(kData / "module.ini"));
    gFiles.set(kConfigFile, readFile(kData / "config.ini"));
    CfgIniLoad_setObserver([this](const char* kind, const char* name) { calls.push_back(std::string(kind) + ":" + name); });
  }
  void TearDown() override {
    CfgIniLoad_setObserver(nullptr);
    Eng_freeConfig();
    // The next test of this process starts with no pseudo files, as a fresh one does.
    Profile_setPseudoFileProvider(nullptr);
    for (const auto& [name, lines] : gFiles.lines) FlushLineCache(name.c_str());
  }
  std::vector<std::string> calls;
};

TEST_F(CfgLoad, LaunchFileAndBuiltInTextsGiveTheGoldenConfiguration) {
  ReadINIConfig();
  ASSERT_EQ(Eng_config().loadResult, 0);
  std::string got = dumpAll();
  std::string golden = readFile(kData / "golden.txt");
  if (getenv("PORTIVO_WRITE_GOLDEN")) std::ofstream(kData / "golden.txt") << got;
  EXPECT_EQ(got, golden);
  // The empty launch-file section sits before "RIVorovu": nothing after it is lost.
  const auto& c = Eng_config().combined;
  auto names = CfgSectionNames(c.data() + 1, c.size() - 1);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 2], "RIVorovu");
  EXPECT_EQ(names.back(), "Server");
  EXPECT_NE(std::find(names.begin(), names.end(), "Empty"), names.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"PD:tcp", "PD:RFrame", "PD:Encrypt", "WD:RXP 3.0", "VD:Tenvex3.0",
                                             "VD:Clipboard"}));
}

TEST_F(CfgLoad, TransportAndWinstationChoices) {
  struct Case {
    const char* connectionLines;
    int32_t rc;
    const char* firstCall;
  } cases[] = {
      // No transport and no device: TCP/IP.
      {"[ApplicationServers]\nA=\n[A]\nAddress=x\n", 0, "PD:tcp"},
      // A COM device with telephony: the modem transport, which has no driver name here.
      {"[ApplicationServers]\nA=\n[A]\nDeviceName=COM1\nTAPIDevice=on\n", CLIENT_ERROR_NO_PD_DRIVER_NAME, "UNLOAD:"},
      {"[ApplicationServers]\nA=\n[A]\nWinStationDriver=\n", CLIENT_ERROR_EMPTY_WD_NAME, "UNLOAD:"},
      {"[ApplicationServers]\nA=\n", CLIENT_ERROR_NO_CONNECTION_SECTION, "UNLOAD:"},
  };
  for (const auto& c : cases) {
    gFiles.set(kConnectionFile, c.connectionLines);
    calls.clear();
    CfgOverride none[] = {{nullptr, nullptr}};
    EXPECT_EQ(CfgIniLoad(nullptr, "A", none, kConnectionFile, kModuleFile, nullptr, kConfigFile, nullptr), c.rc)
        << c.connectionLines;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), c.firstCall) << c.connectionLines;
  }
}

TEST_F(CfgLoad, OverridesWinOverEveryFileAndSwitchesCutChannels) {
  gFiles.set(kConnectionFile,
             "[ApplicationServers]\nA=\n[A]\nClientAudio=Yes\n[RIVorovu]\nCDMAllowed=Offline\n[Tenvex3.0]\nDesiredColor=1\n");
  gFiles.set(kModuleFile, readFile(kData / "module.ini") +
                              "[RXP 3.0]\nVirtualDriver=Tenvex3.0, ClientDrive, ClientAudio\n[ClientAudio]\nDriverName=ClientAudio\n");
  CfgOverride overrides[] = {{"DesiredColor", "8"}, {"ClientAudio", "Yes"}, {nullptr, nullptr}};
  ASSERT_EQ(CfgIniLoad(nullptr, "A", overrides, kConnectionFile, kModuleFile, nullptr, kConfigFile, nullptr), 0);
  const auto& c = Eng_config().combined;
  const char* tw = CfgFindSection(c.data() + 1, c.size() - 1, "Tenvex3.0");
  ASSERT_NE(tw, nullptr);
  char v[32];
  bGetPrivateProfileString(tw, "DesiredColor", "", v, sizeof v);
  EXPECT_STREQ(v, "8");
  // Only "Off" counts of "Offline"; an override "Yes" is not "On".
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "VD:ClientDrive"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "VD:ClientAudio"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "VD:Tenvex3.0"), 1);
}

TEST(CfgText, BlocksAndEntries) {
  std::string base = CfgJoinText({"a=1", "b=", "c=3"});
  std::string merged = CfgAddMissingEntries(base, CfgJoinText({"A=9", " b =2", "d=4", "nokey"}));
  EXPECT_EQ(CfgSplitText(merged), (std::vector<std::string>{"a=1", "b=", "c=3", " b =2", "d=4"}));
  EXPECT_EQ(CfgSplitText(CfgSetTextEntry(base, "B", "x")), (std::vector<std::string>{"a=1", "B=x", "c=3"}));
  EXPECT_EQ(CfgTextLength(CfgJoinText({"a=1"}).c_str()), 5u);
  EXPECT_EQ(CfgTextLength(CfgJoinText({}).c_str()), 2u);

  std::string last = CfgMakeSectionBlock(CfgJoinText({"k=v"}), "Server");
  std::string buf = CfgPrependSectionBlock(last, CfgMakeSectionBlock(CfgJoinText({}), "Empty"));
  buf = CfgPrependSectionBlock(buf, CfgMakeSectionBlock(CfgJoinText({"x=1", "y=2"}), "First"));
  EXPECT_EQ(buf.substr(0, 9), std::string("[First]9\0", 9));
  buf.insert(buf.begin(), '\0');
  EXPECT_EQ(CfgCombinedLength(buf.data(), buf.size()), buf.size());
  EXPECT_EQ(CfgSectionNames(buf.data() + 1, buf.size() - 1), (std::vector<std::string>{"First", "Empty", "Server"}));
  EXPECT_STREQ(CfgFindSection(buf.data() + 1, buf.size() - 1, "server"), "k=v");
  // A bad offset is refused, never followed out of the buffer.
  std::string bad = buf;
  bad[8] = '9';
  bad[9] = '9';
  EXPECT_EQ(CfgCombinedLength(bad.data(), bad.size()), 0u);
}

// The index of a combined buffer answers each name as the walk over every
// section does: any case, the first of two sections of one name, nothing
// past a header that does not parse, nothing for an unknown name.
TEST(CfgText, TheSectionIndexAnswersAsTheWalk) {
  std::string buf = CfgMakeSectionBlock(CfgJoinText({"k=last"}), "Tail");
  buf = CfgPrependSectionBlock(buf, CfgMakeSectionBlock(CfgJoinText({"k=second"}), "server"));
  buf = CfgPrependSectionBlock(buf, CfgMakeSectionBlock(CfgJoinText({}), "Empty"));
  buf = CfgPrependSectionBlock(buf, CfgMakeSectionBlock(CfgJoinText({"k=first"}), "Server"));
  buf.insert(buf.begin(), '\0');
  std::string broken = buf;
  // The third header's offset no longer parses: the walk stops before it.
  size_t third = broken.find("[server]");
  ASSERT_NE(third, std::string::npos);
  broken[third + 8] = 'x';
  for (const std::string* b : {&buf, &broken}) {
    const char* sections = b->data() + 1;
    const size_t len = b->size() - 1;
    CfgSectionIndex index;
    index.build(sections, len);
    for (const char* name : {"Server", "SERVER", "server", "Empty", "Tail", "tail", "Missing", ""})
      EXPECT_EQ(index.find(name), CfgFindSection(sections, len, name)) << name << (b == &broken ? " (broken)" : "");
    EXPECT_STREQ(index.find("server"), "k=first");
    index.clear();
    EXPECT_EQ(index.find("Server"), nullptr);
  }
}

}  // namespace
