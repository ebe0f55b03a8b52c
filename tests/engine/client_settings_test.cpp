/*
 * Exercises loading, saving, change detection and reverting of the client settings and the
 * connection entries, using real ini files in a temporary directory. Each of the two kinds has a
 * live record that a load fills and a saved copy that the Changed calls compare it with. A
 * connection entry takes some of its values from the live settings, so the tests that check those
 * values load a settings file first. The round trips save a record, overwrite the live one and
 * load the file again, so that what matches must have come from the file.
 */
#include "engine/core/client_settings.h"

#include <gtest/gtest.h>

#include "runtime/driver/password_codec.h"
#include "support/temp_dir.h"

namespace {

class ClientSettingsTest : public testsupport::TempDirTest {
 protected:
  // A new file each time: the profile reader caches files by name.
  std::string file(const std::string& text) {
    return tmp.write("client" + std::to_string(++n_) + ".ini", text).string();
  }
  // Raised before use, so the first file is client1.ini. gtest builds a new fixture object for
  // each test, so the numbering restarts and names are unique only within one test.
  int n_ = 0;
};

// Most values here differ in form from the field they fill: a size in bytes, a host and port
// joined by a colon, a "disable" switch, and keys numbered from 1 for arrays indexed from 0.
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
  // The field holds a code, not the number in the file: DesiredColor=8 loads as 4, 4 as 3 and 16
  // as 2. Saving maps the code back.
  EXPECT_EQ(c.colourCode, 4);
  // The file gives bytes and the field holds kilobytes: 10240 / 1024 = 10.
  EXPECT_EQ(c.persistentCacheSizeKb, 10u);
  EXPECT_EQ(c.clientSN, "SN-1");
  EXPECT_EQ(c.comPortCount, 2);
  EXPECT_EQ(c.comPorts[1], "COM2:");
  EXPECT_EQ(c.tcpBrowserAddresses[0], "---------------");
  EXPECT_EQ(c.tcpBrowserAddresses[2], "-----");
  EXPECT_EQ(c.proxyType, ProxyTunnel);
  // ProxyHost is split at the colon, so "gateway1:8080" fills both the host and the port.
  EXPECT_EQ(c.proxyHost, "gateway1");
  EXPECT_EQ(c.proxyPort, 8080);
  // The file has no keys for drives 1 to 3, so these values are the loader's defaults. Drives are
  // indexed by letter from A = 0, which puts DrivePathE at index 4.
  EXPECT_EQ(c.drives[1].writeAccess, 1);
  EXPECT_EQ(c.drives[2].readAccess, 2);
  EXPECT_EQ(c.drives[2].writeAccess, 2);
  EXPECT_EQ(c.drives[3], DriveSetting{});
  EXPECT_EQ(c.drives[4].path, "/data");
  // The sense is inverted: DisableSound=True in the file switches this flag off.
  EXPECT_EQ(c.soundEnabled, 0);
  // Hotkey1 has no keys in the file and gets its default, while the Hotkey4 keys land at index 3.
  EXPECT_EQ(c.hotkeys[0], (HotkeyText{"F1", "(None)"}));
  EXPECT_EQ(c.hotkeys[3], (HotkeyText{"F5", "Control"}));
  EXPECT_EQ(c.japaneseHotkeys[6], (HotkeyText{"Key8", "Control+Command"}));
  EXPECT_EQ(EncryptionLevelIndex(c.encryptionLevel.c_str()), 4);
  // A load refreshes the saved copy as well as the live record, so nothing counts as changed right
  // after it.
  EXPECT_EQ(ClientSettingsChanged(), 0);

  // A change is seen, and reverting brings back the saved copy.
  c.clientSN = "other";
  EXPECT_EQ(ClientSettingsChanged(), 1);
  // The live value is already "other" here, so a result of 1 shows that the comparison is with the
  // saved copy.
  EXPECT_EQ(ClientSNChanged("other"), 1);
  RevertSettingsData();
  EXPECT_EQ(ClientSettings_live().clientSN, "SN-1");
  EXPECT_EQ(ClientSettingsChanged(), 0);
  // A flag compares by its truth value.
  ClientSettings_live().compress = 7;
  // The file has no key for this flag, so the loaded default must be on for 7 to count as equal.
  EXPECT_EQ(ClientSettingsChanged(), 0);
  RevertSettingsData();

