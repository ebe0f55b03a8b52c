#include "engine/client_settings.h"

#include <gtest/gtest.h>

#include "engine/password_codec.h"
#include "support/temp_dir.h"

namespace {

class ClientSettingsTest : public testsupport::TempDirTest {
 protected:
  // A new file each time: the profile reader caches files by name.
  std::string file(const std::string& text) { return tmp.write("client" + std::to_string(++n_) + ".ini", text).string(); }
  int n_ = 0;
};

const char* kFile =
    "[Tenvex3.0]\n"
    "DesiredHRES=800\n"
    "DesiredVRES=600\n"
    "DesiredColor=8\n"
    "PersistentCacheSize=10240\n"
    "[RIVorovu]\n"
    "ClientSN=SN-1\n"
    "LastComPortNum=2\n"
    "ComPort1=COM1:\n"
    "ComPort2=COM2:\n"
    "TcpBrowserAddress=---------------\n"
    "TcpBrowserAddress3=---------------\n"
    "ProxyType=Secure\n"
    "ProxyHost=gateway1:8080\n"
    "DrivePathE=/data\n"
    "Hotkey4Shift=Control\n"
    "Hotkey4Char=F5\n"
    "DisableSound=True\n"
    "EncryptionLevelSession=RC5 (128 bit)\n";

TEST_F(ClientSettingsTest, LoadSaveAndRevertRoundTrip) {
  std::string path = file(kFile);
  ASSERT_EQ(LoadClientSettings(path.c_str()), 1);
  ClientSettings& c = ClientSettings_live();
  EXPECT_EQ(c.desiredWidth, 800);
  EXPECT_EQ(c.colourCode, 4);
  EXPECT_EQ(c.persistentCacheSizeKb, 10u);
  EXPECT_EQ(c.clientSN, "SN-1");
  EXPECT_EQ(c.comPortCount, 2);
  EXPECT_EQ(c.comPorts[1], "COM2:");
  EXPECT_EQ(c.tcpBrowserAddresses[0], "---------------");
  EXPECT_EQ(c.tcpBrowserAddresses[2], "-----");
  EXPECT_EQ(c.proxyType, ProxyTunnel);
  EXPECT_EQ(c.proxyHost, "gateway1");
  EXPECT_EQ(c.proxyPort, 8080);
  EXPECT_EQ(c.drives[1].writeAccess, 1);
  EXPECT_EQ(c.drives[2].readAccess, 2);
  EXPECT_EQ(c.drives[2].writeAccess, 2);
  EXPECT_EQ(c.drives[3], DriveSetting{});
  EXPECT_EQ(c.drives[4].path, "/data");
  EXPECT_EQ(c.soundEnabled, 0);
  EXPECT_EQ(c.hotkeys[0], (HotkeyText{"F1", "(None)"}));
  EXPECT_EQ(c.hotkeys[3], (HotkeyText{"F5", "Control"}));
  EXPECT_EQ(c.japaneseHotkeys[6], (HotkeyText{"Key8", "Control+Command"}));
  EXPECT_EQ(EncryptionLevelIndex(c.encryptionLevel.c_str()), 4);
  EXPECT_EQ(ClientSettingsChanged(), 0);

  // A change is seen, and reverting brings back the saved copy.
  c.clientSN = "other";
  EXPECT_EQ(ClientSettingsChanged(), 1);
  EXPECT_EQ(ClientSNChanged("other"), 1);
  RevertSettingsData();
  EXPECT_EQ(ClientSettings_live().clientSN, "SN-1");
  EXPECT_EQ(ClientSettingsChanged(), 0);
  // A flag compares by its truth value.
  ClientSettings_live().compress = 7;
  EXPECT_EQ(ClientSettingsChanged(), 0);
  RevertSettingsData();

  // Save into a new file and load it back: the same record.
  ClientSettings_live().comPorts[1] = "";
  ClientSettings_live().colourCode = 3;
  std::string copy = (tmp / "saved.ini").string();
  ASSERT_NE(SaveClientSettings(copy.c_str()), 0);
  ClientSettings before = ClientSettings_live();
  ClientSettings_live() = ClientSettings{};
  ASSERT_EQ(LoadClientSettings(copy.c_str()), 1);
  ClientSettings after = ClientSettings_live();
  EXPECT_EQ(after.comPortCount, 1);
  EXPECT_EQ(after.colourCode, 3);
  EXPECT_EQ(after.desiredWidth, 800);
  EXPECT_EQ(after.drives, before.drives);
  EXPECT_EQ(after.hotkeys, before.hotkeys);
  EXPECT_EQ(after.proxyHost, "gateway1");
  EXPECT_EQ(after.proxyPort, 8080);
  EXPECT_EQ(after.tcpBrowserAddresses, before.tcpBrowserAddresses);
  std::string text = testsupport::TempDir::read(copy);
  EXPECT_NE(text.find("DesiredColor=4"), std::string::npos);
  EXPECT_NE(text.find("ProxyHost=gateway1:8080"), std::string::npos);
  EXPECT_EQ(text.find("ComPort2"), std::string::npos);
}

TEST_F(ClientSettingsTest, MissingRIVorovuKeepsUnsetFields) {
  std::string path = file(kFile);
  ASSERT_EQ(LoadClientSettings(path.c_str()), 1);
  std::string bare = tmp.write("bare.ini", "[Tenvex3.0]\nScreenPercent=50\nUseFullScreen=True\n").string();
  ASSERT_EQ(LoadClientSettings(bare.c_str()), 1);
  ClientSettings& c = ClientSettings_live();
  EXPECT_EQ(c.hotkeys[3], (HotkeyText{"F5", "Control"}));  // not set: kept
  EXPECT_EQ(c.comPorts[0], "COM1:");
  EXPECT_EQ(c.tcpBrowserAddresses[0], "");  // initial: emptied
  EXPECT_EQ(c.clientSN, "");
  EXPECT_EQ(c.screenPercent, 50);
  EXPECT_EQ(c.windowMode, 1);
}

TEST_F(ClientSettingsTest, ValueRules) {
  struct Case {
    const char* body;
    void (*check)(const ClientSettings&);
  } cases[] = {
      {"[Tenvex3.0]\nScreenPercent=50\nUseFullScreen=True\nTWIMode=False\n[RIVorovu]\nNoWindowManager=True\n",
       [](const ClientSettings& c) {
         EXPECT_EQ(c.screenPercent, 50);
         EXPECT_EQ(c.windowMode, 2);
       }},
      {"[Tenvex3.0]\nDesiredColor=16\n[RIVorovu]\n", [](const ClientSettings& c) { EXPECT_EQ(c.colourCode, 2); }},
      {"[RIVorovu]\nLastComPortNum=100\n", [](const ClientSettings& c) { EXPECT_EQ(c.comPortCount, 64); }},
      {"[RIVorovu]\nLastComPortNum=65537\nComPort1=X\n", [](const ClientSettings& c) {
         EXPECT_EQ(c.comPortCount, 1);
         EXPECT_EQ(c.comPorts[0], "X");
       }},
      {"[RIVorovu]\nRXPSOCKSProtocolVersion=5\nRXPSOCKSProxyHost=socks1\nRXPSOCKSProxyPortNumber=1081\n",
       [](const ClientSettings& c) {
         EXPECT_EQ(c.proxyType, ProxySocksVersionUnknown);
         EXPECT_EQ(c.proxyHost, "socks1");
         EXPECT_EQ(c.proxyPort, 1081);
       }},
      {"[RIVorovu]\nProxyType=Bogus\n", [](const ClientSettings& c) { EXPECT_EQ(c.proxyType, ProxyDirect); }},
  };
  for (const Case& c : cases) {
    std::string path = file(c.body);
    ASSERT_EQ(LoadClientSettings(path.c_str()), 1);
    c.check(ClientSettings_live());
  }
}

TEST_F(ClientSettingsTest, ProxyPasswordsAreReadThroughTheCodecAndNeverWrittenInTheClear) {
  uint8_t pw[] = {'p', 'r', 'o', 'x', 'y', 'p', 'w'};
  char stored[64];
  ASSERT_GT(EncodePasswordText(pw, sizeof pw, stored, sizeof stored), 0u);
  std::string path = file(std::string("[RIVorovu]\nProxyType=Secure\nProxyHost=gw:1\nProxyPassword=") + stored +
                          "\nRXPSOCKSrfc1929Password=plain\n");
  ASSERT_EQ(LoadClientSettings(path.c_str()), 1);
  EXPECT_EQ(ClientSettings_live().proxyPassword, "proxypw");
  EXPECT_EQ(ClientSettings_live().socksPassword, "");  // not a stored form: not taken
  ASSERT_NE(SaveClientSettings(path.c_str()), 0);
  std::string text = testsupport::TempDir::read(path);
  EXPECT_EQ(text.find("proxypw"), std::string::npos);
  EXPECT_EQ(text.find("RXPSOCKSrfc1929Password"), std::string::npos);
}

TEST(EncryptionLevels, IndexAndName) {
  struct Case {
    const char* text;
    int index;
  } cases[] = {{"MS6 (69 ylw)", 3}, {"None", 0}, {"RC5 (128 bit - Login Only)", 5}, {"unknown", 0}};
  for (const Case& c : cases) EXPECT_EQ(EncryptionLevelIndex(c.text), c.index) << c.text;
  EXPECT_STREQ(EncryptionLevelName(1), "Basic");
  EXPECT_STREQ(EncryptionLevelName(7), "");
  char t[] = "  a b  ";
  TrimLeadingBlanks(t);
  TrimTrailingBlanks(t);
  EXPECT_STREQ(t, "a b");
}

}  // namespace
