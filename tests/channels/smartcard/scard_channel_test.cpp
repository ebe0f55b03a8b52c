// The smart-card channel driver against a recording winstation driver and
// the host's packets of tools/testhost, on pcscd with vpcd and vicc: the
// open's gate, the bind exchange, reader and resource-manager events, the
// handle table, held requests and what the close gives back.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "channels/smartcard/vdscard/scard_vd.h"
#include "engine/core/status.h"
#include "smartcard_host.h"
#include "support/pcsc_peers.h"
#include "scripted_pcsc.h"
#include "support/temp_dir.h"

namespace {

namespace sc = testhost::scard;
using sc::Bytes;

// The fake winstation driver keeps its state here for the procedures below. The channel driver
// fetches them through the link's procedure table, reserves room, appends bytes and writes; each
// write turns the appended bytes into one entry of writes. In the other direction the tests feed
// host packets to the stored hook. SetUp replaces the whole record, so nothing carries over
// between tests.
struct RecordingWd {
  std::vector<Bytes> writes;
  Bytes appended;
  int refuseReserves = 0;
  int channelQueries = 0;
  VdWriteHookProc hook = nullptr;
} gWd;

// Each refusal uses up one count, so a value of 1 fails a single reservation and the next attempt
// succeeds.
int32_t wdReserve(void*, uint16_t) {
  if (gWd.refuseReserves > 0) {
    --gWd.refuseReserves;
    return CLIENT_ERROR_NO_SPACE;
  }
  return 0;
}
int32_t wdAppend(void*, const uint8_t* b, uint16_t n) {
  gWd.appended.insert(gWd.appended.end(), b, b + n);
  return 0;
}
// A write closes the message. Without the clear, the next message would begin with the bytes of
// this one.
int32_t wdWrite(void*) {
  gWd.writes.push_back(gWd.appended);
  gWd.appended.clear();
  return 0;
}
// Nothing is appended for the header, so a recorded message starts with the channel packet's own
// length field.
int32_t wdHeader(void*, uint16_t, uint16_t) { return 0; }
int32_t wdQuery(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 33) return CLIENT_ERROR_BAD_PARAMETER;
  ++gWd.channelQueries;
  auto* q = static_cast<VdChannelQuery*>(info->buffer);
  EXPECT_STREQ(q->name, "VOZOVOR");
  q->number = 9;
  return 0;
}
// Both sides meet in this record: the driver brings the hook for incoming data and takes away the
// output procedures, their context and the buffer limit of 2048 bytes. Until this has run,
// arrive() has no hook to call.
int32_t wdSet(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 10) return CLIENT_ERROR_BAD_PARAMETER;
  auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
  gWd.hook = h->hook;
  h->wdContext = &gWd;
  h->outBufReserve = wdReserve;
  h->outBufAppend = wdAppend;
  h->outBufWrite = wdWrite;
  h->appendVdHeader = wdHeader;
  h->maxOutBufSize = 2048;
  return 0;
}
int32_t wdNone(void*, void*, void*) { return 0; }
// The position in the array is the procedure's number: 6 queries, 7 sets, and the rest succeed
// without doing anything.
DllProc gWdProcs[8] = {wdNone, wdNone, wdNone, wdNone, wdNone, wdNone, wdQuery, wdSet};

bool gStore = false, gSetting = true;
// The lambdas read the globals at the time of the call, so a test can change the answers after the
// table has been installed.
const ScardHostQueries kQueries{[] { return gStore; }, [] { return gSetting; }};

// Little-endian: 03 00 10 80 reads as 0x80100003. The last byte is made unsigned before the shift,
// since 0x80 << 24 does not fit a signed int. There is no bounds check, so the packet must hold
// four bytes from the offset on.
uint32_t le32(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); }

class ScardChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWd = RecordingWd{};
    gStore = false;
    gSetting = true;
    Scard_setHostQueries(&kQueries);
    ASSERT_EQ(SCA_Load(), 0);
    wdLink.ProcCount = 8;
    wdLink.pProcedures = gWdProcs;
    ASSERT_EQ(SCardVdLoad(&link, nullptr), 0);
  }
  // A test may have closed the channel itself or never opened it, so the close depends on the
  // instance. The daemon is a member and is destroyed after TearDown, which keeps it there for the
  // close unless the test stopped it.
  void TearDown() override {
    if (Scard_instance()) close();
    Scard_setHostQueries(nullptr);
  }
  int32_t open() {
    VdOpenBlock block{};
    block.winstation = &wdLink;
    uint16_t size = 0;
    return ModuleCall(&link, 2, &block, &size);
  }
  int32_t close() { return ModuleCall(&link, 3, nullptr, nullptr); }
  int32_t arrive(const Bytes& b) { return gWd.hook(link.pData, nullptr, b.data(), uint16_t(b.size())); }
  int32_t poll() { return ModuleCall(&link, 5, nullptr, nullptr); }
  // Polls until nothing is left; what went out.
  std::vector<Bytes> drain() {
    // Older messages are dropped first, so the result holds what these polls sent. A non-zero poll
    // ends the loop, whether nothing is left or the session has failed; the bound of 8 keeps a
    // driver that always has more from looping forever.
    gWd.writes.clear();
    for (int i = 0; i < 8 && poll() == 0;) ++i;
    return gWd.writes;
  }
  SCardVDInst* inst() { return Scard_instance(); }
  // Bound and ready; the first 0x82 (every reader's state) sent.
  void bind() {
    // The order is fixed: the response to the bind request has to leave before the commit, and the
    // commit must repeat the code page and the reader count of that response. A failed assertion
    // returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(open(), 0) << pcscd.output();
    ASSERT_EQ(arrive(sc::Bind(0, {{2, 1, 0}, {1}})), 0);
    ASSERT_EQ(drain().size(), 1u);
    uint16_t readers = uint16_t(inst()->readers.size());
    ASSERT_EQ(arrive(sc::Bind(1, {{2, 1, inst()->codePage()}, {1, readers}})), 0);
    ASSERT_EQ(inst()->state, SCVD_STATE_CMD_READY);
    drain();
  }
  Bytes ask(const Bytes& request) {
    // One request gives exactly one reply. After a failure the result can be empty, so callers
    // check the size before reading fields where that matters.
    EXPECT_EQ(arrive(request), 0) << sc::Hex(request);
    auto w = drain();
    EXPECT_EQ(w.size(), 1u) << sc::Hex(request);
    return w.empty() ? Bytes{} : w.front();
  }
  DllLink link{}, wdLink{};
  // Constructing the member does not start the daemon. Each test starts it when needed, and the
  // scripted one does without.
  testsupport::PcscDaemon pcscd;
};

using ScardChannel = ScardChannelTest;
using ScardBind = ScardChannelTest;
using ScardCommands = ScardChannelTest;

TEST_F(ScardChannel, TheStoreAndTheSettingDecideWhetherTheChannelOpens) {
  ASSERT_EQ(pcscd.start(), "");
  struct Case {
    // Either condition is enough to open; just the row with both false is refused.
    bool store, setting;
    int32_t rc;
  } cases[] = {{false, false, CLIENT_ERROR_VD_NOT_LOADED}, {true, false, 0}, {false, true, 0}, {true, true, 0}};
  for (const Case& c : cases) {
    gStore = c.store;
    gSetting = c.setting;
    gWd.channelQueries = 0;
    EXPECT_EQ(open(), c.rc) << c.store << c.setting;
    // Refused before any channel is asked for.
    EXPECT_EQ(gWd.channelQueries, c.rc ? 0 : 1);
    EXPECT_EQ(Scard_instance() != nullptr, c.rc == 0);
    if (Scard_instance()) { EXPECT_EQ(close(), 0); }
  }
}