  // Save into a new file and load it back: the same record.
  ClientSettings_live().comPorts[1] = "";
  // Code 3 has to appear in the file as DesiredColor=4 and come back as 3.
  ClientSettings_live().colourCode = 3;
  std::string copy = (tmp / "saved.ini").string();
  ASSERT_NE(SaveClientSettings(copy.c_str()), 0);
  // A copy, not a reference: the live record is about to be cleared and filled again.
  ClientSettings before = ClientSettings_live();
  // Loading can keep old values for keys that are absent, so without this reset a field that was
  // never saved could still seem to survive the round trip.
  ClientSettings_live() = ClientSettings{};
  ASSERT_EQ(LoadClientSettings(copy.c_str()), 1);
  ClientSettings after = ClientSettings_live();
  // Saving drops the emptied second port, so the count comes back as 1 instead of 2.
  EXPECT_EQ(after.comPortCount, 1);
  EXPECT_EQ(after.colourCode, 3);
  EXPECT_EQ(after.desiredWidth, 800);
  EXPECT_EQ(after.drives, before.drives);
  EXPECT_EQ(after.hotkeys, before.hotkeys);
  EXPECT_EQ(after.proxyHost, "gateway1");
  EXPECT_EQ(after.proxyPort, 8080);
  EXPECT_EQ(after.tcpBrowserAddresses, before.tcpBrowserAddresses);
  std::string text = testsupport::TempDir::read(copy);
  // The text is checked too, because a round trip alone would also pass if save and load shared
  // the same wrong format.
  EXPECT_NE(text.find("DesiredColor=4"), std::string::npos);
  EXPECT_NE(text.find("ProxyHost=gateway1:8080"), std::string::npos);
  EXPECT_EQ(text.find("ComPort2"), std::string::npos);
}

