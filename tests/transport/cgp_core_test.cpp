// Session-reliability core: wire vectors, a client and a server core over
// memory, byte-wise parsing, suspend/resume and protocol errors.

#include <gtest/gtest.h>

#include "cgp_test_harness.h"
#include "transport/cgp/cgp_wire.h"

using namespace cgptest;

extern void CgpKeepAliveFired(void*);

namespace {

class CgpCore : public ::testing::Test {
 protected:
  void SetUp() override {
    world() = World{};
    loadCore();
    CgpReliabilityParams& p = world().serverParams;
    p.reconnectTicketVersion = 1;
    p.reconnectTicketLength = 8;
    std::memcpy(p.reconnectTicket, "TICKET01", 8);
    p.hasParameters = 1;
    p.reliabilityTimeout = 300;
  }
  void TearDown() override {
    destroy(client);
    destroy(server);
    EXPECT_EQ(world().liveBuffers, 0);
    teardown();
  }

  // Binds a client and a server; with reliability when asked, and opens the
  // proxy connection from the client.
  void bind(bool reliable, size_t chunk = 0, uint16_t perAck = 5) {
    create(client, CGP_SESSION_CLIENT);
    create(server, CGP_SESSION_SERVER);
    CgpReliabilityParams rel{};
    rel.usMessagesPerACKForServerToClientData = perAck;
    world().serverMessagesPerAck = perAck;
    CgpKeepAlive ka{3000, 3000};
    ASSERT_EQ(CgpOpenSession(client.session, nullptr, reliable ? &rel : nullptr, &ka, nullptr, 1,
                             &world().proxyService),
              CGP_STATUS_SUCCESS);
    ASSERT_EQ(CgpSessionState(client.session), 5);
    ASSERT_EQ(pump(client, server, chunk), CGP_STATUS_SUCCESS);
    ASSERT_EQ(CgpSessionState(server.session), 11);
    ASSERT_EQ(pump(server, client, chunk), CGP_STATUS_SUCCESS);
    ASSERT_EQ(CgpSessionState(client.session), 11);
    ASSERT_EQ(CgpSessionIsReliable(client.session), reliable ? 1 : 0);
    uint16_t id = 99;
    ASSERT_EQ(world().proxy->TcpProxyOpenConnection(client.session, "127.0.0.1:1494", 3, &client.connection, &id),
              CGP_STATUS_SUCCESS);
    EXPECT_EQ(id, 0);
    ASSERT_EQ(pumpAll(client, server, chunk), CGP_STATUS_SUCCESS);
    ASSERT_EQ(TcpProxyConnectionState(client.connection), 2);
    ASSERT_NE(server.connection, nullptr);
  }

  Endpoint client, server;
};

TEST(CgpWire, VarLenAndSignature) {
  struct Case {
    uint32_t value;
    bool twoByte;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0, false, {0x00}},        {127, false, {0x7F}},       {128, false, {0x80, 0x01}},
      {5, true, {0x85, 0x00}},   {32767, false, {0xFF, 0xFF}}, {300, true, {0xAC, 0x02}},
  };
  for (const Case& c : cases) {
    uint8_t out[2];
    size_t n = c.twoByte ? CgpPutVarLen2(out, c.value) : CgpPutVarLen(out, c.value);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.value;
    size_t pos = 0;
    uint32_t back = 0;
    EXPECT_EQ(CgpGetVarLen(c.bytes.data(), c.bytes.size(), &pos, &back), CGP_STATUS_SUCCESS);
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(pos, c.bytes.size());
    pos = 0;
    if (c.bytes.size() == 2) {
      EXPECT_EQ(CgpGetVarLen(c.bytes.data(), 1, &pos, &back), CGP_STATUS_MORE_DATA);
    }
  }
  const std::string good = "\x1A" "CGP/02";
  for (size_t i = 0; i < good.size(); ++i) EXPECT_TRUE(CgpSignatureByteOk(i, uint8_t(good[i])));
  EXPECT_FALSE(CgpSignatureByteOk(6, 'x'));
  EXPECT_FALSE(CgpSignatureByteOk(0, 'C'));
}