TEST_F(ScardBind, ResponsesAreGoldenAndWrongCommitsAre1031) {
  ASSERT_EQ(pcscd.start(), "");  // two virtual readers
  ASSERT_EQ(open(), 0) << pcscd.output();
  uint32_t cp = 0;
  uint8_t enc[8] = {};
  SCA_CAPABILITY cap{SCA_CAPABILITY_TYPE_STRING_ENCODING, enc, 8};
  ASSERT_EQ(SCA_GetCapability(&cap), 0u);
  cp = le32(Bytes(enc, enc + 8), 4);
  ASSERT_NE(cp, 0u);
  Bytes page{uint8_t(cp), uint8_t(cp >> 8), uint8_t(cp >> 16), uint8_t(cp >> 24)};

  // An 8-byte header, a 12-byte encoding block and an 8-byte reader block make 28. The header
  // gives length 28, code 0x80, first block at 8 and two blocks. The encoding block carries 1 and
  // the code page, the reader block the 2 virtual readers.
  Bytes golden28{28, 0, 0x80, 0, 8, 0, 2, 0, 12, 0, 2, 0, 1, 0, 0, 0};
  golden28.insert(golden28.end(), page.begin(), page.end());
  golden28.insert(golden28.end(), {8, 0, 1, 0, 2, 0, 0, 0});
  ASSERT_EQ(arrive(sc::Bind(0, {{2, 1, 0}, {1}})), 0);
  EXPECT_EQ(inst()->state, SCVD_STATE_CMD_CAP_NEGOTIATION);
  // The commit waits for the response to leave.
  EXPECT_EQ(arrive(sc::Bind(1, {{2, 1, cp}, {1, 2}})), SCVD_PROTOCOL_ERROR);
  // The early commit left its error in the session. Clearing it lets the test go on to the
  // response, which is still queued.
  inst()->fatalError = 0;
  EXPECT_EQ(drain(), std::vector<Bytes>{golden28});

  // Blocks stepped by their type's size: a type-2 block that says 20.
  ASSERT_EQ(arrive(sc::Bind(0, {{2, 2, 0, 20}, {1}, {3, 3}})), 0);
  EXPECT_EQ(inst()->state, SCVD_STATE_CMD_BLOCKED);
  EXPECT_EQ(drain(), (std::vector<Bytes>{{24, 0, 0x80, 0, 8, 0, 2, 0, 8, 0, 1, 0, 2, 0, 0, 0, 8, 0, 3, 0, 3, 0, 0, 0}}));
  EXPECT_EQ(arrive(sc::Bind(1, {{2, 1, cp}, {1, 2}})), SCVD_PROTOCOL_ERROR);

  struct Commit {
    const char* what;
    std::vector<sc::Cap> caps;
    int32_t rc;
  } commits[] = {
      {"encoding data 0", {{2, 1, 0}, {1, 2}}, SCVD_PROTOCOL_ERROR},
      {"another reader count", {{2, 1, cp}, {1, 1}}, SCVD_PROTOCOL_ERROR},
      {"extended mask 4", {{2, 1, cp}, {1, 2}, {3, 4}}, SCVD_PROTOCOL_ERROR},
      {"an unknown capability", {{2, 1, cp}, {1, 2}, {9, 0, 0, 8}}, SCVD_PROTOCOL_ERROR},
      {"no encoding", {{1, 2}}, SCVD_PROTOCOL_ERROR},
      {"the right values", {{2, 1, cp}, {1, 2}, {3, 3}}, 0},
  };
  // Each row starts with a fresh request, because a commit is accepted just after a response has
  // left. The last row shows that a type-3 block with 3 passes although this request did not
  // announce one; with 4 it is refused.
  for (const Commit& c : commits) {
    inst()->fatalError = 0;  // the refusal before would end a session
    ASSERT_EQ(arrive(sc::Bind(0, {{2, 1, 0}, {1}})), 0) << c.what;
    ASSERT_EQ(drain().size(), 1u) << c.what;
    EXPECT_EQ(arrive(sc::Bind(1, c.caps)), c.rc) << c.what;
    EXPECT_EQ(inst()->state, c.rc ? SCVD_STATE_CMD_CAP_NEGOTIATION : SCVD_STATE_CMD_READY) << c.what;
  }
  // A request without the native block queues nothing.
  inst()->fatalError = 0;
  EXPECT_EQ(arrive(sc::Bind(0, {{2, 1, 0}})), SCVD_PROTOCOL_ERROR);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ScardBind, BlocksAndNamesAreReadOnlyWithinTheReceivedBytes) {
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_EQ(open(), 0) << pcscd.output();
  // A bind announcing a second block it does not carry, and a type-2 block
  // cut short: malformed, whatever lies behind the bytes.
  Bytes twoBlocks = sc::Bind(0, {{2, 1, 0}, {1}});
  // Byte 6 is the number of blocks: it now says three while two follow.
  twoBlocks[6] = 3;
  Bytes cut = sc::Bind(0, {{1}, {2, 1, 0}});
  cut.resize(cut.size() - 4);
  // The length field is lowered to match the shortened packet. Otherwise the length check could
  // refuse it before the block itself was looked at.
  cut[0] = uint8_t(cut.size());
  for (const Bytes& b : {twoBlocks, cut}) {
    inst()->fatalError = 0;
    EXPECT_EQ(arrive(b), CLIENT_ERROR_BAD_PARAMETER) << sc::Hex(b);
    EXPECT_EQ(poll(), CLIENT_ERROR_BAD_PARAMETER);
  }
}