// The first load gives the fields known values, so that the second can show which survive a file
// without [RIVorovu]: hotkeys and ports stay, browser addresses and clientSN are emptied.
TEST_F(ClientSettingsTest, MissingRIVorovuKeepsUnsetFields) {
  std::string path = file(kFile);
  ASSERT_EQ(LoadClientSettings(path.c_str()), 1);
  // The fixed name differs from the numbered ones, so the reader's cache cannot answer with the
  // first file.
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

// Each body is loaded in turn and checked by a lambda, which captures nothing and so converts to a
// plain function pointer. Values out of range or unknown do not fail the load: a port count of 100
// is cut to 64, and an unrecognised ProxyType gives ProxyDirect.
TEST_F(ClientSettingsTest, ValueRules) {
  struct Case {
    const char* body;
    void (*check)(const ClientSettings&);
  } cases[] = {
      {"[Tenvex3.0]\nScreenPercent=50\nUseFullScreen=True\nTWIMode=False\n[RIVorovu]\nNoWindowManager=True\n",
       [](const ClientSettings& c) {
         EXPECT_EQ(c.screenPercent, 50);
         // UseFullScreen=True gave mode 1 in the test above; NoWindowManager=True makes it 2 here.
         EXPECT_EQ(c.windowMode, 2);
       }},
      {"[Tenvex3.0]\nDesiredColor=16\n[RIVorovu]\n",
       [](const ClientSettings& c) { EXPECT_EQ(c.colourCode, 2); }},
      {"[RIVorovu]\nLastComPortNum=100\n", [](const ClientSettings& c) { EXPECT_EQ(c.comPortCount, 64); }},
      {"[RIVorovu]\nLastComPortNum=65537\nComPort1=X\n",
       [](const ClientSettings& c) {
         // The number is cut to 16 bits before the limit of 64 applies: 65537 - 65536 = 1.
         // Limiting first would give 64.
         EXPECT_EQ(c.comPortCount, 1);
         EXPECT_EQ(c.comPorts[0], "X");
       }},
      {"[RIVorovu]\nRXPSOCKSProtocolVersion=5\nRXPSOCKSProxyHost=socks1\nRXPSOCKSProxyPortNumber=1081\n",
       [](const ClientSettings& c) {
         // With no ProxyType key, the SOCKS keys alone select a SOCKS proxy. The version 5 in the
         // file does not show in the type.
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
  // There is no terminating zero, so the length of 7 is passed with the bytes.
  uint8_t pw[] = {'p', 'r', 'o', 'x', 'y', 'p', 'w'};
  char stored[64];
  ASSERT_GT(EncodePasswordText(pw, sizeof pw, stored, sizeof stored), 0u);
  std::string path = file(std::string("[RIVorovu]\nProxyType=Secure\nProxyHost=gw:1\nProxyPassword=") +
                          stored + "\nRXPSOCKSrfc1929Password=plain\n");
  ASSERT_EQ(LoadClientSettings(path.c_str()), 1);
  EXPECT_EQ(ClientSettings_live().proxyPassword, "proxypw");
  EXPECT_EQ(ClientSettings_live().socksPassword, "");  // not a stored form: not taken
  ASSERT_NE(SaveClientSettings(path.c_str()), 0);
  std::string text = testsupport::TempDir::read(path);
  EXPECT_EQ(text.find("proxypw"), std::string::npos);
  // The file being overwritten held this key, so its absence shows that saving an empty password
  // also removes the old line.
  EXPECT_EQ(text.find("RXPSOCKSrfc1929Password"), std::string::npos);
}

// [ApplicationServers] lists the entries as keys with empty values, and the section of the same
// name holds each entry's data. Office overrides most settings; Second gives only an address, so
// it shows what absent keys produce.
const char* kConnections =
    "[RIVorovu]\n"
    "EncryptionLevelSession=RC5 (128 bit)\n"
    "BrowserProtocol=HTTPonTCP\n"
    "ProxyType=Secure\n"
    "ProxyHost=gateway1:8080\n"
    "[ApplicationServers]\n"
    "Office=\n"
    "Second=\n"
    "[Office]\n"
    "Address=host1\n"
    "Username=alice\n"
    "CGPAddress=*:2600\n"
    "DesiredHRES=1024\n"
    "DesiredVRES=768\n"
    "DesiredColor=4\n"
    "ClientDrive=Off\n"
    "AudioBandwidthLimit=-5\n"
    "ServerToClientPowerOf2=15\n"
    "ClientToServerPowerOf2=0\n"
    "UseDefaultEncryption=Off\n"
    "EncryptionLevelSession=MS6 (69 ylw)\n"
    "ProxyUseDefault=Off\n"
    "ProxyType=Socks\n"
    "ProxyHost=socks9:1090\n"
    "BrowserProtocol=UDP\n"
    "DisableCtrlAltDel=Off\n"
    "SSOnDetected=True\n"
    "[Second]\n"
    "Address=host2\n";

TEST_F(ClientSettingsTest, DefaultConnectionComesFromTheSettings) {
  ASSERT_EQ(LoadClientSettings(file(kConnections).c_str()), 1);
  // Set in the live record only, after the load, so the 1280 expected below proves that the
  // default entry is built from the live settings and not from the file.
  ClientSettings_live().desiredWidth = 1280;
  InitDefaultConnection();
  const ConnectionEntry& e = ConnectionEntry_live();
  EXPECT_EQ(e.name, "Connection To Orvane Server");
  EXPECT_EQ(e.width, 1280);
  EXPECT_EQ(e.sizeFromSettings, 1);
  EXPECT_EQ(e.colourFromSettings, 1);
  EXPECT_EQ(e.encryptionIndex[0], 4);
  EXPECT_EQ(e.encryptionIndex[1], 4);
  // HTTPonTCP has code 16; the Office entry's UDP has code 1.
  EXPECT_EQ(e.browserProtocolCode, 16);
  EXPECT_EQ(e.browserProtocolFromSettings, 1);
  EXPECT_EQ(e.proxyType, ProxyTunnel);
  EXPECT_EQ(e.proxyHost, "gateway1");
  EXPECT_EQ(e.proxyPort, 8080);
  EXPECT_EQ(e.reliabilityAddress, "*:2598");
  EXPECT_EQ(e.reliabilityPort, 2598);
  EXPECT_EQ(e.audio, 1);
  EXPECT_EQ(e.defaultServerList, 1);
  EXPECT_EQ(e.keyboardMode, 1);
  EXPECT_EQ(e.mouseMode, 2);
  EXPECT_EQ(e.password, "");
  // InitDefaultConnection fills the saved copy too, so a fresh entry starts out unchanged.
  EXPECT_EQ(ConnectionEntry_saved(), e);
  EXPECT_EQ(ConnectionEntryChanged(), 0);
}

TEST_F(ClientSettingsTest, LoadConnectionEntryReadsItsRules) {
  std::string path = file(kConnections);
  ASSERT_EQ(LoadClientSettings(path.c_str()), 1);
  ASSERT_EQ(LoadConnectionEntry(path.c_str(), nullptr), 1);  // the first listed one
  // A reference to the live record, so after the second load below the same name shows the entry
  // "Second".
  const ConnectionEntry& e = ConnectionEntry_live();
  EXPECT_EQ(e.name, "Office");
  EXPECT_EQ(e.address, "host1");
  EXPECT_EQ(e.reliabilityPort, 2600);
  // The entry's own size keys turn this flag off; Second has none and keeps it on.
  EXPECT_EQ(e.sizeFromSettings, 0);
  EXPECT_EQ(e.width, 1024);
  EXPECT_EQ(e.colourCode, 3);
  EXPECT_EQ(e.colourFromSettings, 0);
  EXPECT_EQ(e.drivesOff, 1);
  EXPECT_EQ(e.printerOff, 0);
  EXPECT_EQ(e.audio, 0);  // a negative limit switches audio off
  EXPECT_EQ(e.audioBandwidthLimit, 0);
  EXPECT_EQ(e.compress, 0);  // one direction without compression
  // UseDefaultEncryption=Off lets the entry's own level count: index 3, against 4 in the settings.
  EXPECT_EQ(e.encryptionIndex[0], 3);
  EXPECT_EQ(e.proxyFromSettings, 0);
  EXPECT_EQ(e.proxyType, ProxySocksVersionUnknown);
  EXPECT_EQ(e.proxyHost, "socks9");
  EXPECT_EQ(e.proxyPort, 1090);
  EXPECT_EQ(e.browserProtocolCode, 1);
  EXPECT_EQ(e.browserProtocolFromSettings, 0);
  // DisableCtrlAltDel=Off turns this on. An absent key leaves it 0, as Second shows.
  EXPECT_EQ(e.ctrlAltDel, 1);
  EXPECT_EQ(e.singleSignOn, 1);
  EXPECT_EQ(ConnectionEntryChanged(), 0);

  // A named one; absent keys give the defaults and the settings' values.
  ASSERT_EQ(LoadConnectionEntry(path.c_str(), "Second"), 1);
  EXPECT_EQ(e.name, "Second");
  EXPECT_EQ(e.sizeFromSettings, 1);
  EXPECT_EQ(e.width, 640);
  EXPECT_EQ(e.colourFromSettings, 1);
  EXPECT_EQ(e.compress, 1);
  EXPECT_EQ(e.audio, 1);
  EXPECT_EQ(e.encryptionIndex[0], 4);  // default encryption: the settings' level
  EXPECT_EQ(e.proxyFromSettings, 1);
  // The settings name a Secure proxy, yet the loaded entry holds ProxyDirect: a load only sets the
  // flag and does not copy the proxy, whereas InitDefaultConnection does.
  EXPECT_EQ(e.proxyType, ProxyDirect);
  EXPECT_EQ(e.browserProtocolCode, 16);
  EXPECT_EQ(e.browserProtocolFromSettings, 1);
  EXPECT_EQ(e.reliabilityPort, 2598);
  EXPECT_EQ(e.ctrlAltDel, 0);
}

TEST_F(ClientSettingsTest, LoadConnectionEntryFailuresLeaveTheEntry) {
  struct Case {
    const char* body;
    const char* name;
  } cases[] = {
      {"[RIVorovu]\n", nullptr},                              // no [ApplicationServers]
      {"[ApplicationServers]\n[RIVorovu]\n", nullptr},        // an empty list
      {"[ApplicationServers]\nGone=\n", nullptr},             // listed but without a section
      {"[ApplicationServers]\nOffice=\n[Office]\n", "Nope"},  // named section missing
  };
  for (const Case& c : cases) {
    InitDefaultConnection();
    // The whole record is compared afterwards, so a load that filled a few fields before failing
    // would be caught.
    ConnectionEntry before = ConnectionEntry_live();
    EXPECT_EQ(LoadConnectionEntry(file(c.body).c_str(), c.name), 0) << c.body;
    EXPECT_EQ(ConnectionEntry_live(), before) << c.body;
  }
}

TEST_F(ClientSettingsTest, SaveConnectionEntryRoundTripsAndScramblesThePassword) {
  ASSERT_EQ(LoadClientSettings(file(kConnections).c_str()), 1);
  InitDefaultConnection();
  ConnectionEntry& e = ConnectionEntry_live();
  e.address = "host7";
  e.username = "bob";
  e.domain = "corp";
  e.password = "s3cret-pw";
  e.passwordToSave = 1;
  e.initialProgram = "/bin/app";
  // The flags that defer to the settings are cleared here and below so that the entry's own values
  // are written; with this one set, the size keys are left out of the file.
  e.sizeFromSettings = 0;
  e.width = 1920;
  e.height = 1080;
  e.fullScreen = 1;
  e.colourFromSettings = 0;
  e.colourCode = 4;
  e.printerOff = 1;
  e.audioBandwidthLimit = 3;
  e.defaultEncryption = 0;
  // Index 2 is written by name, as "RC5 (40 bit)".
  e.encryptionIndex[0] = e.encryptionIndex[1] = 2;
  e.proxyFromSettings = 0;
  e.proxyType = ProxyTunnel;
  e.proxyHost = "gw2";
  e.proxyPort = 3128;
  e.browserProtocolFromSettings = 0;
  e.browserProtocolCode = 16;
  e.sslEnabled = 1;
  e.tcpBrowserAddress = "tcp1";
  e.keyboardMode = 0;
  e.ctrlAltDel = 1;
  e.singleSignOn = 1;
  EXPECT_EQ(ConnectionEntryChanged(), 1);

  std::string path = (tmp / "conn.ini").string();
  // The last argument of 0 lets the save refresh the saved copy, so the entry is unchanged
  // afterwards. The save also takes over the given name and clears passwordToSave.
  ASSERT_NE(SaveConnectionEntry(path.c_str(), "Mine", 0), 0);
  EXPECT_EQ(e.name, "Mine");
  EXPECT_EQ(e.passwordToSave, 0);
  EXPECT_EQ(ConnectionEntryChanged(), 0);
  ConnectionEntry before = e;

  std::string text = testsupport::TempDir::read(path);
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
  EXPECT_NE(text.find("Password="), std::string::npos);
  // These are substring searches over the whole file, so they prove that a line is present but not
  // which section it is in. "Mine=" is the entry's line in the server list.
  for (const char* line :
       {"Version=1", "Mine=", "DesiredColor=8", "ProxyHost=gw2:3128", "ProxyUseDefault=Off",
        "EncryptionLevelSession=RC5 (40 bit)", "BrowserProtocol=HTTPonTCP", "SSLEnable=On",
        "DoNotUseDefaultCSL=Off", "DisableCtrlAltDel=Off", "SSPIEnabled=On", "TransportDriver=TCP/IP",
        "WinStationDriver=RXP 3.0", "ClientPrinter=Off"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  // Puts defaults back into the live record, so the values checked below can only come from the
  // file.
  InitDefaultConnection();
  ASSERT_EQ(LoadConnectionEntry(path.c_str(), nullptr), 1);
  const ConnectionEntry& after = ConnectionEntry_live();
  EXPECT_EQ(after.name, "Mine");
  EXPECT_EQ(after.password, "s3cret-pw");
  // The first std::pair, written out in full, gives the list its element type; the bare braces
  // after it depend on that.
  for (auto [got, want] : {std::pair{after.address, before.address},
                           {after.username, before.username},
                           {after.domain, before.domain},
                           {after.initialProgram, before.initialProgram},
                           {after.proxyHost, before.proxyHost},
                           {after.tcpBrowserAddress, before.tcpBrowserAddress}})
    EXPECT_EQ(got, want);
  EXPECT_EQ(after.width, 1920);
  EXPECT_EQ(after.fullScreen, 1);
  EXPECT_EQ(after.colourCode, 4);
  EXPECT_EQ(after.printerOff, 1);
  EXPECT_EQ(after.audioBandwidthLimit, 3);
  EXPECT_EQ(after.encryptionIndex[0], 2);
  EXPECT_EQ(after.proxyType, ProxyTunnel);
  EXPECT_EQ(after.proxyPort, 3128);
  EXPECT_EQ(after.browserProtocolCode, 16);
  EXPECT_EQ(after.sslEnabled, 1);
  EXPECT_EQ(after.keyboardMode, 0);
  EXPECT_EQ(after.ctrlAltDel, 1);
  // Saved as SSPIEnabled=On, while the Office entry sets the same field through SSOnDetected.
  EXPECT_EQ(after.singleSignOn, 1);

  // Size from the settings drops the four size keys; keep-unsaved leaves the saved copy.
  ConnectionEntry_live().sizeFromSettings = 1;
  // A null name saves under the current one, replacing the earlier Mine section; otherwise its old
  // size keys would still be found below.
  ASSERT_NE(SaveConnectionEntry(path.c_str(), nullptr, 1), 0);
  EXPECT_EQ(ConnectionEntryChanged(), 1);
  text = testsupport::TempDir::read(path);
  for (const char* key : {"DesiredHRES", "DesiredVRES", "UseFullScreen", "TWIMode"})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
}

// Each case makes one edit to a default entry. Width, colour, proxy host and protocol code are
// ignored while their flag defers to the settings, but clearing such a flag is itself a change,
// even with the width untouched.
TEST_F(ClientSettingsTest, ConnectionEntryChangedPerField) {
  struct Case {
    const char* what;
    void (*edit)(ConnectionEntry&);
    int changed;
  } cases[] = {
      {"name", [](ConnectionEntry& e) { e.name = "Other"; }, 1},
      {"name with blanks only", [](ConnectionEntry& e) { e.name = "  " + e.name + " "; }, 0},
      {"password", [](ConnectionEntry& e) { e.password = "x"; }, 1},
      {"password to save alone", [](ConnectionEntry& e) { e.passwordToSave = 1; }, 0},
      {"width while from settings", [](ConnectionEntry& e) { e.width = 1; }, 0},
      {"width of its own", [](ConnectionEntry& e) { e.sizeFromSettings = 0; }, 1},
      {"colour code while from settings", [](ConnectionEntry& e) { e.colourCode = 4; }, 0},
      {"proxy host while from settings", [](ConnectionEntry& e) { e.proxyHost = "elsewhere"; }, 0},
      {"SOCKS host", [](ConnectionEntry& e) { e.socksHost = "s"; }, 1},
      {"protocol code while from settings", [](ConnectionEntry& e) { e.browserProtocolCode = 99; }, 0},
      {"flag by truth value", [](ConnectionEntry& e) { e.audio = 5; }, 0},
      {"flag turned off", [](ConnectionEntry& e) { e.audio = 0; }, 1},
      {"browser address blanks", [](ConnectionEntry& e) { e.tcpBrowserAddress = "  "; }, 0},
      {"browser address", [](ConnectionEntry& e) { e.httpBrowserAddress = "h"; }, 1},
      {"encryption index", [](ConnectionEntry& e) { e.encryptionIndex[1] = 0; }, 1},
      {"mouse mode", [](ConnectionEntry& e) { e.mouseMode = 0; }, 1},
      {"single sign-on", [](ConnectionEntry& e) { e.singleSignOn = 1; }, 1},
  };
  for (const Case& c : cases) {
    // Makes the live and saved records equal again, so an edit from one case cannot affect the
    // next.
    InitDefaultConnection();
    c.edit(ConnectionEntry_live());
    EXPECT_EQ(ConnectionEntryChanged(), c.changed) << c.what;
  }
  InitDefaultConnection();
  ConnectionEntry copy;
  ConnectionEntry_live().address = "a1";
  CopyConnectionEntry(&ConnectionEntry_live(), &copy);
  EXPECT_EQ(copy, ConnectionEntry_live());
  // The source comes first and the destination second. Copying the edited entry over the saved
  // record removes the difference that the new address made.
  CopyConnectionEntry(&copy, &ConnectionEntry_saved());
  EXPECT_EQ(ConnectionEntryChanged(), 0);
}

// An unknown level gives 0, the same index as "None", so a caller cannot tell the two apart.
TEST(EncryptionLevels, IndexAndName) {
  struct Case {
    const char* text;
    int index;
  } cases[] = {{"MS6 (69 ylw)", 3}, {"None", 0}, {"RC5 (128 bit - Login Only)", 5}, {"unknown", 0}};
  for (const Case& c : cases) EXPECT_EQ(EncryptionLevelIndex(c.text), c.index) << c.text;
  EXPECT_STREQ(EncryptionLevelName(1), "Basic");
  // An index without a level gives an empty string, not a null pointer.
  EXPECT_STREQ(EncryptionLevelName(7), "");
  // A writable array, because both trims edit the text in place. Blanks inside the text stay.
  char t[] = "  a b  ";
  TrimLeadingBlanks(t);
  TrimTrailingBlanks(t);
  EXPECT_STREQ(t, "a b");
}

}  // namespace
