#include "engine/core/ui_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_object.h"
#include "engine/core/host_glue.h"
#include "engine/core/keyboard.h"
#include "engine/core/ncs.h"
#include "engine/core/request_layer.h"
#include "runtime/driver/password_codec.h"

namespace {

using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The engine's combined configuration: a leading NUL, then "[name]N" headers
// (N the offset of the next header) and entries.
void useConfig(const Sections& sections) {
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
  ASSERT_EQ(EngProfile_setCombinedBuffer(out.data(), out.size()), 1);
}

std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

std::vector<uint8_t> textBytes(const std::string& s) {
  std::vector<uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

std::string versionText() {
  char v[256];
  Host_getAppVersionText(v, sizeof v, 0);
  return v;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

const Sections kConfig = {{"Server",
                           {"Domain=CORP", "Username=alice", "ClearPassword=s3cret", "WorkDirectory=C:\\w",
                            "InitialProgram=notepad", "LaunchReference=REF1", "FontSmoothingType=2",
                            "DisableCtrlAltDel=Off"}},
                          {"RIVorovu",
                           {"KeyboardType=0x07000c01", "ClientName=pad1", "ClientSN=SN9", "DisableSound=On",
                            "IdlePollDelay=7"}}};

TEST(UiBlock, GoldenBytes) {
  useConfig(kConfig);
  ASSERT_EQ(UiOpen(), 0);
  std::string version = versionText();
  std::vector<uint8_t> want(36, 0);
  for (uint8_t b : hex("21000000 00000000 00 00 6a00 6f00 7500 0000 7c00 8100 0000000000000000"
                       "2003 8900 0000 0000 8e00 0000 0000 010c 07 00 0000 00000000 9700 00 9200"
                       "6400 00 0000 06000100 0100"))
    want.push_back(b);
  ASSERT_EQ(want.size(), 106u);
  for (const char* t : {"CORP", "alice", "s3cret", "C:\\w", "notepad", "pad1", "SN9", "REF1"})
    for (uint8_t b : textBytes(t)) want.push_back(b);
  for (uint8_t b : textBytes(version)) want.push_back(b);
  EXPECT_EQ(Ui_block(), want);
  EXPECT_EQ(Eng_state().idlePollDelay, 7u);
}

TEST(UiBlock, InfoCopiesTheBlockAfterTheHeaderAndAsksForMoreRoom) {
  useConfig(kConfig);
  ASSERT_EQ(UiOpen(), 0);
  const std::vector<uint8_t>& block = Ui_block();
  std::vector<uint8_t> buffer(block.size(), 0xEE);
  ModuleInfoRequest small{buffer.data(), uint16_t(block.size() - 1)};
  EXPECT_EQ(UiInfo(nullptr, &small), MODULE_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.length, block.size());
  ModuleInfoRequest request{buffer.data(), uint16_t(buffer.size())};
  ASSERT_EQ(UiInfo(nullptr, &request), 0);
  EXPECT_EQ(request.length, block.size());
  EXPECT_EQ(le16(buffer, 0), block.size());
  EXPECT_EQ(buffer[2], 0xEE);  // the loader's part of the header
  EXPECT_EQ(buffer[3], 0);
  EXPECT_EQ(buffer[4], 1);
  EXPECT_EQ(buffer[5], 8);
  EXPECT_TRUE(std::equal(block.begin() + 36, block.end(), buffer.begin() + 36));
  EXPECT_EQ(buffer[kUiScrambled], 0);  // no host version: not scrambled
}

// A winstation driver that answers class 62 with a non-zero word and reports a host version.
int32_t fakeWdQuery(void*, void* arg, void*) {
  auto* info = static_cast<WdInformation*>(arg);
  if (info->infoClass == 62 || info->infoClass == 24) {
    std::memset(info->buffer, 0, info->length);
    static_cast<uint8_t*>(info->buffer)[0] = 1;
    return 0;
  }
  return 1027;
}

// The block as UiInfo hands it over with a winstation driver that answers
// the credential and host-version queries (fakeWdQuery), taken away after.
std::vector<uint8_t> infoWithHost() {
  DllProc procs[8] = {};
  procs[kWdQueryInformation] = &fakeWdQuery;
  Eng_state().wdLink.ProcCount = 8;
  Eng_state().wdLink.pProcedures = procs;
  Eng_setFlag(ENG_FLAG_WD_LOADED);
  std::vector<uint8_t> buffer(Ui_block().size());
  ModuleInfoRequest request{buffer.data(), uint16_t(buffer.size())};
  EXPECT_EQ(UiInfo(nullptr, &request), 0);
  Eng_clearFlag(ENG_FLAG_WD_LOADED);
  Eng_state().wdLink.ProcCount = 0;
  Eng_state().wdLink.pProcedures = nullptr;
  return buffer;
}

TEST(UiBlock, HostSuppressingCredentialsAndScramblingTheTexts) {
  useConfig(kConfig);
  ASSERT_EQ(UiOpen(), 0);
  std::vector<uint8_t> buffer = infoWithHost();
  EXPECT_EQ(le16(buffer, kUiDomain), 0);
  EXPECT_EQ(le16(buffer, kUiUser), 0);
  EXPECT_EQ(le16(buffer, kUiPassword), 0);
  EXPECT_EQ(buffer[kUiScrambled], 1);
  EXPECT_EQ(le16(buffer, kUiScrambleStart), 106);
  EXPECT_EQ(le16(buffer, kUiScrambleLength), buffer.size() - 106);
  std::vector<uint8_t> texts(buffer.begin() + 106, buffer.end());
  ASSERT_EQ(UnscramblePassword(buffer[kUiSeed], texts.data(), texts.size()), 0);
  // The credentials' bytes are zeros; the rest reads back.
  EXPECT_EQ(std::vector<uint8_t>(texts.begin(), texts.begin() + 18), std::vector<uint8_t>(18, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(texts.data() + 18)), "C:\\w");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(texts.data() + le16(buffer, kUiClientName) - 106)), "pad1");
}

// A block made again without an unload between (a second session of the
// process) was sent unscrambled: the host's answer was taken as given for it.
TEST(UiBlock, ABlockMadeAgainIsScrambledForItsOwnHost) {
  useConfig(kConfig);
  ASSERT_EQ(UiOpen(), 0);
  std::vector<uint8_t> first(Ui_block().size());
  ModuleInfoRequest plain{first.data(), uint16_t(first.size())};
  ASSERT_EQ(UiInfo(nullptr, &plain), 0);  // no winstation driver: no host version
  EXPECT_EQ(first[kUiScrambled], 0);

  ASSERT_EQ(UiOpen(), 0);
  std::vector<uint8_t> again = infoWithHost();
  EXPECT_EQ(again[kUiScrambled], 1);
  EXPECT_EQ(le16(again, kUiScrambleStart), 106);
}

TEST(UiBlock, CredentialsFollowTheEncryptionLevel) {
  struct Case {
    const char* level;
    const char* autoLogon;
    bool stored;
  } cases[] = {{"basic", "", true}, {"ENCRYPT", "", true}, {"RC5 (128 bit)", "", false},
               {"RC5 (128 bit)", "AutoLogonAllowed=On", true}};
  for (const Case& c : cases) {
    std::vector<std::string> server = {"Username=bob", "ClearPassword=pw", std::string("EncryptionLevelSession=") + c.level};
    if (*c.autoLogon) server.push_back(c.autoLogon);
    useConfig({{"Server", server}, {"RIVorovu", {"ClientName=x"}}});
    ASSERT_EQ(UiOpen(), 0);
    const std::vector<uint8_t>& b = Ui_block();
    EXPECT_EQ(le16(b, kUiUser) != 0, c.stored) << c.level;
    EXPECT_EQ(le16(b, kUiPassword) != 0, c.stored) << c.level;
    if (!c.stored) {
      EXPECT_EQ(le16(b, kUiClientName), 106) << c.level;
    }
  }
}

TEST(UiBlock, StoredPasswordIsDecodedIntoTheBlock) {
  uint8_t pw[] = {'h', 'u', 'n', 't', 'e', 'r', '2'};
  char stored[64];
  size_t n = EncodePasswordText(pw, sizeof pw, stored, sizeof stored);
  ASSERT_GT(n, 0u);
  useConfig({{"Server", {"Username=u", std::string("Password=") + stored, "ClearPassword=ignored"}},
             {"RIVorovu", {"ClientName=x"}}});
  ASSERT_EQ(UiOpen(), 0);
  const std::vector<uint8_t>& b = Ui_block();
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + le16(b, kUiPassword)), "hunter2");
}