TEST(CgpWire, BindDecoderRefusesBadBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"empty ticket", {0, 0, 1, 8, 0, 0, 6, 0, 0, 0, 0, 0}, nullptr},
      {"short body", {0, 0}, "CGP_BIND message too short.\n"},
      {"block past end", {0, 0, 1, 20, 0, 0, 6, 0}, "CGP_BIND message too short.\n"},
      {"ticket type", {0, 0, 1, 8, 0, 0, 6, 0, 0, 0, 1, 0}, "Security Ticket capability block contained an invalid ticket type.\n"},
      {"ticket length", {0, 0, 1, 9, 0, 0, 6, 0, 0, 0, 0, 5, 1}, "Security Ticket capability block contained mismatched lengths.\n"},
      {"two tickets", {0, 0, 2, 8, 0, 0, 6, 0, 0, 0, 0, 0, 8, 0, 0, 6, 0, 0, 0, 0, 0},
       "CGP_BIND contained more than one security ticket capability blocks.\n"},
      {"service block first", {0, 0, 1, 6, 1, 0, 1, 0, 0, 0},
       "CGP_BIND contained a service capability block before the service binding capability block.\n"},
      {"keep alive short", {0, 0, 1, 10, 0, 0, 7, 0, 0, 0, 1, 2, 3, 4}, "Keep Alive capability block was an incorrect length.\n"},
      {"destination empty", {0, 0, 1, 6, 0, 0, 2, 0, 0, 0}, "Destination Endpoint capability block too short.\n"},
      {"destination type", {0, 0, 1, 8, 0, 0, 2, 0, 0, 0, 4, 0}, "Destination Endpoint capability block contained an invalid parameter.\n"},
      {"destination type 1 empty", {0, 0, 1, 8, 0, 0, 2, 0, 0, 0, 1, 0}, "Destination Endpoint capability block contained an invalid parameter.\n"},
      {"params short", {0, 0, 1, 10, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0}, "Reliability Parameters Capability block too short.\n"},
      {"binding cut", {0, 0, 1, 9, 0, 0, 1, 0, 0, 0, 1, 10, 1}, "Service Binding capability block too short.\n"},
      {"binding count", {0, 0, 1, 7, 0, 0, 1, 0, 0, 0, 2}, "Service Binding capability contained mismatched lengths.\n"},
      {"ack algorithm", {0, 0, 1, 10, 0, 0, 5, 0, 0, 0, 1, 1, 2, 2}, "Reliability capability contained an unsupported ACKing algorithm.\n"},
      {"ack data length", {0, 0, 1, 10, 0, 0, 5, 0, 0, 0, 1, 1, 1, 3}, "Reliability capability contained an incorrect ACKing algorithm data length.\n"},
  };
  for (const Case& c : cases) {
    CgpBindInfo info;
    const char* error = nullptr;
    CGPSTATUS r = CgpDecodeBind(c.body.data(), c.body.size(), &info, &error);
    if (!c.error) {
      EXPECT_EQ(r, CGP_STATUS_SUCCESS) << c.name;
    } else {
      EXPECT_EQ(r, CGP_STATUS_PROTOCOL_ERROR) << c.name;
      EXPECT_STREQ(error, c.error) << c.name;
    }
  }
}

TEST(CgpWire, ProxyParameterBlock) {
  uint8_t out[32];
  size_t n = TcpProxyBuildParams("127.0.0.1:1494", 3, out, sizeof out);
  std::vector<uint8_t> want = {0x01, 0x0E};
  for (char ch : std::string("127.0.0.1:1494")) want.push_back(uint8_t(ch));
  want.push_back(0x03);
  want.push_back(0x00);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), want);
}

