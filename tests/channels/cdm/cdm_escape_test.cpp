// A hostile host names things outside the mapped root through every path
// operation: each is refused and nothing outside is touched.

#include <unistd.h>

#include <vector>

#include "cdm_fixture.h"

namespace cdmtest {
namespace {

constexpr char kWithNul[] = "C:\\in.txt\0\\..\\..\\outside\\sentinel.txt";

class CdmEscape : public CdmFixture {
 protected:
  void SetUp() override {
    CdmFixture::SetUp();
    std::filesystem::create_directories(root / "a");
    tmp.write("drive/in.txt", "inside");
    std::filesystem::create_symlink("/", root / "linkroot");
    std::filesystem::create_symlink(sentinel, root / "linkout");
    std::filesystem::create_symlink(outside, root / "linkdir");
    std::filesystem::create_symlink("../outside/sentinel.txt", root / "relout");
  }

  // DOS paths that lead outside (or cannot be named), each with the word
  // that must come back (0 for any refusal).
  std::vector<std::pair<std::string, uint16_t>> hostile() const {
    std::string fromSlash;
    for (const auto& part : std::filesystem::relative(sentinel, "/")) fromSlash += "\\" + part.string();
    std::string sentinelDir = outside.string();
    return {
        {"C:\\..\\outside\\sentinel.txt", 0x0503},
        {"C:\\a\\..\\..\\outside\\sentinel.txt", 0x0503},
        {"C:\\..", 0x0503},
        {"C:\\" + sentinel.string(), 0x0503},
        {"C:\\linkroot" + fromSlash, 0x0503},
        {"C:\\linkout", 0x0503},
        {"C:\\relout", 0x0503},
        {"C:\\linkdir\\sentinel.txt", 0x0503},
        {"C:\\linkdir\\new.txt", 0x0503},
        {std::string(kWithNul, sizeof kWithNul - 1), 0x0503},
        {"C:\\" + std::string(300, 'n'), 0},
        {"C:\\" + std::string(1100, 'n'), 0x1809},
    };
  }
};

TEST_F(CdmEscape, EveryPathOperationIsRefused) {
  for (const auto& [text, want] : hostile()) {
    Dos p(text);
    SCOPED_TRACE(text.substr(0, 80));
    auto check = [&, want = want](uint16_t res, const char* op) {
      if (want) EXPECT_EQ(res, want) << op;
      else EXPECT_NE(res, 0) << op;
    };
    uint16_t id = 0, res = 0;
    for (uint16_t flags : {1, 2, 3, 5, 6}) {
      CdmDosCreate(p.data(), p.size(), 2, flags, 0, &id, &res);
      check(res, "create");
      EXPECT_EQ(id, kCdmNoFileId);
    }
    CdmDosOpen(p.data(), p.size(), 2, &id, &res);
    check(res, "open");
    CdmDosOpen(p.data(), p.size(), 0, &id, &res);
    check(res, "open for reading");
    CdmDosDelete(p.data(), p.size(), &res);
    check(res, "delete");
    Dos inside("C:\\in.txt"), fresh("C:\\fresh.txt");
    CdmDosRename(p.data(), p.size(), fresh.data(), fresh.size(), &res);
    check(res, "rename from outside");
    CdmDosRename(inside.data(), inside.size(), p.data(), p.size(), &res);
    check(res, "rename to outside");
    CdmDosCreateDir(p.data(), p.size(), &res);
    check(res, "create directory");
    CdmDosDeleteDir(p.data(), p.size(), &res);
    check(res, "delete directory");
    uint16_t attr = 0, date = 0, time = 0;
    uint32_t size = 0;
    CdmDosGetAttr(p.data(), p.size(), &attr, &size, &date, &time, &res);
    check(res, "attributes");
    CdmDosSetAttr(p.data(), p.size(), 0x20, &res);
    check(res, "set attributes");
    uint8_t buffer[512];
    uint16_t bytes = 0;
    uint8_t entries = 0;
    CdmDosFindFirstIndex(p.data(), p.size(), 0, 1, buffer, sizeof buffer, &bytes, 5, &entries, &id, &res);
    EXPECT_NE(res, 0) << "find";
    EXPECT_EQ(entries, 0);
    Dos pattern(text + "\\*.*");
    CdmDosFindFirstIndex(pattern.data(), pattern.size(), 0, 1, buffer, sizeof buffer, &bytes, 5, &entries, &id,
                         &res);
    EXPECT_NE(res, 0) << "find in";
    EXPECT_EQ(entries, 0);
    EXPECT_EQ(testsupport::TempDir::read(root / "in.txt"), "inside");
    expectSentinelUntouched();
  }
  EXPECT_FALSE(std::filesystem::exists(root / "fresh.txt"));
}

TEST_F(CdmEscape, MappingRefusesWithAccessDenied) {
  host_CdmAddRoot(root.c_str());
  std::string r = root.string() + "/";
  for (const char* rest : {"..\\x", "a\\..\\..\\x", "/etc/passwd", "\\x", "a/../../x", "linkroot\\etc\\passwd",
                           "linkout", "linkdir\\x"}) {
    host_CdmTakeLastError();
    EXPECT_EQ(host_CdmMapWinPathToHostPath(r.c_str(), rest), nullptr) << rest;
    EXPECT_EQ(host_CdmTakeLastError(), kCdmHostNoPermission) << rest;
  }
}

TEST_F(CdmEscape, HostFunctionsRefuseAbsolutePathsOutsideEveryRoot) {
  host_CdmAddRoot(root.c_str());
  CdmHostFile h = nullptr;
  EXPECT_EQ(host_CdmDosOpen(sentinel.c_str(), 2, &h), -1);
  EXPECT_EQ(host_CdmDosCreate((outside / "x").c_str(), 0, 1, &h), -1);
  EXPECT_EQ(host_CdmDosRemove(sentinel.c_str()), -1);
  EXPECT_EQ(host_CdmDosRename(sentinel.c_str(), (root / "x").c_str()), -1);
  EXPECT_EQ(host_CdmDosSetFileDateTime(sentinel.c_str(), 0x4EEF, 0x73DD), -1);
  std::string viaDots = root.string() + "/../outside/sentinel.txt";
  EXPECT_EQ(host_CdmDosRemove(viaDots.c_str()), -1);
  EXPECT_EQ(host_CdmDosSetFileDateTime((root / "linkout").c_str(), 0x4EEF, 0x73DD), 0)
      << "the link's own time, not its target's";
  EXPECT_EQ(h, nullptr);
  expectSentinelUntouched();
}

TEST_F(CdmEscape, ListingSkipsLinksThatLeadOutside) {
  uint8_t buffer[2048];
  uint16_t bytes = 0, id = 0, res = 0;
  uint8_t entries = 0;
  Dos pattern("C:\\*.*");
  CdmDosFindFirstIndex(pattern.data(), pattern.size(), 0, 1, buffer, sizeof buffer, &bytes, 50, &entries, &id, &res);
  EXPECT_EQ(res, 0x1208) << "the listing ran to its end";
  std::vector<std::string> names;
  for (uint32_t at = 0; at < bytes;) {
    uint8_t n = buffer[at + 11];
    names.emplace_back(reinterpret_cast<char*>(buffer + at + 24), n);
    at += 24 + n;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "in.txt"}));
}

}  // namespace
}  // namespace cdmtest