TEST(UiBlock, WorkDirectoryIsTheFirstTextWithoutDomainOrCredentials) {
  useConfig({{"Server", {"WorkDirectory=D:\\", "EncryptionLevelSession=None"}}, {"RIVorovu", {"ClientName=x"}}});
  ASSERT_EQ(UiOpen(), 0);
  EXPECT_EQ(le16(Ui_block(), kUiWorkDirectory), 106);
  EXPECT_EQ(le16(Ui_block(), kUiDomain), 0);
}

TEST(UiBlock, SixLongValuesFitTheBlock) {
  std::string v(256, 'v');
  useConfig({{"Server",
              {"Domain=" + v, "Username=" + v, "ClearPassword=" + v, "WorkDirectory=" + v, "InitialProgram=" + v,
               "LaunchReference=" + v}},
             {"RIVorovu", {"ClientName=" + std::string(20, 'c'), "ClientSN=" + std::string(20, 's')}}});
  ASSERT_EQ(UiOpen(), 0);
  const std::vector<uint8_t>& b = Ui_block();
  size_t want = 106 + 6 * 257 + 2 * 21 + versionText().size() + 1;
  EXPECT_EQ(b.size(), want);
  for (uint16_t f : {kUiDomain, kUiUser, kUiPassword, kUiWorkDirectory, kUiInitialProgram, kUiLaunchReference}) {
    uint16_t at = le16(b, f);
    ASSERT_LT(at + 256u, b.size()) << f;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + at)), v) << f;
  }
  std::vector<uint8_t> buffer(b.size());
  ModuleInfoRequest request{buffer.data(), uint16_t(buffer.size())};
  EXPECT_EQ(UiInfo(nullptr, &request), 0);
}