TEST_F(ScardChannel, ViccStartAndStopEachGiveOneReadersMessageWithTheAtr) {
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_NO_FATAL_FAILURE(bind());
  const std::string reader = testsupport::PcscDaemon::readerName();
  auto onlyMessage = [&]() {
    // The test calls the timer's handler itself instead of waiting for it, which makes the number
    // of queries, and so of messages, certain.
    SCVD_TimerQueryEvent_ReadersStatus(inst(), nullptr);
    std::vector<Bytes> w = drain();
    // Nothing more until the next change.
    SCVD_TimerQueryEvent_ReadersStatus(inst(), nullptr);
    EXPECT_TRUE(drain().empty());
    return w;
  };
  testsupport::VirtualCard card;
  ASSERT_EQ(card.start(pcscd.readerPort()), "");
  // The daemon notices the card in its own time. Asking for the readers' states before that would
  // find no change and send nothing.
  ASSERT_TRUE(pcscd.waitForInsertions(1)) << pcscd.output();
  std::vector<Bytes> in = onlyMessage();
  ASSERT_EQ(in.size(), 1u);
  const Bytes& m = in[0];
  ASSERT_GE(m.size(), 24u);
  EXPECT_EQ(m[2], 0x82);
  EXPECT_EQ(m[6], 1);  // one reader changed
  // The reader's entry starts at byte 8 and its offsets count from there: a fixed part of 16
  // bytes, the name from byte 24 of the message, then the ATR at 16 plus the name's length.
  uint16_t nameLength = uint16_t(m[12] | m[13] << 8), atrAt = uint16_t(m[14] | m[15] << 8);
  uint8_t atrLength = m[16];
  EXPECT_EQ(nameLength, reader.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 24)), reader);
  EXPECT_GT(atrLength, 0);
  EXPECT_EQ(atrAt, 16 + nameLength);
  EXPECT_TRUE(le32(m, 20) & SCARD_STATE_PRESENT);
  // Name and ATR are padded together to a multiple of four, not one by one: lengths of 18 and 15
  // make 33, rounded up to 36, and the message has 8 + 16 + 36 = 60 bytes.
  ASSERT_EQ(m.size(), 8u + (16 + ((nameLength + atrLength + 3) & ~3u)));
  EXPECT_TRUE(m[8 + atrAt] == 0x3B || m[8 + atrAt] == 0x3F);  // an ATR's first byte

  card.stop();
  ASSERT_TRUE(pcscd.waitForRemovals(1)) << pcscd.output();
  std::vector<Bytes> out = onlyMessage();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][6], 1);
  EXPECT_EQ(out[0][16], 0);  // no ATR
  // Without an ATR the offset is 0 as well, so it does not point behind the name.
  EXPECT_EQ(out[0][14] | out[0][15] << 8, 0);
  EXPECT_TRUE(le32(out[0], 20) & SCARD_STATE_EMPTY);
}

