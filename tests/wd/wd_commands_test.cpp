// The simple host commands, the reconnect cookie and the credentials
// request: byte vectors over a recording chain, and whole sessions against
// the test host on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/launch_runner.h"
#include "commands_host.h"
#include "encrypt_host.h"
#include "engine/core/engine_object.h"
#include "engine/core/keyboard.h"
#include "engine/core/message_loop.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "runtime/log/trace_buffer.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"
#include "wd/wdrxp/wd.h"
#include "wd_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each byte becomes a space and two hex digits, so 0x0A gives " 0a". That is three characters and
// the terminator, which fills the four-byte scratch buffer exactly.
std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) {
    std::snprintf(t, sizeof t, " %02x", x);
    s += t;
  }
  return s;
}


// ------------------------------------------------------ over a recording chain

class WdCommands : public wdtest::WdFixture {};

// Feeds cookie bodies straight to RxpCookie, where the first byte picks the action: 1 stores what
// follows, 2 asks for the stored cookie back. Later steps rely on what earlier ones left stored,
// so their order matters.
TEST_F(WdCommands, CookieRepliesAndRefusals) {
  auto cookie = [&](const Bytes& body) { RxpCookie(wd, body.data(), uint16_t(body.size())); };
  // The recorded packets are cleared before the query, so sent() yields this one reply and nothing
  // from earlier steps.
  auto reply = [&] {
    wdtest::gChain.packets.clear();
    cookie({2});
    return sent();
  };
  // The two bytes after 0x41 are a little-endian length that counts the 0x01 byte as well as the
  // cookie. It is 1 with nothing stored and 6 for the five bytes below.
  EXPECT_EQ(reply(), (Bytes{0x41, 0x01, 0x00, 0x01}));
  cookie({1, 'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(reply(), (Bytes{0x41, 0x06, 0x00, 0x01, 'a', 'b', 'c', 'd', 'e'}));
  // Longer than the reply can carry: refused, the stored one stays.
  Bytes tooLong(1 + 2042, 0x77);
  tooLong[0] = 1;
  cookie(tooLong);
  EXPECT_EQ(Wd_info()->cookie, (Bytes{'a', 'b', 'c', 'd', 'e'}));
  // The largest cookie that is accepted. Together with the refusal of 2042 bytes above it pins the
  // limit from both sides.
  Bytes longest(1 + 2041, 0x66);
  longest[0] = 1;
  cookie(longest);
  EXPECT_EQ(Wd_info()->cookie.size(), 2041u);
  // One command byte, then two length bytes and the 0x01, then the cookie: 2045 bytes in all.
  EXPECT_EQ(reply().size(), 1u + 3u + 2041u);
  cookie({7, 1, 2});  // unknown sub-command
  EXPECT_EQ(Wd_info()->cookie.size(), 2041u);
  cookie({1});  // empty data clears
  EXPECT_EQ(reply(), (Bytes{0x41, 0x01, 0x00, 0x01}));
  // The capability block: version 1, at most 128.
  uint8_t block[8];
  ConstructCookieCapability(block);
  EXPECT_EQ(Bytes(block, block + 8), (Bytes{8, 0, 10, 0, 1, 0, 128, 0}));
}

// With output refused, replies wait in one slot for each kind: a cookie reply and a credentials
// reply. The poll tries again, keeps them while there is still no room, and empties both slots
// once they have gone out.
TEST_F(WdCommands, RepliesWithoutRoomAreQueuedAndSentByThePoll) {
  wd->flags |= WDF_FOCUS | WDF_CONNECTED;
  wdtest::gChain.refuseOutput = 1;
  const uint8_t query[1] = {2}, creds1[1] = {1}, creds2[1] = {2};
  RxpCookie(wd, query, 1);
  RxpSendCreds(wd, creds1, 1);
  RxpSendCreds(wd, creds1, 1);  // replaces the first
  RxpSendCreds(wd, creds2, 1);  // no such request: nothing
  EXPECT_TRUE(sent().empty());
  // The queued form leaves out the command byte 0x41, which appears only in the bytes finally
  // sent.
  EXPECT_EQ(Wd_info()->queuedCookie, (Bytes{0x01, 0x00, 0x01}));
  // No strings configured: the 12-byte header alone.
  Bytes creds = {14, 0, 2, 0};
  creds.resize(4 + 12, 0);
  EXPECT_EQ(Wd_info()->queuedCredentials, creds);
  EXPECT_EQ(EmulPoll(wd, 10), CLIENT_STATUS_NO_DATA);  // still no room: kept
  EXPECT_FALSE(Wd_info()->queuedCredentials.empty());
  wdtest::gChain.refuseOutput = 0;
  EmulPoll(wd, 20);
  SendSomeData(wd);
  // The cookie reply goes first, then 0x44 and the credentials. There is one credentials block
  // although two valid requests were made, because the second took the place of the first.
  Bytes want = {0x41, 0x01, 0x00, 0x01, 0x44};
  want.insert(want.end(), creds.begin(), creds.end());
  EXPECT_EQ(sent(), want);
  EXPECT_TRUE(Wd_info()->queuedCookie.empty());
  EXPECT_TRUE(Wd_info()->queuedCredentials.empty());
}

// The first 8 bytes of a body are the key, compared as raw bytes and not as a C string. The last
// two cases differ only behind a zero byte, so a string comparison would merge them into one
// entry.
TEST_F(WdCommands, ClientDataIsFiledUnderItsWholeToken) {
  struct Case {
    const char* what;
    Bytes body;
    bool stored;
  } cases[] = {
      {"shorter than the token: refused", {'T', 'O', 'K'}, false},
      {"7 bytes: refused", {'T', 'O', 'K', 'E', 'N', '_', '1'}, false},
      {"the token alone", {'T', 'O', 'K', 'E', 'N', '_', '1', '2'}, true},
      {"same token, new data", {'T', 'O', 'K', 'E', 'N', '_', '1', '2', 9, 9}, true},
      {"a token with a zero inside", {'T', 'O', 'K', 0, 'N', '_', '1', '2', 5}, true},
      {"the same up to the zero", {'T', 'O', 'K', 0, 'X', 'X', 'X', 'X', 6}, true},
  };
  size_t entries = 0;
  for (const auto& c : cases) {
    RxpClientData(wd, c.body.data(), uint16_t(c.body.size()));
    // Data for a token already on file replaces the old data and adds no entry. The expected count
    // therefore runs 0, 0, 1, 1, 2, 3 over the six cases.
    if (c.stored && c.what != std::string("same token, new data")) ++entries;
    EXPECT_EQ(Wd_info()->clientData.size(), entries) << c.what;
  }
  // Query class 35 reads the token from the first 8 bytes of the buffer and puts the data behind
  // it. The returned length includes the token, so two data bytes give 10 and the result is taken
  // from offset 8 up to 10.
  auto lookup = [&](const Bytes& token) {
    uint8_t buf[16] = {};
    std::memcpy(buf, token.data(), 8);
    WdInformation info{35, buf, sizeof buf, 0};
    uint16_t size = kWdInfoBlockLength;
    // 0xEE occurs in none of the stored data, so a failed query cannot be mistaken for a found
    // entry.
    if (WdQueryInformation(wd, &info, &size) != 0) return Bytes{0xEE};
    return Bytes(buf + 8, buf + info.returnedLength);
  };
  EXPECT_EQ(lookup({'T', 'O', 'K', 'E', 'N', '_', '1', '2'}), (Bytes{9, 9}));
  EXPECT_EQ(lookup({'T', 'O', 'K', 0, 'N', '_', '1', '2'}), (Bytes{5}));
  EXPECT_EQ(lookup({'T', 'O', 'K', 0, 'X', 'X', 'X', 'X'}), (Bytes{6}));
  EXPECT_EQ(Wd_info()->clientData.front().data, (Bytes{6}));  // newest first
}

TEST_F(WdCommands, StopOkBeepCallbackAndVirtualFlush) {
  wd->flags |= WDF_CONNECTED;
  // STOP_OK without a STOP_REQUEST outstanding changes nothing.
  RxpStopOk(wd, nullptr, 0);
  EXPECT_EQ(EmulPoll(wd, 100), CLIENT_STATUS_NO_DATA);
  // Focus lost: STOP_REQUEST goes out and the 8 s wait starts; STOP_OK ends it at the next poll.
  WdInformation kill{5, nullptr, 0, 0};
  uint16_t size = kWdInfoBlockLength;
  WdSetInformation(wd, &kill, &size);
  // The poll at 200 starts the wait, so its 8 seconds would run out at 8200. The poll at 9000
  // further down lies beyond that and finds nothing to report, which shows that the
  // acknowledgement really ended the wait.
  EXPECT_EQ(EmulPoll(wd, 200), 0);
  EXPECT_NE(wd->stopDeadline, 0u);
  RxpStopOk(wd, nullptr, 0);
  EXPECT_EQ(EmulPoll(wd, 300), kWdStopAcknowledged);
  EXPECT_EQ(EmulPoll(wd, 9000), CLIENT_STATUS_NO_DATA);
  // Two little-endian words: 0x01B8 is 440 and 0x0064 is 100, the same pair the session test
  // passes to BeepCommand.
  const uint8_t beep[4] = {0xB8, 0x01, 0x64, 0x00};
  RxpBeep(wd, beep, 4);
  EXPECT_EQ(EmulPoll(wd, 400), kWdBeep);
  RxpSetGraphics(wd, nullptr, 0);
  // Starts as 0xFF so that a query which succeeds without writing anything fails the check for 0.
  uint8_t word[4] = {0xFF};
  WdInformation fs{51, word, 4, 0};
  ASSERT_EQ(WdQueryInformation(wd, &fs, &size), 0);
  EXPECT_EQ(word[0], 0);
  // VIRTUAL_FLUSH reaches the channel's driver as its set class 7 with {channel, mask}.
  static Bytes flushed;
  flushed.clear();
  static DllProc procs[8] = {wdtest::none, wdtest::none, wdtest::none, wdtest::none, wdtest::none, wdtest::none,
                             wdtest::none, [](void*, void* a, void*) -> int32_t {
                               auto* i = static_cast<VdInformation*>(a);
                               if (i->VdInformationClass == 7) {
                                 auto* b = static_cast<uint8_t*>(i->buffer);
                                 flushed.assign(b, b + i->length);
                               }
                               return 0;
                             }};
  static DllLink driver{};
  driver.ProcCount = 8;
  driver.pProcedures = procs;
  static DllLink* links[32] = {};
  // The index in the table is the channel number, so this driver serves channel 3 and the entry
  // for channel 4 stays null.
  links[3] = &driver;
  WdInformation table{9, links, sizeof links, 0};
  WdSetInformation(wd, &table, &size);
  const uint8_t flush[2] = {3, 0x81};
  RxpVirtualFlush(wd, flush, 2);
  EXPECT_EQ(flushed, (Bytes{3, 0x81}));
  const uint8_t nobody[2] = {4, 1};
  RxpVirtualFlush(wd, nobody, 2);  // no driver: traced, nothing else
  // Takes the channel table away again, so the callback step below runs without the test's driver.
  WdInformation untable{9, nullptr, 0, 0};
  WdSetInformation(wd, &untable, &size);
  // CALLBACK tells the chain and drops the connected state.
  wdtest::gChain.sets.clear();
  RxpCallback(wd, nullptr, 0);
  EXPECT_EQ(wdtest::gChain.sets, (std::vector<uint32_t>{11}));
  EXPECT_FALSE(wd->flags & WDF_CONNECTED);
}

// A host's LED change counts only after the client has reported its own LED state since it last
// gained focus. The test sends the same request before and after that report, then once more as a
// character terminal.
TEST_F(WdCommands, ChangeLedActsOnlyAfterTheClientsSetLed) {
  wd->flags |= WDF_CONNECTED;
  WdInformation focus{6, nullptr, 0, 0};
  uint16_t size = kWdInfoBlockLength;
  WdSetInformation(wd, &focus, &size);
  // Puts the local LEDs into a known state, so that a set Num Lock bit can only come from the
  // host's request.
  KbdSetLeds(0);
  const uint8_t on[1] = {0x60};
  RxpChangeLed(wd, on, 1);  // SET_LED not sent since the focus change: ignored
  uint8_t leds = 0;
  KbdGetLeds(&leds);
  EXPECT_EQ(leds & 0x20, 0);
  wdtest::gChain.packets.clear();
  // RxpSetLed only adds its bytes to a packet, so the caller reserves room first and writes the
  // packet out afterwards. The two reserved bytes are 0x37 and the LED bits.
  ASSERT_EQ(OutBufReserve(wd, 2), 0);
  ASSERT_EQ(RxpSetLed(wd), 0);
  ASSERT_EQ(OutBufWrite(wd), 0);
  // RxpSetLed is called directly here, so the test sets the mark that the report has been sent by
  // itself. Without it the next change would be ignored like the first.
  wd->emul->state |= EMS_LED_SENT;
  EXPECT_EQ(sent(), (Bytes{0x37, uint8_t(Wd_info()->shiftState & 0x70)}));
  RxpChangeLed(wd, on, 1);
  leds = 0;
  KbdGetLeds(&leds);
  EXPECT_EQ(leds & 0x20, 0x20);  // Num Lock on; Caps Lock follows the local keyboard
  // The driver's shift state takes both requested bits, 0x20 and 0x40, while the check on the
  // keyboard above covers the 0x20 bit alone.
  EXPECT_EQ(Wd_info()->shiftState & 0x70, 0x60);
  // A character terminal never changes the LEDs.
  wd->flags |= WDF_TTY;
  const uint8_t off[1] = {0x00};
  RxpChangeLed(wd, off, 1);
  EXPECT_EQ(Wd_info()->shiftState & 0x70, 0x60);
}

// ---------------------------------------------------------------- sessions

std::string launchFile(uint16_t port, const std::string& extra = "") {
  return "[ApplicationServers]\r\nDesktop=\r\n\r\n[Desktop]\r\nAddress=127.0.0.1:" + std::to_string(port) +
         "\r\nTransportDriver=TCP/IP\r\nWinStationDriver=RXP 3.0\r\n" + extra +
         "\r\n[RIVorovu]\r\nDesiredHRES=800\r\nDesiredVRES=600\r\n";
}

// A channel driver of the test, opened by name on the engine's thread once
// the host's INIT_CONNECT arrives; it answers every packet with the bytes
// reversed through the output procedures the driver handed back.
struct EchoChannel {
  VdWriteHook hook{};
  // Stays -1 until the channel is opened. It is atomic because the engine's thread sets it while
  // the host's thread reads it.
  std::atomic<int16_t> number{-1};
  // Has no lock of its own: the engine's side fills it during the session, and the test looks at
  // it only after runSession has returned.
  std::vector<Bytes> received;
};
EchoChannel gEcho;

int32_t echoProc(void* user, void*, const uint8_t* data, uint16_t length) {
  auto* c = static_cast<EchoChannel*>(user);
  c->received.emplace_back(data, data + length);
  Bytes reply(data, data + length);
  std::reverse(reply.begin(), reply.end());
  VdWriteHook& h = c->hook;
  // Room for the data and 4 more bytes for the channel header must be reserved before anything is
  // appended, so a 300-byte packet asks for 304. If there is no room, the packet has already been
  // recorded but gets no answer.
  if (h.pOutBufReserve(h.pWdData, uint16_t(length + 4)) != 0) return 0;
  h.pAppendVdHeader(h.pWdData, uint16_t(c->number), length);
  h.pOutBufAppend(h.pWdData, reply.data(), length);
  return h.pOutBufWrite(h.pWdData);
}

// Call this before runSession, since the observer has to be in place when the host's INIT_CONNECT
// arrives. The echo state is global and is reset here so that nothing carries over from an earlier
// session.
void openEchoChannelAtInitConnect() {
  gEcho.hook = VdWriteHook{};
  gEcho.number = -1;
  gEcho.received.clear();
  Wd_setCommandObserver([](uint8_t command, const uint8_t*, uint16_t) {
    // Only INIT_CONNECT, command 0x02, opens the channel, and a number already assigned keeps a
    // second one from opening it again.
    if (command != 0x02 || gEcho.number >= 0) return;
    WdData* wd = Wd_instance();
    WdChannelQuery q{"ECHOCH", -1};
    // Class 33 looks a channel up by name and fills in its number. If that fails, the number stays
    // -1 and the host script reports that the channel was not opened.
    WdInformation info{33, &q, sizeof q, 0};
    uint16_t size = kWdInfoBlockLength;
    if (WdQueryInformation(wd, &info, &size) != 0) return;
    gEcho.number = q.number;
    gEcho.hook.Type = uint16_t(q.number);
    gEcho.hook.pVdData = &gEcho;
    gEcho.hook.pProc = &echoProc;
    // The hook goes both ways: the test supplies the channel number, its procedure and the user
    // pointer, and the driver fills in the output procedures that echoProc calls later.
    WdInformation set{10, &gEcho.hook, sizeof gEcho.hook, 0};
    WdSetInformation(wd, &set, &size);
  });
}

// The result of one session seen from both ends. The host's thread writes only the first two
// fields, and they may be read once that thread has been joined.
struct Outcome {
  bool served = false;
  std::string hostError;
  std::string log;
  LaunchRunResult run;
};

// Runs one session: `script` plays the host after the handshake; false
// (with a reason) fails the session.
Outcome runSession(const std::function<bool(testhost::TestHost&, std::string*)>& script, const std::string& extra = "",
                   const std::vector<std::pair<uint16_t, Bytes>>& hostCaps = {}) {
  Outcome out;
  testhost::TestHost host;
  // The host listens before either side starts, so the port is already known when the launch text
  // is built and the client has something to connect to.
  EXPECT_TRUE(host.listen()) << host.error();
  testhost::HostOptions options;
  testhost::UseEncryption(options, testhost::kLevelBasic);
  // The host needs a thread of its own because the client's run occupies the calling thread until
  // the session ends.
  std::thread peer([&] {
    std::string why;
    std::vector<testhost::Step> steps = testhost::HandshakeSteps(options);
    for (const auto& [id, data] : hostCaps) testhost::AddHostCapability(steps, id, data);
    // The stages run strictly in this order and the first failure skips the rest, including the
    // script and the termination. A script may return false without a reason, in which case the
    // host's own error is reported instead.
    bool ok = host.accept(options) && host.runSteps(steps, options) &&
              testhost::StartHostEncryption(host, options, &why) && script(host, &why) && host.terminate();
    if (!ok) out.hostError = why.empty() ? host.error() : why;
    out.served = ok;
  });
  LaunchRunOptions run;
  run.sessionTimeoutMs = 20000;
  out.run = RunLaunchText(launchFile(host.port(), extra), nullptr, run);
  peer.join();
  // The observer is global, so it is removed once the session is over. Otherwise it would also see
  // the commands of the next session.
  Wd_setCommandObserver(nullptr);
  for (const auto& l : host.log()) out.log += l + "\n";
  for (const auto& l : out.run.steps) out.log += "client: " + l + "\n";
  return out;
}

class CommandSession : public testsupport::TempDirTest {};

TEST_F(CommandSession, HostVirtualWritesReachAChannelAndItsAnswerComesBack) {
  openEchoChannelAtInitConnect();
  Outcome o = runSession([](testhost::TestHost& host, std::string* why) {
    // An unopened channel has number -1, which becomes 255 in eight bits, so the range check
    // catches that case too.
    uint8_t ch = uint8_t(gEcho.number.load());
    if (ch >= 32) {
      *why = "the echo channel was not opened";
      return false;
    }
    for (size_t n : {1u, 40u, 300u}) {
      Bytes data(n);
      // The bytes rise in steps of 3 and wrap at 256, so an echo that came back unreversed would
      // differ for the 40 and 300 byte packets. The single byte reads the same both ways and
      // checks only the smallest size.
      for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 3 + 1);
      testhost::ClientCommand reply;
      if (!host.sendVirtualWrite(ch, data) || !host.waitForVirtualWrite(ch, &reply)) return false;
      Bytes reversed(data.rbegin(), data.rend());
      if (reply.channelData() != reversed) {
        *why = "echo of " + std::to_string(n) + " bytes differs";
        return false;
      }
    }
    // Channels above 31 and channels without a procedure are dropped quietly.
    return host.sendVirtualWrite(40, {1}) && host.sendVirtualWrite(30, {2});
  });
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
  EXPECT_GE(gEcho.number, 12);
  // Three packets were sent to the echo channel. The two stray writes to channels 40 and 30 must
  // not show up here.
  EXPECT_EQ(gEcho.received.size(), 3u);
}

TEST_F(CommandSession, CookieRepliesMatchTheFormat) {
  Outcome o = runSession([](testhost::TestHost& host, std::string* why) {
    testhost::ClientCommand c;
    // Nothing stored: 0x41 0x01 0x00 0x01.
    if (!host.sendCommand(testhost::CookieQueryCommand()) || !testhost::WaitForCommand(host, 0x41, &c)) return false;
    // The parsed parameters no longer include the length bytes, so an empty cookie leaves just the
    // 0x01.
    if (c.params != Bytes{0x01}) {
      *why = "empty cookie reply wrong";
      return false;
    }
    // Five bytes stored, then asked back: 0x41 0x06 0x00 0x01 and the bytes.
    Bytes cookie = {0xC0, 0x01, 0x00, 0xC0, 0xDE};
    if (!host.sendCommand(testhost::CookieDataCommand(cookie)) || !host.sendCommand(testhost::CookieQueryCommand()) ||
        !testhost::WaitForCommand(host, 0x41, &c))
      return false;
    Bytes back;
    if (!testhost::ParseCookieReply(c, &back, why)) return false;
    if (back != cookie) {
      *why = "cookie handed back differs";
      return false;
    }
    return true;
  });
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
}

const char* kCredentials = "Username=ab\r\nClearPassword=cd\r\n";

TEST_F(CommandSession, CredentialsIn8BitForm) {
  Outcome o = runSession(
      [](testhost::TestHost& host, std::string* why) {
        testhost::ClientCommand c;
        if (!host.sendCommand(testhost::CredentialsRequestCommand(1)) || !testhost::WaitForCommand(host, 0x44, &c))
          return false;
        // 0x44, 0x14 0x00, 0x02, 0x00, offsets {12, 0, 15} as low, 0, high, 0, "ab\0cd\0".
        Bytes want = {0x02, 0x00, 12, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 0};
        if (c.params != want) {
          *why = "8-bit credentials block differs:" + hex(c.params);
          return false;
        }
        // Type 2 is no request the client answers; the next command proves it.
        if (!host.sendCommand(testhost::CredentialsRequestCommand(2)) ||
            !host.sendCommand(testhost::CookieQueryCommand()) || !testhost::WaitForCommand(host, 0x41, &c))
          return false;
        // A wrongly sent 0x44 would have come before the cookie reply and been passed over by the
        // wait for 0x41, so it is looked for among the skipped commands.
        for (const auto& s : host.skipped())
          if (s.command == 0x44) {
            *why = "a type 2 request was answered";
            return false;
          }
        return true;
      },
      kCredentials);
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
}

TEST_F(CommandSession, CredentialsNeverReachTheTrace) {
  // The trace buffer is started before the session, so the handshake and both credentials requests
  // run while it is recording.
  AeTraceBufferSettings settings;
  settings.bufferSize = 64 * 1000 * 1000;
  ASSERT_TRUE(Ae_Trace_StartBuffer(settings));
  Outcome o = runSession(
      [](testhost::TestHost& host, std::string* why) {
        testhost::ClientCommand c;
        testhost::CredentialsReply r;
        // Both request types are used, so both ways of building the block run under the trace.
        // Unlike the UTF-16 test, this session announces no capability 9, and both replies are
        // parsed in the 8-bit form.
        for (uint8_t type : {1, 3})
          if (!host.sendCommand(testhost::CredentialsRequestCommand(type)) ||
              !testhost::WaitForCommand(host, 0x44, &c) || !testhost::ParseCredentialsReply(c, false, &r, why))
            return false;
        if (r.password != "S3cr3tPw" || r.ticket != "T1ck3tValue") {
          *why = "credentials differ";
          return false;
        }
        return true;
      },
      "Username=Us3rNam3\r\nClearPassword=S3cr3tPw\r\nLogonTicketType=KT\r\nLogonTicket=T1ck3tValue\r\n");
  std::string all;
  // The callback receives a count of 16-byte units, not of bytes, hence the factor. The segment is
  // collected before the buffer is stopped.
  Ae_Trace_FlushCurrentSegment([&](const uint8_t* units, uint32_t count, uint32_t) {
    all.append(reinterpret_cast<const char*>(units), size_t(count) * 16);
  });
  Ae_Trace_StopBuffer();
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
  // Proves first that the request was traced at all. With an empty trace the search for the
  // secrets below would pass without meaning anything.
  ASSERT_NE(all.find("RxpWdCredentials: host requests the credentials"), std::string::npos) << "nothing traced";
  for (const char* secret : {"S3cr3tPw", "Us3rNam3", "T1ck3tValue"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " reached the trace";
}

TEST_F(CommandSession, CredentialsInUtf16FormWithALogonTicket) {
  Outcome o = runSession(
      [](testhost::TestHost& host, std::string* why) {
        testhost::ClientCommand c;
        if (!host.sendCommand(testhost::CredentialsRequestCommand(3)) || !testhost::WaitForCommand(host, 0x44, &c))
          return false;
        testhost::CredentialsReply r;
        if (!testhost::ParseCredentialsReply(c, true, &r, why)) return false;
        // Header of 16, then domain, user, password in UTF-16, ticket type and ticket in 8 bits.
        Bytes want = {0x04, 0x00, 22, 0, 0, 0, 16, 0, 0, 0, 28, 0, 0, 0, 34, 0, 36, 0,
                      'D', 0, 'O', 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 'c', 0, 'd', 0, 0, 0,
                      'K', 0, 'T', 'K', 'N', 0};
        if (c.params != want || r.user != "ab" || r.domain != "DO" || r.password != "cd" || r.ticketType != "K" ||
            r.ticket != "TKN") {
          *why = "UTF-16 credentials block differs:" + hex(c.params);
          return false;
        }
        return true;
      },
      std::string(kCredentials) + "Domain=DO\r\nLogonTicketType=K\r\nLogonTicket=TKN\r\n", {{9, {}}});
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
}

// What the engine's thread saw of the driver while the host's commands ran.
struct Observed {
  // The value -1 means that the observer has not recorded anything yet. It can be told apart from
  // 0, which is a valid state with all LEDs off.
  std::atomic<int> ledsAtFocus{-1};
  std::atomic<int> ledsAfterChange{-1};
  std::atomic<int> fullScreen{-1};
  Bytes clientData;
  std::atomic<bool> clientDataRead{false};
};
Observed gSeen;

void watchSimpleCommands() {
  gSeen.ledsAtFocus = gSeen.ledsAfterChange = gSeen.fullScreen = -1;
  gSeen.clientDataRead = false;
  Wd_setCommandObserver([](uint8_t command, const uint8_t*, uint16_t) {
    WdData* wd = Wd_instance();
    uint16_t size = kWdInfoBlockLength;
    // Command 0x33 is used as the moment to gain focus, so that the key press after it makes the
    // client send the SET_LED the host waits for.
    if (command == 0x33) {
      // The session gains focus and the user presses a key.
      WdInformation focus{6, nullptr, 0, 0};
      WdSetInformation(wd, &focus, &size);
      uint8_t leds = 0;
      KbdGetLeds(&leds);
      // Recorded before the key press is handed over, so the value is in place by the time the
      // resulting SET_LED reaches the host's thread, which compares against it.
      gSeen.ledsAtFocus = leds & 0x70;
      const uint8_t press[3] = {0x00, 'a', 0};
      WdKeyRecord key{1, press, 1};
      WdInformation info{37, &key, kWdInfoBlockLength, 0};
      WdSetInformation(wd, &info, &size);
    } else if (command == 0x38) {
      uint8_t leds = 0;
      KbdGetLeds(&leds);
      gSeen.ledsAfterChange = leds & 0x20;
      uint8_t word[4] = {};
      WdInformation fs{51, word, 4, 0};
      WdQueryInformation(wd, &fs, &size);
      gSeen.fullScreen = word[0];
      // The token contains a zero after "SESS" and must still be matched over all 8 bytes. The
      // data comes back behind it, so {4, 5} gives a returned length of 10.
      uint8_t buf[32] = {'S', 'E', 'S', 'S', 0, 'I', 'D', 0};
      WdInformation q{35, buf, sizeof buf, 0};
      if (WdQueryInformation(wd, &q, &size) == 0) gSeen.clientData.assign(buf + 8, buf + q.returnedLength);
      // Set last, and also when the query fails. The test can thus tell an observer that never got
      // here from one that found no data.
      gSeen.clientDataRead = true;
    }
  });
}

TEST_F(CommandSession, SimpleCommandsAndTheClientsSetLed) {
  watchSimpleCommands();
  Outcome o = runSession([](testhost::TestHost& host, std::string* why) {
    testhost::ClientCommand c;
    // REDISPLAY shows that the client counts itself connected; only then do keys reach the host.
    if (!testhost::WaitForCommand(host, 0x09, &c)) return false;
    if (!host.sendCommand(testhost::SetGraphicsCommand()) || !testhost::WaitForCommand(host, 0x37, &c)) return false;
    // SET_LED: 0x37 and the device's lock-key LED bits.
    if (c.params != Bytes{uint8_t(gSeen.ledsAtFocus.load())}) {
      *why = "SET_LED differs:" + hex(c.params);
      return false;
    }
    uint8_t token[8] = {'S', 'E', 'S', 'S', 0, 'I', 'D', 0};
    Bytes shortOne = {0x3B, 4, 0, 'A', 'B', 'C', 'D'};  // shorter than its token: refused
    // The order matters: the second client data replaces the first, and the refused short one
    // comes after both, so it must leave {4, 5} untouched. The cookie query stands last because,
    // of these commands, it is the one whose reply the host waits for.
    for (const Bytes& b : {testhost::BeepCommand(440, 100), testhost::StopOkCommand(), testhost::ChangeLedCommand(0x60),
                           testhost::SetClientDataCommand(token, {1, 2, 3}), testhost::SetClientDataCommand(token, {4, 5}),
                           shortOne, testhost::VirtualFlushCommand(3, 1), testhost::CookieQueryCommand()})
      if (!host.sendCommand(b)) return false;
    // The cookie reply shows that everything before it was taken.
    return testhost::WaitForCommand(host, 0x41, &c);
  });
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
  EXPECT_GE(gSeen.ledsAtFocus, 0);
  EXPECT_EQ(gSeen.ledsAfterChange, 0x20);  // CHANGE_LED 0x60 turned Num Lock on
  EXPECT_EQ(gSeen.fullScreen, 0);          // SET_GRAPHICS
  ASSERT_TRUE(gSeen.clientDataRead);
  EXPECT_EQ(gSeen.clientData, (Bytes{4, 5}));  // the second SET_CLIENT_DATA replaced the first
}

}  // namespace

namespace {

// Reconnect information on the road: the winstation driver keeps what the
// session was reached through and the host's cookie; the engine's request
// layer reads it back and writes a new one, which the host then gets.
class MainRoadRequests : public testsupport::TempDirTest {};

TEST_F(MainRoadRequests, ReconnectInfoWrittenByTheDriverIsReadBackThroughTheRequestLayer) {
  struct Seen {
    // The results start at -1, so a call that was never reached cannot pass for a success, which
    // is 0.
    int32_t getRc = -1, setRc = -1, nullRc = -1;
    uint32_t valid = 0;
    std::string host;
    uint16_t port = 0;
    Bytes cookie;
  } seen;
  uint16_t hostPort = 0;
  const Bytes cookie = {0xC0, 0x01, 0x00, 0xC0, 0xDE};
  const Bytes next = {9, 8, 7};
  Outcome o = runSession([&](testhost::TestHost& host, std::string* why) {
    hostPort = host.port();
    testhost::ClientCommand c;
    // The cookie is stored once the client has answered the query after it.
    if (!host.sendCommand(testhost::CookieDataCommand(cookie)) || !host.sendCommand(testhost::CookieQueryCommand()) ||
        !testhost::WaitForCommand(host, 0x41, &c))
      return false;
    // The request layer is called on the engine's thread, and sync returns only when the block has
    // finished. That is why the block may use the script's locals by reference and the script may
    // rely on the new cookie afterwards.
    GetEngineMessage_dispatch_queue().sync([&] {
      WdReconnectInfo* r = nullptr;
      seen.getRc = wdGetReconnectInfo(&r);
      if (r) {
        seen.valid = r->valid;
        // The length is bounded by the field, so a host name that fills it without a terminator is
        // not read past its end.
        seen.host.assign(r->hostName, strnlen(r->hostName, sizeof r->hostName));
        seen.port = r->port;
        seen.cookie.assign(WdReconnectCookie(r), WdReconnectCookie(r) + r->cookieLength);
        // Everything but the cookie is copied from the record just read, so the write changes only
        // the cookie and the session's address data stay as they were.
        EngReconnectInfo set{};
        set.valid = 1;
        std::memcpy(set.hostName, r->hostName, sizeof r->hostName);
        set.serverAddress = r->serverAddress;
        std::memcpy(set.clientName, r->clientName, sizeof r->clientName);
        std::memcpy(set.intermediateAddress, r->intermediateAddress, sizeof r->intermediateAddress);
        set.port = r->port;
        set.cookieLength = uint16_t(next.size());
        set.cookie = next.data();
        seen.setRc = wdSetReconnectInfo(&set);
        // The record from wdGetReconnectInfo belongs to the caller and is released with free. This
        // has to wait until after the set call, whose argument was filled from it.
        std::free(r);
      }
      // The null call comes after the good one, so the check that the host gets the new cookie
      // also shows that a refused call leaves it in place.
      seen.nullRc = wdSetReconnectInfo(nullptr);
    });
    Bytes back;
    if (!host.sendCommand(testhost::CookieQueryCommand()) || !testhost::WaitForCommand(host, 0x41, &c) ||
        !testhost::ParseCookieReply(c, &back, why))
      return false;
    if (back != next) {
      *why = "the cookie set through the request layer did not reach the host";
      return false;
    }
    return true;
  });
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
  EXPECT_EQ(seen.getRc, 0);
  EXPECT_EQ(seen.valid, 1u);
  EXPECT_EQ(seen.host, "127.0.0.1");
  EXPECT_EQ(seen.port, hostPort);
  EXPECT_EQ(seen.cookie, cookie);
  EXPECT_EQ(seen.setRc, 0);
  EXPECT_EQ(seen.nullRc, CLIENT_ERROR_BAD_PARAMETER);
  // Outside a session no driver answers.
  WdReconnectInfo* r = reinterpret_cast<WdReconnectInfo*>(1);
  EXPECT_EQ(wdGetReconnectInfo(&r), CLIENT_ERROR_WD_NOT_LOADED);
  EXPECT_EQ(r, nullptr);
}

// The engine's classes 40 over the same record: the query fills the caller's
// buffers and asks for more cookie space when it lacks it; the set writes it.
TEST_F(MainRoadRequests, EngineClass40ReadsAndWritesTheReconnectRecord) {
  struct Seen {
    int32_t shortRc = -1, queryRc = -1, setRc = -1, nullQuery = -1, nullSet = -1;
    uint16_t needed = 0;
    EngReconnectAnswer answer{};
    Bytes cookie;
    uint8_t address[kWdReconnectAddressSize] = {};
  } seen;
  const Bytes cookie = {1, 2, 3, 4, 5, 6};
  const Bytes next = {0xAB, 0xCD};
  Outcome o = runSession([&](testhost::TestHost& host, std::string* why) {
    testhost::ClientCommand c;
    if (!host.sendCommand(testhost::CookieDataCommand(cookie)) || !host.sendCommand(testhost::CookieQueryCommand()) ||
        !testhost::WaitForCommand(host, 0x41, &c))
      return false;
    GetEngineMessage_dispatch_queue().sync([&] {
      // Two bytes cannot hold the six-byte cookie. The query must fail and put the needed size, 6,
      // into the length field, which the caller can use to try again with enough space.
      uint8_t small[2];
      EngReconnectAnswer tooSmall{};
      tooSmall.cookieLength = sizeof small;
      tooSmall.cookie = small;
      seen.shortRc = RXPEngQueryInformation(nullptr, 40, &tooSmall, sizeof tooSmall);
      seen.needed = tooSmall.cookieLength;
      uint8_t space[64];
      // The caller supplies the memory for the address and the cookie. The address buffer lives in
      // the outer record, but the cookie space is local to this block, so the cookie is copied out
      // before the block ends.
      seen.answer.serverAddress = seen.address;
      seen.answer.cookieLength = sizeof space;
      seen.answer.cookie = space;
      seen.queryRc = RXPEngQueryInformation(nullptr, 40, &seen.answer, sizeof seen.answer);
      // After a failed query the length may be the size needed and not the size filled, so the
      // copy is limited to the 64 bytes that exist.
      seen.cookie.assign(space, space + std::min<size_t>(seen.answer.cookieLength, sizeof space));
      EngReconnectInfo set{};
      set.valid = 1;
      std::memcpy(set.hostName, seen.answer.hostName, sizeof set.hostName);
      set.serverAddress = seen.address;
      set.port = seen.answer.port;
      set.cookieLength = uint16_t(next.size());
      set.cookie = next.data();
      seen.setRc = RXPEngSetInformation(nullptr, 40, &set, sizeof set);
      seen.nullQuery = RXPEngQueryInformation(nullptr, 40, nullptr, 0);
      seen.nullSet = RXPEngSetInformation(nullptr, 40, nullptr, 0);
    });
    Bytes back;
    if (!host.sendCommand(testhost::CookieQueryCommand()) || !testhost::WaitForCommand(host, 0x41, &c) ||
        !testhost::ParseCookieReply(c, &back, why))
      return false;
    // Asking over the wire shows that the engine's set call changed the cookie the driver answers
    // with, and not just a copy held by the engine.
    if (back != next) {
      *why = "the cookie set through engine class 40 did not reach the host";
      return false;
    }
    return true;
  });
  ASSERT_TRUE(o.served) << o.hostError << "\n" << o.log << o.run.message;
  EXPECT_EQ(seen.shortRc, CLIENT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(seen.needed, cookie.size());
  EXPECT_EQ(seen.queryRc, 0);
  EXPECT_EQ(seen.answer.valid, 1u);
  EXPECT_STREQ(seen.answer.hostName, "127.0.0.1");
  EXPECT_EQ(seen.cookie, cookie);
  EXPECT_EQ(seen.setRc, 0);
  EXPECT_EQ(seen.nullQuery, CLIENT_ERROR_BAD_PARAMETER);
  EXPECT_EQ(seen.nullSet, CLIENT_ERROR_BAD_PARAMETER);
}

}  // namespace