TEST_F(CgpCore, KeepAliveAndDataFramesOnTheWire) {
  bind(true, 0, 100);
  fireActiveTimers(CgpKeepAliveFired);  // acknowledges the open response
  // three reliable server messages unacknowledged at the client
  for (const char* t : {"a", "b", "c"}) ASSERT_EQ(send(server, t), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pump(server, client), CGP_STATUS_SUCCESS);
  client.outbox.clear();
  fireActiveTimers(CgpKeepAliveFired);
  ASSERT_GE(client.outbox.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(client.outbox.begin(), client.outbox.begin() + 6),
            hex({0x05, 0x05, 0x09, 0x02, 0x02, 0x03}));
  client.outbox.clear();
  // nothing left to acknowledge: three bytes
  fireActiveTimers(CgpKeepAliveFired);
  EXPECT_EQ(client.outbox, hex({0x02, 0x05, 0x00}));
  client.outbox.clear();
  server.outbox.clear();

  // the only channel has framing 0 and priority 2: the short form
  ASSERT_EQ(send(client, "0123456789"), CGP_STATUS_SUCCESS);
  std::vector<uint8_t> want = {0x0B, 0x0A};
  for (char ch : std::string("0123456789")) want.push_back(uint8_t(ch));
  EXPECT_EQ(client.outbox, want);
  ASSERT_EQ(pump(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(server.received, "0123456789");

  // two acknowledgements due: command 11; the header does not fit in front, so a separate buffer
  for (const char* t : {"x", "y"}) ASSERT_EQ(send(server, t), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pump(server, client), CGP_STATUS_SUCCESS);
  client.outbox.clear();
  ASSERT_EQ(send(client, "0123456789", 0), CGP_STATUS_SUCCESS);
  want = {0x0C, 0x0B, 0x02};
  for (char ch : std::string("0123456789")) want.push_back(uint8_t(ch));
  EXPECT_EQ(client.outbox, want);
  ASSERT_EQ(pump(client, server), CGP_STATUS_SUCCESS);

  // a second channel: full data messages with the reliability extension
  TcpProxyConnection* second = nullptr;
  ASSERT_EQ(world().proxy->TcpProxyOpenConnection(client.session, "127.0.0.1:1495", 3, &second, nullptr),
            CGP_STATUS_SUCCESS);
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  fireActiveTimers(CgpKeepAliveFired);  // flush the acknowledgements of the open response
  client.outbox.clear();
  ASSERT_EQ(send(client, "0123456789"), CGP_STATUS_SUCCESS);
  want = {0x10, 0x09, 0x09, 0x01, 0x01, 0x0C, 0x00};
  for (char ch : std::string("0123456789")) want.push_back(uint8_t(ch));
  EXPECT_EQ(client.outbox, want);
  ASSERT_EQ(pump(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(server.received, "01234567890123456789" "0123456789");
}

TEST_F(CgpCore, BindExchangeDataBothWaysAndFinish) {
  bind(true);
  EXPECT_EQ(server.events[1], "conn-request 127.0.0.1:1494 3");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(send(client, "c" + std::to_string(i) + ";"), CGP_STATUS_SUCCESS);
    ASSERT_EQ(send(server, "s" + std::to_string(i) + ";"), CGP_STATUS_SUCCESS);
  }
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  std::string cs, ss;
  for (int i = 0; i < 20; ++i) {
    cs += "c" + std::to_string(i) + ";";
    ss += "s" + std::to_string(i) + ";";
  }
  EXPECT_EQ(server.received, cs);
  EXPECT_EQ(client.received, ss);
  // both sides acknowledge every five messages, so neither keeps more than a few
  EXPECT_LT(CgpSessionQueuedMessages(client.session), 6u);
  EXPECT_LT(CgpSessionQueuedMessages(server.session), 6u);

  ASSERT_EQ(world().proxy->TcpProxyCloseConnection(client.session, client.connection, 2), CGP_STATUS_SUCCESS);
  ASSERT_EQ(CgpCloseSession(client.session, 0, 0), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(client.session), 12);
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(client.session), 16);
  EXPECT_EQ(CgpSessionState(server.session), 16);
  EXPECT_EQ(client.events.back(), "closed 0");
  EXPECT_EQ(server.events.back(), "closed 0");
}

TEST_F(CgpCore, BothSidesClosingAtOnce) {
  bind(true);
  ASSERT_EQ(CgpCloseSession(client.session, 1, 0), CGP_STATUS_SUCCESS);
  ASSERT_EQ(CgpCloseSession(server.session, 1, 0), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pump(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(server.session), 14);
  ASSERT_EQ(pump(server, client), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(client.session), 16);  // its request answered, then the server's response
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(client.session), 16);
  EXPECT_EQ(CgpSessionState(server.session), 16);
  EXPECT_EQ(client.events.back(), "closed 1");
}

TEST_F(CgpCore, ByteWiseFeedMatchesBulkFeed) {
  // the same conversation with every piece size gives the same bytes and states
  std::string bulkClient, bulkServer;
  std::vector<uint8_t> bulkWire;
  for (size_t chunk : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(64)}) {
    SCOPED_TRACE(chunk);
    if (chunk) {
      destroy(client);
      destroy(server);
      client = Endpoint{};
      server = Endpoint{};
    }
    bind(true, chunk);
    std::vector<uint8_t> wire;
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(send(client, std::string(size_t(40 + i * 13), char('a' + i))), CGP_STATUS_SUCCESS);
      ASSERT_EQ(send(server, std::string(size_t(300 - i * 7), char('A' + i))), CGP_STATUS_SUCCESS);
      wire.insert(wire.end(), server.outbox.begin(), server.outbox.end());
      ASSERT_EQ(pumpAll(client, server, chunk), CGP_STATUS_SUCCESS);
    }
    if (!chunk) {
      bulkClient = client.received;
      bulkServer = server.received;
      bulkWire = wire;
    } else {
      EXPECT_EQ(client.received, bulkClient);
      EXPECT_EQ(server.received, bulkServer);
      EXPECT_EQ(wire, bulkWire);
    }
    EXPECT_EQ(CgpSessionReceiveSequence(client.session), CgpSessionSendSequence(server.session) +
                                                             CgpSessionQueuedMessages(server.session));
  }
}