TEST(UiBlock, OverlongValuesAreLeftOutNotOverrun) {
  std::string v(600, 'w');
  useConfig({{"Server", {"Domain=" + v, "WorkDirectory=" + v, "LaunchReference=" + v, "ClearPassword=" + v,
                         "Username=" + v}},
             {"RIVorovu", {"ClientName=" + v, "ClientSN=" + v, "KeyboardType=" + v}}});
  ASSERT_EQ(UiOpen(), 0);
  const std::vector<uint8_t>& b = Ui_block();
  for (uint16_t f : {kUiDomain, kUiUser, kUiPassword, kUiWorkDirectory, kUiLaunchReference, kUiClientSN}) {
    uint16_t at = le16(b, f);
    if (at) {
      EXPECT_LE(std::strlen(reinterpret_cast<const char*>(b.data() + at)), 256u) << f;
    }
  }
  uint16_t name = le16(b, kUiClientName);
  ASSERT_NE(name, 0);
  EXPECT_LE(std::strlen(reinterpret_cast<const char*>(b.data() + name)), 20u);
}

TEST(UiBlock, KeyboardTypeSettingSplitsIntoTypeSubtypeAndKeys) {
  struct Case {
    const char* value;
    uint16_t type;
    uint8_t subtype, keys;
  } cases[] = {{"0x07000c01", 0x0c01, 7, 0}, {"040c0004h", 4, 4, 12}, {"4", 4, 0, 0}};
  for (const Case& c : cases) {
    useConfig({{"RIVorovu", {std::string("KeyboardType=") + c.value, "ClientName=x"}}});
    ASSERT_EQ(UiOpen(), 0);
    EXPECT_EQ(le16(Ui_block(), kUiKeyboardType), c.type) << c.value;
    EXPECT_EQ(Ui_block()[kUiKeyboardSubtype], c.subtype) << c.value;
    EXPECT_EQ(Ui_block()[kUiFunctionKeys], c.keys) << c.value;
  }
}