TEST_F(ScardChannel, CommandThreeWhilePcscdIsDownGivesOneResourceManagerMessageOnceItIsBack) {
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_NO_FATAL_FAILURE(bind());
  pcscd.stop();
  EXPECT_EQ(arrive(sc::Request(3, 0, {})), 0);
  EXPECT_EQ(inst()->resMngrTimerActive, 1u);
  // With the daemon still down this tick sends nothing, and the check goes on until a later tick
  // finds the service.
  SCVD_TimerQueryEvent_ResMngrRunning(inst(), nullptr);
  EXPECT_TRUE(drain().empty());
  testsupport::PcscDaemon again;
  ASSERT_EQ(again.start(), "");
  SCVD_TimerQueryEvent_ResMngrRunning(inst(), nullptr);
  EXPECT_EQ(inst()->resMngrTimerActive, 0u) << again.output();
  std::vector<Bytes> w = drain();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], (Bytes{4, 0, 0x83, 0}));
  // Other messages may follow the first, such as the readers' states, so the loop counts just
  // those with code 0x83.
  size_t count = 0;
  for (const Bytes& b : w) count += b[2] == 0x83;
  EXPECT_EQ(count, 1u);
  // Polling the readers runs again.
  EXPECT_EQ(inst()->readersTimerActive, 1u);
  EXPECT_EQ(inst()->fatalError, 0);
}

TEST_F(ScardCommands, UnknownHandlesAreRefusedWithoutReachingPcsc) {
  ASSERT_EQ(pcscd.start(true, true), "");
  ASSERT_NO_FATAL_FAILURE(bind());
  // The handle 0x4242 was not given out in this session, and the monitor context, though real to
  // PC/SC, belongs to the channel. A reply's code is the request's number plus 0x80, and its
  // result stands at byte 4.
  struct Case {
    Bytes request;
    uint8_t code;
    const char* pcscdCommand;
  } cases[] = {
      {sc::Connect(0x4242, testsupport::PcscDaemon::readerName(), 2, 3), 0x95, "Received command: CONNECT"},
      {sc::Status(0x4242), 0x98, "Received command: STATUS"},
      {sc::Transmit(0x4242, 2, {0, 0xA4, 0, 0}), 0x9C, "Received command: TRANSMIT"},
      {sc::BeginTransaction(0x4242), 0x99, "Received command: BEGIN_TRANSACTION"},
      {sc::Disconnect(inst()->monitorContext, 0), 0x97, "Received command: DISCONNECT"},
      // The channel's own monitor context is not the host's.
      {sc::ReleaseContext(inst()->monitorContext), 0x86, "Received command: RELEASE_CONTEXT"},
      {sc::ListReaders(inst()->monitorContext), 0x93, "Received command: LIST_READERS"},
  };
  for (const Case& c : cases) {
    Bytes r = ask(c.request);
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(r[2], c.code);
    EXPECT_EQ(le32(r, 4), 0x80100003u) << sc::Hex(r);
  }
  // Had the monitor context been 0, the rows using it would have tested an empty handle and not a
  // real one.
  EXPECT_NE(inst()->monitorContext, 0u);
  // The daemon's log would name each command it received, so the missing lines prove that the
  // channel refused these requests itself.
  std::string log = pcscd.output();
  for (const Case& c : cases) EXPECT_EQ(log.find(c.pcscdCommand), std::string::npos) << c.pcscdCommand;
}

TEST_F(ScardCommands, ARequestWhileAReplyWaitsIsHeldAndAnsweredInTurn) {
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_NO_FATAL_FAILURE(bind());
  ASSERT_EQ(arrive(sc::EstablishContext(2)), 0);
  gWd.refuseReserves = 1;  // the first reply waits for a buffer
  // The refused reservation does not lose the reply. It stays first in line, and the two requests
  // that arrive next are accepted and answered after it.
  EXPECT_EQ(poll(), SCVD_NO_OUTBUF);
  ASSERT_EQ(arrive(sc::EstablishContext(2)), 0);
  ASSERT_EQ(arrive(sc::Request(32, 0, sc::Le32(1))), 0);
  std::vector<Bytes> w = drain();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0][2], 0x85);
  EXPECT_EQ(w[1][2], 0x85);
  EXPECT_NE(le32(w[0], 8), le32(w[1], 8));
  EXPECT_EQ(w[2], (Bytes{8, 0, 0xA0, 0, 0x91, 0x03, 0, 0}));  // 913
  EXPECT_EQ(inst()->fatalError, 0);
}