TEST_F(CgpCore, DataForOneChannelInOneBufferIsOneCallback) {
  bind(true);
  TcpProxyConnection* second = nullptr;
  ASSERT_EQ(world().proxy->TcpProxyOpenConnection(client.session, "127.0.0.1:1495", 3, &second, nullptr),
            CGP_STATUS_SUCCESS);
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  server.chainLengths.clear();
  for (const char* t : {"one", "two", "three"}) ASSERT_EQ(send(client, t), CGP_STATUS_SUCCESS);
  CGP_BUFFER* b = nullptr;
  upGetBuffer(nullptr, 0, 16, &b);
  b->begin = b->end = b->start + 8;
  std::memcpy(b->begin, "four", 4);
  b->end += 4;
  ASSERT_EQ(world().proxy->TcpProxyChannelSendData(client.session, second, b, 1), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pump(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(server.chainLengths, (std::vector<int>{3, 1}));
  EXPECT_EQ(server.received, "onetwothreefour");
}

TEST_F(CgpCore, SuspendMidPayloadAndResumeDeliversEveryByteOnce) {
  bind(true);
  ASSERT_EQ(send(client, "before;"), CGP_STATUS_SUCCESS);
  ASSERT_EQ(send(server, "early;"), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  // in flight when the connection breaks: half of a long server message arrives
  std::string big(300, 'Z');
  big[0] = '<';
  big[299] = '>';
  ASSERT_EQ(send(server, big), CGP_STATUS_SUCCESS);
  ASSERT_EQ(send(server, "after;"), CGP_STATUS_SUCCESS);
  ASSERT_EQ(send(client, "lost-in-flight;"), CGP_STATUS_SUCCESS);
  std::vector<uint8_t> half(server.outbox.begin(), server.outbox.begin() + 120);
  ASSERT_EQ(feed(client, half), CGP_STATUS_SUCCESS);
  server.outbox.clear();
  client.outbox.clear();
  ASSERT_EQ(CgpSuspendSession(client.session), CGP_STATUS_SUCCESS);
  ASSERT_EQ(CgpSuspendSession(server.session), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(client.session), 15);

  // the client resumes on a "new connection": a new server session reads the bind
  CgpReliabilityParams rel{};
  ASSERT_EQ(CgpResumeSession(client.session, nullptr, &rel), CGP_STATUS_SUCCESS);
  Endpoint fresh;
  create(fresh, CGP_SESSION_SERVER);
  ASSERT_EQ(pump(client, fresh), CGP_STATUS_SUCCESS);
  ASSERT_TRUE(fresh.resumeRequested);
  EXPECT_EQ(CgpSessionState(fresh.session), 18);
  CgpReliabilityParams accept = world().serverParams;
  accept.nextExpectedSequence = fresh.resumeRecord.nextExpectedSequence;
  destroy(fresh);
  ASSERT_EQ(CgpAcceptResumedSession(server.session, nullptr, &accept), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pump(server, client), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(client.session), 11);
  EXPECT_EQ(client.events.back(), "resumed");
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  ASSERT_EQ(send(client, "end;"), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(client.received, "early;" + big + "after;");
  EXPECT_EQ(server.received, "before;lost-in-flight;end;");
}

TEST_F(CgpCore, UnreliableSessionCannotSuspend) {
  bind(false);
  EXPECT_EQ(CgpSuspendSession(client.session), CGP_STATUS_INVALID_STATE);
  ASSERT_EQ(send(client, "plain"), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(server.received, "plain");
  EXPECT_EQ(CgpSessionQueuedMessages(client.session), 0u);
}

TEST_F(CgpCore, BindTimerClosesTheSession) {
  create(client, CGP_SESSION_CLIENT);
  ASSERT_EQ(CgpOpenSession(client.session, nullptr, nullptr, nullptr, nullptr, 1, &world().proxyService),
            CGP_STATUS_SUCCESS);
  fireActiveTimers();
  EXPECT_EQ(CgpSessionState(client.session), 16);
  EXPECT_EQ(client.events.back(), "closed 0");
}

TEST_F(CgpCore, PeerBytesThatBreakTheProtocolFailTheSession) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // after an open, reliable session
    CGPSTATUS status;
    const char* text;
  };
  const Case cases[] = {
      {"command 0", {0x01, 0x00}, CGP_STATUS_PROTOCOL_ERROR, "Invalid CGP message command byte: 0x0.\n"},
      {"command 12", {0x01, 0x0C}, CGP_STATUS_PROTOCOL_ERROR, "Invalid CGP message command byte: 0xc.\n"},
      {"empty message", {0x00, 0x05}, CGP_STATUS_PROTOCOL_ERROR, "CGP message length too short.\n"},
      {"bind with extension", {0x03, 0x02, 0x09, 0x01}, CGP_STATUS_PROTOCOL_ERROR,
       "CGP_BIND_REQUEST or CGP_BIND_RESPONSE message contained header extensions.\n"},
      {"zero extension length", {0x03, 0x05, 0x09, 0x00}, CGP_STATUS_PROTOCOL_ERROR,
       "CGP message header extension length too short.\n"},
      {"unknown flag", {0x04, 0x05, 0x09, 0x01, 0x04}, CGP_STATUS_PROTOCOL_ERROR,
       "CGP message session reliability header flags field contained an unrecognized flag.\n"},
      {"ack beyond queue", {0x05, 0x05, 0x09, 0x02, 0x02, 0x7F}, CGP_STATUS_PROTOCOL_ERROR,
       "CGP message acknowledged more messages than were sent.\n"},
      {"bad data flags", {0x04, 0x09, 0x00, 0x06, 0x00}, CGP_STATUS_BAD_SIGNATURE, nullptr},
      {"data flags bit 0", {0x04, 0x09, 0x00, 0x01, 0x00}, CGP_STATUS_BAD_SIGNATURE, nullptr},
      {"bind request to client", {0x06, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00}, CGP_STATUS_PROTOCOL_ERROR,
       "CGP_BIND_REQUEST message received for a client session.\n"},
      {"short close", {0x03, 0x08, 0x00, 0x00}, CGP_STATUS_PROTOCOL_ERROR,
       "Channel 0: CGP_CHANNEL_CLOSE message was too short.\n"},
      {"even channel from server", {0x0D, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x01, 0x00, 0x03},
       CGP_STATUS_PROTOCOL_ERROR, "CGP_CHANNEL_OPEN_REQUEST message with invalid Channel ID.\n"},
      {"realtime with two acks beyond queue", {0x03, 0x0B, 0x40, 0x41}, CGP_STATUS_PROTOCOL_ERROR,
       "CGP message acknowledged more messages than were sent.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    destroy(client);
    destroy(server);
    client = Endpoint{};
    server = Endpoint{};
    bind(true);
    world().diagnostics.clear();
    for (size_t chunk : {size_t(0)}) EXPECT_EQ(feed(client, c.bytes, chunk), c.status);
    EXPECT_EQ(CgpSessionState(client.session), 0);
    if (c.text) {
      ASSERT_FALSE(world().diagnostics.empty());
      EXPECT_EQ(world().diagnostics.back(), c.text);
    }
    // a failed session refuses more input and is destroyed cleanly
    EXPECT_EQ(feed(client, {0x01}), CGP_STATUS_INVALID_STATE);
  }
}

TEST_F(CgpCore, SignatureCheckedByteByByte) {
  create(client, CGP_SESSION_CLIENT);
  ASSERT_EQ(CgpOpenSession(client.session, nullptr, nullptr, nullptr, nullptr, 0, nullptr), CGP_STATUS_SUCCESS);
  EXPECT_EQ(feed(client, {0x1A, 'C', 'G', 'P', '/', '0'}, 1), CGP_STATUS_SUCCESS);
  EXPECT_EQ(feed(client, {'x'}), CGP_STATUS_BAD_SIGNATURE);
  EXPECT_EQ(CgpSessionState(client.session), 0);
}

TEST_F(CgpCore, ServerRoleChecks) {
  create(server, CGP_SESSION_SERVER);
  // a client offering an unknown service and the proxy: only the proxy is offered
  uint8_t buffer[kCgpBindBufferSize];
  CgpBindWriter w(buffer, sizeof buffer);
  w.begin(CGP_BIND_REQUEST);
  w.openBlock(0, CGP_CAP_SERVICE_BINDING, true);
  w.varLen(2);
  for (auto [id, name] : {std::pair<int, std::string>{1, "Other.Service"}, {2, kTcpProxyServiceName}}) {
    w.varLen(uint32_t(5 + 1 + name.size()));
    w.le16(uint16_t(id));
    w.u8(1);
    w.u8(0);
    w.u8(0);
    w.varLen(uint32_t(name.size()));
    w.bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  }
  w.closeBlock();
  size_t n = w.finish();
  ASSERT_GT(n, 0u);
  world().autoAccept = false;
  EXPECT_EQ(feed(server, std::vector<uint8_t>(buffer, buffer + n)), CGP_STATUS_SUCCESS);
  EXPECT_EQ(server.events[0], "open-request 1");
  EXPECT_EQ(CgpSessionState(server.session), 7);
  CgpReliabilityParams rel = world().serverParams;
  rel.reconnectTicketLength = 7;  // version 1 needs exactly 8
  EXPECT_EQ(CgpAcceptSession(server.session, nullptr, &rel, nullptr, 1, &world().proxyService),
            CGP_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CgpSessionState(server.session), 7);
  rel.reconnectTicketLength = 8;
  EXPECT_EQ(CgpAcceptSession(server.session, nullptr, &rel, nullptr, 1, &world().proxyService), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(server.session), 11);
  // the response binds the proxy under the id the client gave it (2)
  std::string wire(server.outbox.begin(), server.outbox.end());
  std::string entry = std::string("\x02\x00\x01\x00\x00", 5) + char(22) + kTcpProxyServiceName;
  EXPECT_NE(wire.find(entry), std::string::npos);
  EXPECT_EQ(wire.find("Other.Service"), std::string::npos);
}

TEST_F(CgpCore, RetransmissionAfterResumeZeroesOldAcknowledgements) {
  bind(true, 0, 200);
  fireActiveTimers(CgpKeepAliveFired);
  for (int i = 0; i < 130; ++i) ASSERT_EQ(send(server, "m"), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pump(server, client), CGP_STATUS_SUCCESS);
  client.outbox.clear();
  ASSERT_EQ(send(client, "ack-carrier"), CGP_STATUS_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(client.outbox.begin(), client.outbox.begin() + 3), hex({0x0E, 0x0B, 0x82}));
  client.outbox.clear();  // lost with the connection
  ASSERT_EQ(CgpSuspendSession(client.session), CGP_STATUS_SUCCESS);
  CgpReliabilityParams rel{};
  ASSERT_EQ(CgpResumeSession(client.session, nullptr, &rel), CGP_STATUS_SUCCESS);
  client.outbox.clear();
  // the host answers with a resume response expecting the client's first queued message
  ASSERT_EQ(CgpSuspendSession(server.session), CGP_STATUS_SUCCESS);
  CgpReliabilityParams accept = world().serverParams;
  accept.nextExpectedSequence = CgpSessionReceiveSequence(client.session);
  server.outbox.clear();
  ASSERT_EQ(CgpAcceptResumedSession(server.session, nullptr, &accept), CGP_STATUS_SUCCESS);
  std::vector<uint8_t> resume;
  resume.swap(server.outbox);
  ASSERT_EQ(feed(client, std::vector<uint8_t>(resume.begin(), resume.end())), CGP_STATUS_SUCCESS);
  ASSERT_EQ(CgpSessionState(client.session), 11);
  ASSERT_GE(client.outbox.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(client.outbox.begin(), client.outbox.begin() + 4), hex({0x0E, 0x0B, 0x80, 0x00}));
  // a resume expecting a message never sent fails the session
  CgpReliabilityParams beyond = accept;
  beyond.nextExpectedSequence = CgpSessionReceiveSequence(client.session) + 5;
  ASSERT_EQ(CgpSuspendSession(client.session), CGP_STATUS_SUCCESS);
  ASSERT_EQ(CgpResumeSession(client.session, nullptr, &rel), CGP_STATUS_SUCCESS);
  ASSERT_EQ(CgpSuspendSession(server.session), CGP_STATUS_SUCCESS);
  server.outbox.clear();
  ASSERT_EQ(CgpAcceptResumedSession(server.session, nullptr, &beyond), CGP_STATUS_PROTOCOL_ERROR);
}

TEST_F(CgpCore, ForwardingKeepsTrailingProtocolBytes) {
  Endpoint fwd;
  create(fwd, CGP_SESSION_FORWARDING_CLIENT);
  create(server, CGP_SESSION_SERVER);
  // a client's bind that names a destination reaches the server: state 8
  uint8_t buffer[kCgpBindBufferSize];
  CgpBindWriter w(buffer, sizeof buffer);
  w.begin(CGP_BIND_REQUEST);
  w.openBlock(0, CGP_CAP_DESTINATION, false);
  w.u8(3);
  w.varLen(0);
  w.closeBlock();
  w.openBlock(0, CGP_CAP_KEEP_ALIVE, false);
  w.le32(1000);
  w.le32(2000);
  w.closeBlock();
  size_t n = w.finish();
  ASSERT_EQ(feed(server, std::vector<uint8_t>(buffer, buffer + n)), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(server.session), 8);
  EXPECT_EQ(server.events.back(), "fwd-request");
  CgpDestinationEndpoint dest{3, 0, nullptr};
  ASSERT_EQ(CgpForwardSession(fwd.session, server.session, nullptr, &dest), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(fwd.session), 6);
  // the destination answers, followed by 40 bytes of its own protocol
  CgpBindWriter r(buffer, sizeof buffer);
  r.begin(CGP_BIND_RESPONSE);
  size_t m = r.finish();
  std::vector<uint8_t> reply(buffer, buffer + m);
  for (int i = 0; i < 40; ++i) reply.push_back(uint8_t(i));
  ASSERT_EQ(feed(fwd, reply), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(fwd.session), 9);
  server.outbox.clear();
  ASSERT_EQ(CgpConnectForwardedSession(server.session, nullptr), CGP_STATUS_SUCCESS);
  EXPECT_EQ(CgpSessionState(server.session), 10);
  ASSERT_GE(server.outbox.size(), 40u);
  EXPECT_EQ(std::vector<uint8_t>(server.outbox.end() - 40, server.outbox.end()),
            std::vector<uint8_t>(reply.end() - 40, reply.end()));
  destroy(fwd);
}

TEST_F(CgpCore, ChannelIdsAndRefusals) {
  bind(true);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 3; ++i) {
    TcpProxyConnection* c = nullptr;
    uint16_t id = 0;
    ASSERT_EQ(world().proxy->TcpProxyOpenConnection(client.session, "h:1", 3, &c, &id), CGP_STATUS_SUCCESS);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{2, 4, 6}));
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  CGP_BUFFER* empty = nullptr;
  upGetBuffer(nullptr, 0, 4, &empty);
  std::size_t before = client.outbox.size();
  EXPECT_EQ(world().proxy->TcpProxyChannelSendData(client.session, client.connection, empty, 1), CGP_STATUS_SUCCESS);
  EXPECT_EQ(client.outbox.size(), before);
  EXPECT_EQ(CgpSetServiceSessionHandle(client.session, "No.Such.Service", nullptr), CGP_STATUS_INVALID_SERVICE);
  // the peer closes; the connection waits in state 4, may still send, then closes
  ASSERT_EQ(world().proxy->TcpProxyCloseConnection(server.session, server.connection, 0), CGP_STATUS_SUCCESS);
  ASSERT_EQ(pump(server, client), CGP_STATUS_SUCCESS);
  EXPECT_EQ(TcpProxyConnectionState(client.connection), 4);
  EXPECT_EQ(send(client, "late"), CGP_STATUS_SUCCESS);
  EXPECT_EQ(world().proxy->TcpProxyCloseConnection(client.session, client.connection, 0), CGP_STATUS_SUCCESS);
  client.connection = nullptr;  // deleted by the close
  ASSERT_EQ(pumpAll(client, server), CGP_STATUS_SUCCESS);
  EXPECT_EQ(server.received, "late");
  EXPECT_EQ(server.events.back(), "conn-closed 0");
}

TEST_F(CgpCore, AHandleOfARefusedConnectionIsRefusedNotRead) {
  bind(false);
  TcpProxyConnection* second = nullptr;
  uint16_t id = 0;
  ASSERT_EQ(world().proxy->TcpProxyOpenConnection(client.session, "h:1", 3, &second, &id), CGP_STATUS_SUCCESS);
  ASSERT_LT(id, 64);
  client.outbox.clear();
  // The host answers response status 3 with service status 0: the user
  // program hears 0, and the record is deleted all the same.
  // {length, command 7, no reliability flags, channel id, response status, service status, 0, no parameters}
  ASSERT_EQ(feed(client, hex({0x0A, 0x07, 0x00, uint8_t(id), 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})),
            CGP_STATUS_SUCCESS)
      << testing::PrintToString(world().diagnostics);
  EXPECT_EQ(client.events.back(), "conn-response 0");
  CGP_BUFFER* b = nullptr;
  upGetBuffer(nullptr, 0, 4, &b);
  EXPECT_EQ(world().proxy->TcpProxyChannelSendData(client.session, second, b, 1), CGP_STATUS_INVALID_PARAMETER);
  upRelease(nullptr, b);
  EXPECT_EQ(world().proxy->TcpProxyCloseConnection(client.session, second, 0), CGP_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(world().proxy->TcpProxyAbandonConnection(client.session, second), CGP_STATUS_INVALID_PARAMETER);
  // A live connection of one session is no handle for another.
  EXPECT_EQ(world().proxy->TcpProxyCloseConnection(server.session, client.connection, 0), CGP_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(TcpProxyConnectionState(client.connection), 2);
}

}  // namespace