TEST(UiModule, LoadFillsTheLinkAndUnloadClearsIt) {
  DllLink link{};
  ASSERT_EQ(MainLoad(&link, nullptr), 0);
  EXPECT_EQ(link.ProcCount, 5);
  EXPECT_EQ(link.pProcedures[DLLxCLOSE], nullptr);
  useConfig(kConfig);
  ASSERT_EQ(link.pProcedures[DLLxOPEN](nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(Ui_block().empty());
  ASSERT_EQ(link.pProcedures[DLLxUNLOAD](nullptr, &link, nullptr), 0);
  EXPECT_EQ(link.ProcCount, 0);
  EXPECT_TRUE(Ui_block().empty());
}

TEST(HotKeys, ShiftTextsAndKeyNames) {
  struct Shift {
    const char* text;
    uint16_t mods;
  } shifts[] = {{"Alt+Shift", 0x6A00}, {"Ctrl", 0},          {"control+command", 0x9100},
                {"(None)", 0},         {"Option", 0x4800},   {"Shift Control", 0xB200}};
  for (const Shift& s : shifts) EXPECT_EQ(Ui_parseShiftText(s.text), s.mods) << s.text;
  struct Name {
    const char* text;
    int32_t code;
  } names[] = {{" F1 ", 122}, {"f12", 111}, {"Key5", 23}, {"TAB", 48}, {"(Esc)", 53}, {"bogus", -1}, {"", -1}};
  for (const Name& n : names) EXPECT_EQ(Ui_keyCodeForName(n.text), n.code) << n.text;
}

TEST(HotKeys, DefaultsAndSkippedNames) {
  useConfig({{"RIVorovu", {"Hotkey4Shift=Control", "Hotkey4Char=F5", "Hotkey5Shift=Alt", "Hotkey5Char=nokey"}}});
  HotkeyEntry block[21] = {};
  ASSERT_EQ(RegisterHotKeys(block, sizeof block), 0);
  struct Want {
    int entry;
    uint16_t scan, shift;
  } wants[] = {{0, 122, 0}, {1, 48, 0x4800}, {2, 48, 0x6A00}, {3, 96, 0x9000}, {4, 0, 0}};
  for (const Want& w : wants) {
    EXPECT_EQ(block[w.entry].scanCode, w.scan) << w.entry;
    EXPECT_EQ(block[w.entry].shiftState, w.shift) << w.entry;
  }
  EXPECT_EQ(KbdCheckHotkey(48, kModAlt), 901u);
  EXPECT_EQ(KbdCheckHotkey(96, kModRightControl), 903u);
  EXPECT_EQ(block[10].scanCode, 0);  // Japanese hot keys are off
}

TEST(HotKeys, JapaneseHotKeysFillEntriesTenToSixteen) {
  useConfig({{"RIVorovu", {"EnableJapaneseHotkeys=On"}}});
  KbdLoadImeSettings();
  HotkeyEntry block[21] = {};
  ASSERT_EQ(RegisterHotKeys(block, sizeof block), 0);
  // Japanese 5 to 11 land in entries 10 to 16.
  struct Want {
    int entry;
    uint16_t scan, shift;
  } wants[] = {{10, 28, 0x9000}, {11, 28, 0xB200}, {12, 28, 0x9100}, {13, 23, 0x9100},
               {14, 25, 0x9000}, {15, 26, 0x9100}, {16, 29, 0x9000}, {17, 0, 0}};
  for (const Want& w : wants) {
    EXPECT_EQ(block[w.entry].scanCode, w.scan) << w.entry;
    EXPECT_EQ(block[w.entry].shiftState, w.shift) << w.entry;
  }
  EXPECT_EQ(KbdCheckHotkey(28, kModControl), 914u);
  EXPECT_EQ(KbdCheckHotkey(23, kModControl), 0u);  // Japanese 1 (910) is not registered
}

}  // namespace

namespace {

// The UTF-16 text an offset field of the block names.
std::u16string wideText(const std::vector<uint8_t>& b, uint16_t field) {
  std::u16string out;
  size_t at = le16(b, field);
  if (!at) return out;
  for (; at + 1 < b.size() && (b[at] || b[at + 1]); at += 2) out.push_back(char16_t(b[at] | (b[at + 1] << 8)));
  return out;
}

}  // namespace

TEST(UiUnicode, TextsBecomeUtf16PackedAfterTheFixedPartInFieldOrder) {
  useConfig(kConfig);
  ASSERT_EQ(UiOpen(), 0);
  std::vector<uint8_t> fixedBefore(Ui_block().begin(), Ui_block().begin() + 106);
  Ui_setHostTakesUnicodeNames(true);
  KbdSetMode(1);
  ASSERT_EQ(SwitchUiToUnicode(), 0);
  const std::vector<uint8_t>& b = Ui_block();
  EXPECT_EQ(b[kUiTextForm], 1);
  std::string version = versionText();
  std::u16string wideVersion(version.begin(), version.end());
  struct Field {
    uint16_t offset;
    std::u16string text;
  } fields[] = {{kUiDomain, u"CORP"},        {kUiUser, u"alice"},       {kUiPassword, u"s3cret"},
                {kUiWorkDirectory, u"C:\\w"}, {kUiInitialProgram, u"notepad"}, {kUiClientName, u"pad1"},
                {kUiClientSN, u"SN9"},       {kUiAppVersion, wideVersion}, {kUiLaunchReference, u"REF1"}};
  size_t expectAt = 106;
  for (const Field& f : fields) {
    EXPECT_EQ(le16(b, f.offset), expectAt) << f.offset;
    EXPECT_EQ(wideText(b, f.offset), f.text) << f.offset;
    expectAt += 2 * (f.text.size() + 1);
  }
  EXPECT_EQ(b.size(), expectAt);
  // Only the offsets and the text form change in the fixed part.
  for (size_t i = 36; i < 106; ++i) {
    bool offsetField = false;
    for (uint16_t f : {kUiDomain, kUiUser, kUiPassword, kUiWorkDirectory, kUiInitialProgram, kUiClientName,
                       kUiClientSN, kUiAppVersion, kUiLaunchReference})
      offsetField |= i == f || i == f + 1u;
    if (!offsetField && i != kUiTextForm) {
      EXPECT_EQ(b[i], fixedBefore[i]) << i;
    }
  }
  uint16_t mode = 0;
  ASSERT_EQ(KbdGetMode(&mode), 0);
  EXPECT_EQ(mode, 3);
  // A second switch finds the block converted and leaves it.
  std::vector<uint8_t> once = b;
  SwitchUiToUnicode();
  EXPECT_EQ(Ui_block(), once);
}

TEST(UiUnicode, LongCredentialsAreDroppedUnlessTheHostTakesUnicodeNamesAndYenBecomesBackslash) {
  const std::string domain(18, 'd'), user(21, 'u'), password(15, 'p');
  for (bool unicodeNames : {false, true}) {
    useConfig({{"Server",
                {"Domain=" + domain, "Username=" + user, "ClearPassword=" + password,
                 "WorkDirectory=C:\xC2\xA5w", "InitialProgram=\xC2\xA5run"}},
               {"RIVorovu", {"ClientName=x"}}});
    ASSERT_EQ(UiOpen(), 0);
    Ui_setHostTakesUnicodeNames(unicodeNames);
    ASSERT_EQ(SwitchUiToUnicode(), 0);
    const std::vector<uint8_t>& b = Ui_block();
    EXPECT_EQ(le16(b, kUiDomain) != 0, unicodeNames);
    EXPECT_EQ(le16(b, kUiUser) != 0, unicodeNames);
    EXPECT_EQ(le16(b, kUiPassword) != 0, unicodeNames);
    if (unicodeNames) {
      EXPECT_EQ(wideText(b, kUiUser), std::u16string(user.begin(), user.end()));
    }
    EXPECT_EQ(wideText(b, kUiWorkDirectory), u"C:\\w");
    EXPECT_EQ(wideText(b, kUiInitialProgram), u"\\run");
    EXPECT_EQ(le16(b, kUiWorkDirectory), 106 + (unicodeNames ? 2 * (19 + 22 + 16) : 0));
  }
}