TEST_F(ScardCommands, MalformedRequestsEndTheSessionWith1043) {
  ASSERT_EQ(pcscd.start(), "");
  ASSERT_NO_FATAL_FAILURE(bind());
  Bytes longName = sc::Connect(1, "Virtual PCD 00 00", 2, 3);
  longName[10] = 200;  // past the bytes sent
  Bytes lengthField = sc::EstablishContext(2);
  lengthField.push_back(0);  // one byte more than the length says
  Bytes sizeOnly = sc::EstablishContext(2);
  // Byte 3 holds flags, and 4 asks for sizes alone. A request without variable-length output, like
  // this one, does not accept it.
  sizeOnly[3] = 4;
  // The first packet is shorter than the four-byte header, 34 and 7 are numbers the channel
  // refuses, and the last one allows a reply of 0 bytes.
  for (const Bytes& b : {Bytes{3, 0, 5}, sc::Request(34, 0, {}), sc::Request(7, 0, {}), longName, lengthField, sizeOnly,
                         sc::Transmit(1, 2, {0, 0xA4, 0, 0}, 0)}) {
    inst()->fatalError = 0;
    EXPECT_EQ(arrive(b), CLIENT_ERROR_BAD_PARAMETER) << sc::Hex(b);
    // The error stays with the session: the poll reports it again until fatalError is cleared,
    // which the loop does before each packet.
    EXPECT_EQ(poll(), CLIENT_ERROR_BAD_PARAMETER) << sc::Hex(b);
  }
  inst()->fatalError = 0;
  // A reply that cannot fit is refused before the card is asked.
  EXPECT_EQ(arrive(sc::Transmit(1, 2, {0, 0xA4, 0, 0}, 0xFFFFFFF0u)), SCVD_PROTOCOL_ERROR);
}

TEST_F(ScardCommands, TheCloseGivesBackCardsAndTransactionsAtOnce) {
  ASSERT_EQ(pcscd.start(), "");
  testsupport::VirtualCard card;
  ASSERT_EQ(card.start(pcscd.readerPort()), "");
  ASSERT_TRUE(pcscd.waitForInsertions(1)) << pcscd.output();
  ASSERT_NO_FATAL_FAILURE(bind());
  Bytes r = ask(sc::EstablishContext(2));
  uint32_t context = le32(r, 8);
  r = ask(sc::Connect(context, testsupport::PcscDaemon::readerName(), 2, 3));
  ASSERT_EQ(le32(r, 4), 0u) << sc::Hex(r);
  uint32_t handle = le32(r, 8);
  r = ask(sc::BeginTransaction(handle));
  ASSERT_EQ(le32(r, 4), 0u);
  r = ask(sc::Status(handle));
  EXPECT_EQ(le32(r, 4), 0u);
  EXPECT_EQ(r[2], 0x98);
  // The transaction is still open and the card still connected. The exclusive connection made next
  // from another process succeeds only if the close has ended both.
  ASSERT_EQ(close(), 0);
  testsupport::TempDir dir;
  auto script = dir.write("exclusive.py",
                          "from smartcard.System import readers\nfrom smartcard.scard import SCARD_SHARE_EXCLUSIVE\n"
                          "c = readers()[0].createConnection()\nc.connect(mode=SCARD_SHARE_EXCLUSIVE)\nprint('exclusive')\n");
  std::string out;
  // Error output is joined to the normal output, so a failed connection shows its reason in the
  // comparison. If the process cannot be started, the text stays empty and the check fails.
  FILE* p = ::popen(("/usr/bin/python3 " + script.string() + " 2>&1").c_str(), "r");
  char buf[2048];
  size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) ::pclose(p);
  EXPECT_EQ(out, "exclusive\n");
}

