// DOS names, client UNC names, the drive table, access rights, contexts.

#include <cstring>
#include <fstream>

#include "cdm_fixture.h"
#include "engine/core/ncs.h"
#include "platform/host_paths.h"
#include "runtime/config/ini.h"
#include "runtime/path.h"

namespace cdmtest {
namespace {

using CdmNames = CdmFixture;

// A name that already fits the DOS form keeps its spelling; others get a short name ending in
// characters made from their hash, as "abc" does with WSU. Long names escape forbidden characters
// and trailing dots or spaces as hex in braces: in "a b. ." the inner space stays, and the last
// three characters become {2e}{20}{2e}.
TEST_F(CdmNames, ShortAndLongNames) {
  struct Case {
    const char* host;
    const char* shortName;
    const char* longName;
  } cases[] = {
      {"abc", "ABC%WSU", "abc"},
      {"ABC.TXT", "ABC.TXT", "ABC.TXT"},
      {"Program Files", "PROG~IB8", "Program Files"},
      {"abc.", nullptr, "abc{2e}"},
      {"a b. .", nullptr, "a b{2e}{20}{2e}"},
      {"a*b", nullptr, "a{2a}b"},
      {".", ".", "."},
      {"..", "..", ".."},
      {"caf\xC3\xA9", nullptr, "caf\xE9"},
  };
  for (const auto& c : cases) {
    // A null short name means that only the long name is checked for this row.
    if (c.shortName) {
      EXPECT_EQ(CdmDosShortName(c.host), c.shortName) << c.host;
    }
    EXPECT_EQ(CdmDosLongName(c.host), c.longName) << c.host;
  }
  char out[300];
  // The two wrappers take their arguments in opposite order and return different values on
  // success: the output comes first for the short name, which returns 1, and last for the long
  // name, which returns 0.
  EXPECT_EQ(Path_extractDosName(out, "abc"), 1);
  EXPECT_STREQ(out, "ABC%WSU");
  EXPECT_EQ(Path_extractDosDir("abc.", out), 0);
  EXPECT_STREQ(out, "abc{2e}");
  std::string longest(300, 'x');
  EXPECT_EQ(CdmDosLongName(longest).size(), 256u);
  // Shortening to 256 characters cuts the stem and keeps the extension: 252 + 4.
  EXPECT_EQ(CdmDosLongName(std::string(300, 'x') + ".txt"), std::string(252, 'x') + ".txt");
}

TEST_F(CdmNames, NameHashMatchesTheCrcOracle) {
  std::vector<std::string> names = {"abc", "Program Files", "a", "Documents and Settings", "x.y.z", "caf\xC3\xA9"};
  std::string script = "import crcmod\nf=crcmod.mkCrcFun(0x10811, initCrc=0xFFFF, rev=True, xorOut=0)\n";
  for (const auto& n : names) {
    script += "print(f(bytes([";
    // Written as numbers so that the script does not depend on a source encoding. The loop
    // variable is unsigned because a signed char would turn the bytes of the accented letter
    // negative, which Python's bytes() rejects.
    for (unsigned char ch : n) script += std::to_string(ch) + ",";
    script += "])))\n";
  }
  std::string oracle = python(script), ours;
  for (const auto& n : names) ours += (ours.empty() ? "" : "\n") + std::to_string(CdmNameHash(n));
  EXPECT_EQ(ours, oracle);
  EXPECT_EQ(CdmNameHash("abc"), 0x864C);
  EXPECT_EQ(CdmNameHashText(0x864C, false), "WSU");
  EXPECT_EQ(CdmNameHashText(0x864C, true), "wsu");
}

// The roots are nested: E lies inside D, which lies inside C, and the deepest one that holds the
// path wins. Matching goes by whole components, so a/bc belongs to D although its text begins with
// E's root a/b.
TEST_F(CdmNames, ClientUncUnderTheLongestRoot) {
  std::filesystem::create_directories(root / "a" / "b");
  configure("DriveEnabledD=Yes\nDrivePathD=" + (root / "a").string() + "\nDriveEnabledE=Yes\nDrivePathE=" +
            (root / "a" / "b").string() + "\n");
  char out[600];
  ASSERT_EQ(CdmHostPathToClientUnc((root / "a" / "b" / "c").c_str(), out), 1);
  EXPECT_STREQ(out, "\\\\client\\E$\\c");
  ASSERT_EQ(CdmHostPathToClientUnc((root / "a" / "bc").c_str(), out), 1);
  EXPECT_STREQ(out, "\\\\client\\D$\\bc");
  ASSERT_EQ(CdmHostPathToClientUnc((root / "x" / "y.txt").c_str(), out), 1);
  EXPECT_STREQ(out, "\\\\client\\C$\\x\\y.txt");
  EXPECT_EQ(CdmHostPathToClientUnc((outside / "x").c_str(), out), 0);
}

TEST_F(CdmNames, AccessMatrix) {
  // C: read and write; D: read only; E: write only; F: neither.
  for (const char* d : {"d", "e", "f"}) std::filesystem::create_directories(root / d);
  // A value of 1 in an access key refuses that right, and a missing key grants it. Each answer
  // string then shows what a request needs: YYNN is reading, YNYN writing, YNNN both and YYYY
  // nothing. Open in mode 2 needs reading alone unless the flag is 1, when it needs writing as
  // well. Request 14 is not a known kind and passes on every drive.
  configure("DriveEnabledD=Yes\nDrivePathD=" + (root / "d").string() + "\nDriveWriteAccessD=1\n" +
            "DriveEnabledE=Yes\nDrivePathE=" + (root / "e").string() + "\nDriveReadAccessE=1\n" +
            "DriveEnabledF=Yes\nDrivePathF=" + (root / "f").string() + "\nDriveReadAccessF=1\nDriveWriteAccessF=1\n");
  struct Row {
    int request, mode, flag;
    const char* allowed;  // for C, D, E, F
  } rows[] = {
      {kCdmAccessCreate, 1, 0, "YNYN"},      {kCdmAccessOpen, 0, 0, "YYNN"},       {kCdmAccessOpen, 1, 0, "YNYN"},
      {kCdmAccessOpen, 2, 0, "YYNN"},        {kCdmAccessOpen, 2, 1, "YNNN"},       {kCdmAccessRename, 1, 0, "YNNN"},
      {kCdmAccessSetAttributes, 1, 0, "YNYN"}, {kCdmAccessNotChecked, 0, 0, "YYYY"}, {kCdmAccessDelete, 1, 0, "YNYN"},
      {kCdmAccessCreateDir, 1, 0, "YNYN"},   {kCdmAccessDeleteDir, 1, 0, "YNYN"},  {kCdmAccessChangeSize, 1, 0, "YNYN"},
      {kCdmAccessFind, 0, 0, "YYNN"},        {kCdmAccessGetDateTime, 0, 0, "YYNN"}, {kCdmAccessSetDateTime, 1, 0, "YNYN"},
      {kCdmAccessWrite, 1, 0, "YNYN"},       {kCdmAccessRead, 0, 0, "YYNN"},       {14, 0, 0, "YYYY"},
  };
  for (const auto& r : rows) {
    std::string got;
    for (char letter : {'C', 'D', 'E', 'F'})
      got += CdmValidateFileAccessRequest(letter, r.request, r.mode, r.flag) ? 'Y' : 'N';
    EXPECT_EQ(got, r.allowed) << "request " << r.request << " mode " << r.mode << " flag " << r.flag;
  }
  EXPECT_FALSE(CdmValidateFileAccessRequest('G', kCdmAccessRead, 0, 0)) << "no such drive";
  EXPECT_FALSE(CdmValidateFileAccessRequest('c', kCdmAccessRead, 0, 0)) << "lower case";
}

// A value of 2 asks the user. Without a prompt the answer is no and is stored as 1, so the read
// right is not asked about again once the prompt is there. The prompt's 0 grants the write right
// and is stored too, so the second call does not ask.
TEST_F(CdmNames, AskingDeniesUntilAPromptIsInstalled) {
  configure("DriveReadAccessC=2\nDriveWriteAccessC=2\n");
  EXPECT_FALSE(CdmDriveHasReadAccess('C'));
  EXPECT_EQ(CdmGetDriveInfo('C')->readAccess, 1) << "the answer is kept";
  int asked = 0;
  host_CdmSetAccessPrompt([&](char letter, int forRead, const char* r) {
    ++asked;
    EXPECT_EQ(letter, 'C');
    EXPECT_EQ(forRead, 0);
    EXPECT_EQ(std::string(r), root.string() + "/");
    return 0;
  });
  EXPECT_TRUE(CdmDriveHasWriteAccess('C'));
  EXPECT_TRUE(CdmDriveHasWriteAccess('C'));
  EXPECT_EQ(asked, 1);
}

// Ids are slot numbers from a pool of 20, handed out from 0, and 0xFFFF means that none was given.
// The test relies on an empty pool at its start.
TEST_F(CdmNames, TwentyContexts) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(AllocateContext(i % 2 ? kCdmContextFind : kCdmContextFile));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ids[i], i);
  EXPECT_EQ(AllocateContext(kCdmContextFile), 0xFFFF) << "the 21st";
  EXPECT_EQ(ValidateContext(20), nullptr);
  FreeContext(7);
  EXPECT_EQ(ValidateContext(7), nullptr);
  // Slot 7 is free at this point, so the refusal comes from the kind alone, and the next call
  // shows that the slot was not used up.
  EXPECT_EQ(AllocateContext(3), 0xFFFF) << "unknown kind";
  EXPECT_EQ(AllocateContext(kCdmContextFile), 7);
  uint16_t d = 0, t = 0;
  // A context has no date until one is set, which the return value of 0 tells apart from a stored
  // date.
  EXPECT_EQ(ContextGetDateTime(0, &d, &t), 0);
  ContextSetDateTime(0, 0x4EEF, 0x73DD);
  EXPECT_EQ(ContextGetDateTime(0, &d, &t), 1);
  EXPECT_EQ(d, 0x4EEF);
}

TEST_F(CdmNames, DriveTableFromSettings) {
  configure("DriveEnabledE=Yes\nDrivePathE=" + (root / "e").string() + "\nDriveEnabledD=Yes\n");
  // Bit 0 stands for A, so C is bit 2 and E is bit 4. A drive whose folder is missing still counts
  // as a drive and is only marked unavailable, whereas one without a path is left out.
  EXPECT_EQ(CdmGetLogicalDrives(), (1u << 2) | (1u << 4)) << "D has no path";
  EXPECT_EQ(CdmGetDriveInfo('E')->hostRoot, (root / "e").string() + "/");
  EXPECT_EQ(CdmGetDriveInfo('E')->available, 0) << "its folder does not exist";
  uint8_t list[8];
  uint32_t count = 0;
  // Each drive takes four bytes, so two drives need eight. With room for four the call returns
  // 1004 but has still written the first record. The count is in drives, not bytes.
  EXPECT_EQ(CdmDosGetDrives(list, 4, &count), 1004);
  EXPECT_EQ(list[0], 'C');
  EXPECT_EQ(CdmDosGetDrives(list, 8, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 8), (std::vector<uint8_t>{'C', 0, 34, 0, 'E', 0, 34, 0}));

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // cached lines and the table are dropped.
  std::ofstream(configFile) << "[RIVorovu]\nClientDrive=Off\nDriveEnabledC=Yes\n";
  FlushLineCache(configFile.c_str());
  CdmReleaseDriveTable();
  EXPECT_EQ(CdmGetLogicalDrives(), 0u);
}

TEST_F(CdmNames, BuiltInSettingsGiveDriveCAtDocuments) {
  // The table is dropped before the source changes, so the next query has to build it from the
  // built-in lines instead of reusing the one from SetUp.
  CdmReleaseDriveTable();
  NCS_setConnectionLines({});  // serves the built-in pseudo-files
  CdmSetConfigFileName("_Config_");
  EXPECT_EQ(CdmGetLogicalDrives(), 1u << 2);
  ASSERT_NE(CdmGetDriveInfo('C'), nullptr);
  EXPECT_EQ(CdmGetDriveInfo('C')->hostRoot, platform::HostPaths::documents().string() + "/");
  EXPECT_EQ(CdmGetDriveInfo('C')->available, 1);
  EXPECT_EQ(CdmGetDriveInfo('B'), nullptr);
  EXPECT_EQ(CdmGetDriveInfo('A'), nullptr);
}

}  // namespace
}  // namespace cdmtest