TEST_F(ScardCommands, EveryCommandAnswersInItsShapeOnVicc) {
  ASSERT_EQ(pcscd.start(), "");
  testsupport::VirtualCard card;
  ASSERT_EQ(card.start(pcscd.readerPort()), "");
  ASSERT_TRUE(pcscd.waitForInsertions(1)) << pcscd.output();
  ASSERT_NO_FATAL_FAILURE(bind());
  const std::string reader = testsupport::PcscDaemon::readerName();
  uint32_t context = le32(ask(sc::EstablishContext(2)), 8);
  Bytes r = ask(sc::Connect(context, reader, 2, 3));
  ASSERT_EQ(le32(r, 4), 0u);
  uint32_t handle = le32(r, 8), protocol = le32(r, 12);
  uint32_t atrLength = 0;
  {
    Bytes st = ask(sc::Status(handle, 4));
    ASSERT_GE(st.size(), 23u);
    atrLength = st[22];
    ASSERT_GT(atrLength, 0u);
  }
  auto u16 = [](uint16_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  Bytes cardName = {'c', 'a', 'r', 'd', 0};
  // One reader entry as the host sends it: 16 fixed bytes and the name filled up with zeros to 20,
  // so the name must be shorter than 20 characters. The name's length counts one closing zero.
  Bytes entry = cat({u16(16 + 20), u16(16), u16(uint16_t(reader.size() + 1)), u16(0), {0, 0, 0, 0}, sc::Le32(0),
                     Bytes(reader.begin(), reader.end()), Bytes(20 - reader.size(), 0)});
  // Each of the two names has its own zero, and one more ends the list.
  uint32_t readersLength = uint32_t(reader.size() + 1 + std::string("Virtual PCD 00 01").size() + 1 + 1);
  // The rows depend on their order: they share one context and one card, so the disconnect and the
  // release come last. The size-only status still carries the ATR, 23 + atrLength bytes, and the
  // full one adds the name with two zeros.
  struct Case {
    const char* what;
    Bytes request;
    uint8_t code;
    uint32_t result;  // ~0: whatever pcscd answers
    size_t length;    // 0: not fixed
  } cases[] = {
      {"provider id", sc::Request(15, 0, cat({sc::Le32(context), u16(12), u16(5), cardName})), 0x8F, 0x80100022, 24},
      {"card types", sc::Request(16, 0, cat({sc::Le32(context), u16(0), u16(0), {0, 0}})), 0x90, 0, 12 + 25},
      {"interfaces", sc::Request(17, 0, cat({sc::Le32(context), u16(12), u16(5), cardName})), 0x91, 0x80100022, 11},
      {"reader groups", sc::Request(18, 0, sc::Le32(context)), 0x92, 0, 0},
      {"readers, size only", sc::ListReaders(context, 4), 0x93, 0, 12},
      {"readers", sc::ListReaders(context), 0x93, 0, 12 + readersLength},
      {"locate", sc::Request(20, 0, cat({sc::Le32(context), u16(16), {1, 0}, u16(uint16_t(16 + entry.size())), u16(6), entry,
                                         cardName, {0}})),
       0x94, 0x80100022, 12},
      {"reconnect", sc::Request(22, 0, cat({sc::Le32(handle), sc::Le32(2), sc::Le32(3), sc::Le32(0)})), 0x96, 0, 12},
      {"status, size only", sc::Status(handle, 4), 0x98, 0, 23 + atrLength},
      {"status", sc::Status(handle), 0x98, 0, 23 + reader.size() + 2 + atrLength},
      {"control without data", sc::Request(29, 0, cat({sc::Le32(handle), sc::Le32(0x00310000 | (3400 << 2)), u16(0), u16(0),
                                                       sc::Le32(0)})),
       0x9D, ~0u, 12},
      {"attribute size", sc::Request(30, 4, cat({sc::Le32(handle), sc::Le32(0x00090303)})), 0x9E, ~0u, 12},
      {"attribute", sc::Request(30, 0, cat({sc::Le32(handle), sc::Le32(0x00090303)})), 0x9E, ~0u, 0},
      {"set attribute", sc::Request(31, 0, cat({sc::Le32(handle), sc::Le32(0x00090303), u16(16), u16(2), {1, 2}})), 0x9F,
       ~0u, 8},
      {"transmit", sc::Transmit(handle, protocol, {0x00, 0xA4, 0x04, 0x00}), 0x9C, 0, 0},
      {"is valid", sc::Request(32, 0, sc::Le32(context)), 0xA0, 913, 8},
      {"end without a transaction", sc::EndTransaction(handle, 0), 0x9A, ~0u, 8},
      {"disconnect", sc::Disconnect(handle, 0), 0x97, 0, 8},
      {"release", sc::ReleaseContext(context), 0x86, 0, 8},
  };
  for (const Case& c : cases) {
    Bytes reply = ask(c.request);
    ASSERT_GE(reply.size(), 8u) << c.what;
    EXPECT_EQ(reply[2], c.code) << c.what;
    // The length field must match the bytes sent even in rows whose length is not fixed.
    EXPECT_EQ(reply[0] | reply[1] << 8, int(reply.size())) << c.what;
    if (c.result != ~0u) { EXPECT_EQ(le32(reply, 4), c.result) << c.what << " " << sc::Hex(reply); }
    if (c.length) { EXPECT_EQ(reply.size(), c.length) << c.what << " " << sc::Hex(reply); }
  }
}

TEST_F(ScardCommands, AStatusWithA24ByteNameListAndA19ByteAtrIs66Bytes) {
  // pcsc-lite names the card's reader with one zero; the layer adds the
  // second that ends the multi-string.
  const std::string reader = "Reader of 22 character";
  scatest::Script script;
  script.establishContext = [](SCARDCONTEXT* c) { return *c = 7, LONG(SCARD_S_SUCCESS); };
  script.releaseContext = [](SCARDCONTEXT) { return LONG(SCARD_S_SUCCESS); };
  // No readers are reported, so bind() commits a count of 0 and sends no reader name of its own.
  script.listReaders = [](SCARDCONTEXT, const char*, char*, DWORD* n) { return *n = 0, LONG(SCARD_E_NO_READERS_AVAILABLE); };
  script.connect = [](const char*, DWORD* p, SCARDHANDLE* h) { return *p = SCARD_PROTOCOL_T1, *h = 0x55, LONG(SCARD_S_SUCCESS); };
  script.status = [&](SCARDHANDLE, char* names, DWORD* nl, DWORD* st, DWORD* p, BYTE* atr, DWORD* al) {
    // The needed length is reported whether or not the name was copied, so a first call without a
    // buffer can learn the size: 22 characters and one zero, 23.
    DWORD need = DWORD(reader.size() + 1);
    if (names && *nl >= need) std::memcpy(names, reader.c_str(), need);
    *nl = need;
    *st = SCARD_SPECIFIC;
    *p = SCARD_PROTOCOL_T1;
    for (int i = 0; i < 19; ++i) atr[i] = uint8_t(0x3B + i);
    *al = 19;
    return LONG(SCARD_S_SUCCESS);
  };
  scatest::ScriptedPcsc pcsc(script);
  ASSERT_NO_FATAL_FAILURE(bind());
  EXPECT_TRUE(inst()->readers.empty());
  uint32_t context = le32(ask(sc::EstablishContext(2)), 8);
  Bytes r = ask(sc::Connect(context, reader, 2, 3));
  ASSERT_EQ(le32(r, 4), 0u);
  r = ask(sc::Status(le32(r, 8)));
  // The fixed part takes 23 bytes, the names 24 and the ATR 19, which makes 66. The names fill
  // bytes 23 to 46, the last of them the added zero, and the ATR fills 47 to 65.
  ASSERT_EQ(r.size(), 66u) << sc::Hex(r);
  EXPECT_EQ(r[2], 0x98);
  EXPECT_EQ(le32(r, 4), 0u);
  EXPECT_EQ(r[8] | r[9] << 8, 23);   // names at 23
  EXPECT_EQ(r[10] | r[11] << 8, 24);
  EXPECT_EQ(r[20] | r[21] << 8, 47);  // ATR at 47
  EXPECT_EQ(r[22], 19);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 23)), reader);
  EXPECT_EQ(r[46], 0);
  EXPECT_EQ(r[47], 0x3B);
  EXPECT_EQ(r[65], 0x3B + 18);
}

}  // namespace
