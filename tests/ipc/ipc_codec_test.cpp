// The records' wire, archived and text forms, made from the one table, and
// the calls' layer (client and processor) over a socket pair. python3-thrift
// is the peer that checks our bytes and gives us its own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/hex.h"
#include "ipc/mamidl.h"
#include "ipc/mamipc_service.h"
#include "ipc/thrift_protocol.h"
#include "ipc_test_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace ipc;

template <class S>
Bytes wire(const S& s) {
  MemoryTransport t;
  BinaryProtocol p(t);
  s.write(p);
  p.flush();
  return t.output();
}

template <class S>
S fromWire(const Bytes& b) {
  MemoryTransport t(b);
  BinaryProtocol p(t);
  S s;
  s.read(p);
  return s;
}

template <class S>
std::optional<S> viaArchive(const S& s) {
  registerIpcArchiveClasses();
  auto bytes = platform::KeyedArchiver::archive(
      platform::ArchiveValue(std::shared_ptr<platform::Archivable>(std::make_shared<S>(s))));
  auto root = platform::KeyedUnarchiver::unarchive(bytes);
  if (!root) return std::nullopt;
  auto* o = root->template get<std::shared_ptr<platform::Archivable>>();
  auto typed = o ? std::dynamic_pointer_cast<S>(*o) : nullptr;
  if (!typed) return std::nullopt;
  return *typed;
}

Bytes hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}
std::string hexOf(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// A value of each kind that differs per field id.
template <FieldKind K>
typename KindTraits<K>::Value sample(int id) {
  if constexpr (K == FieldKind::Bool) return id % 2 == 1;
  if constexpr (K == FieldKind::I16) return int16_t(-id);
  if constexpr (K == FieldKind::I32) return int32_t(-1000 * id);
  if constexpr (K == FieldKind::String) return "text " + std::to_string(id) + " é";
  if constexpr (K == FieldKind::Binary) return Bytes{0, uint8_t(id), 0xff, 0x80};
  if constexpr (K == FieldKind::Map) return StringMap{{"k" + std::to_string(id), "v"}, {"", ""}};
  if constexpr (K == FieldKind::Result) return ipcResult(IPC_ERROR_NONCE_MISSMATCH);
}

template <FieldKind K>
typename KindTraits<K>::Value nullOrSample(int id) {
  if constexpr (KindTraits<K>::object)
    return std::nullopt;
  else
    return sample<K>(id);
}
template <FieldKind K, class S, class Setter>
void setIfNumber(S& s, Setter setter, int id) {
  if constexpr (!KindTraits<K>::object) (s.*setter)(sample<K>(id));
}

template <class S>
void checkFull(const S& s) {
  SCOPED_TRACE(s.structName());
  EXPECT_EQ(fromWire<S>(wire(s)), s);
  auto archived = viaArchive(s);
  ASSERT_TRUE(archived);
  EXPECT_EQ(*archived, s);
}

// Present-null object fields: lost on the wire, kept in the archive.
template <class S>
void checkNulls(const S& nulls, const S& absentObjects) {
  SCOPED_TRACE(nulls.structName());
  EXPECT_EQ(fromWire<S>(wire(nulls)), absentObjects);
  auto archived = viaArchive(nulls);
  ASSERT_TRUE(archived);
  EXPECT_EQ(*archived, nulls);
}

TEST(IpcCodec, EveryStructRoundTripsFromTheTable) {
  int structs = 0;
#define IPC_F(id, name, Name, kind, masked) s.set##Name(sample<FieldKind::kind>(id));
#define IPC_STRUCT(S, FIELDS) \
  {                           \
    S s;                      \
    FIELDS checkFull(s);      \
    ++structs;                \
  }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

  // Objects present without a value; numbers as in the full record.
#define IPC_F(id, name, Name, kind, masked)                     \
  nulls.set##Name(nullOrSample<FieldKind::kind>(id));           \
  setIfNumber<FieldKind::kind>(absent, &Self::set##Name, id);
#define IPC_STRUCT(S, FIELDS)         \
  {                                   \
    using Self = S;                   \
    S nulls, absent;                  \
    FIELDS checkNulls(nulls, absent); \
  }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F
  EXPECT_EQ(structs, 31);

  // The full initializer marks every field present, nulls and zeros too.
  auto r = makeInitialKeyExchangeResponse(allFields, std::nullopt, "store", std::nullopt, std::nullopt, 0, std::nullopt);
  EXPECT_TRUE(r.secretKeyIsSet() && r.storeIsSet() && r.requestResultIsSet() && r.resultIsSet());
  EXPECT_FALSE(r.secretKey());
  // Unset drops an object's value, but a number keeps its old value.
  r.setRequestResult(7);
  r.unsetRequestResult();
  r.unsetStore();
  EXPECT_FALSE(r.requestResultIsSet());
  EXPECT_EQ(r.requestResult(), 7);
  EXPECT_FALSE(r.storeIsSet());
  EXPECT_FALSE(r.store());
}

TEST(IpcCodec, WireBytesAreTheBinaryProtocols) {
  struct Case {
    const char* what;
    Bytes got;
    const char* want;
  } cases[] = {
      {"-1 as i32", wire(ipcResult(-1)), "080001ffffffff0b00020000000000"},
      {"-1 as i16", wire(makeRefreshPoliciesResponse(allFields, -1, std::nullopt)), "060001ffff00"},
      {"empty string kept", wire(makeNonceRequest(allFields, std::string())), "0b00010000000000"},
      {"null string left out", wire(makeNonceRequest(allFields, std::nullopt)), "00"},
      {"bool", wire(makeInitialKeyExchangeRequest(allFields, std::nullopt, true, std::nullopt)), "020002" "0100"},
      {"map", wire(makePoliciesResponse(allFields, StringMap{{"a", "b"}}, std::nullopt)),
       "0d00010b0b00000001000000016100000001620" "0"},
  };
  for (auto& c : cases) EXPECT_EQ(hexOf(c.got), c.want) << c.what;
  EXPECT_EQ(fromWire<RefreshPoliciesResponse>(hex("060001ffff00")).requestResult(), -1);
}

TEST(IpcCodec, UnknownIdsAndTypesAreSkipped) {
  struct Case {
    const char* what;
    const char* input;
    bool nonceSet;
    int32_t code;
  } cases[] = {
      {"stop byte alone", "00", false, 0},
      {"unknown id 9 string before nonce", "0b0009000000027a7a" "0b000100000001" "6e" "00", true, 0},
      {"nonce sent as i32", "0800010000002a00", false, 0},
      {"unknown struct with a list of maps", "0c0007" "0f0003" "0d00000002" "0b0800000001000000016b0000002a"
                                             "0b0b00000000" "00" "0b00010000000178" "00", true, 0},
      {"result read", "0c000208000100000065" "00" "00", false, 101},
      {"result sent as string", "0b000200000000" "00", false, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = fromWire<NonceResponse>(hex(c.input));
    EXPECT_EQ(r.nonceIsSet(), c.nonceSet);
    EXPECT_EQ(r.result() ? r.result()->errorCode() : 0, c.code);
  }
  // A bool byte other than 1 is false; map header types are not checked.
  EXPECT_FALSE(fromWire<InitialKeyExchangeRequest>(hex("02000202" "00")).subscribe());
  auto p = fromWire<PoliciesResponse>(hex("0d00010808" "00000001" "000000016b" "0000000176" "00"));
  ASSERT_TRUE(p.policies());
  EXPECT_EQ(p.policies()->at("k"), "v");
}

TEST(IpcCodec, BadInputIsAClearErrorWithinItsLimits) {
  struct Case {
    const char* what;
    std::string input;
    bool transport;  // else a protocol error
  } cases[] = {
      {"negative string length", "0b0001ffffffff", false},
      {"string past its limit", "0b00017fffffff", false},
      {"unknown type code", "1100010000", false},
      {"map count past its limit", "0d00010b0b7fffffff", false},
      {"truncated string", "0b00010000000a6e6e", true},
      {"truncated header", "0b00", true},
      {"no stop byte", "", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      fromWire<NonceResponse>(hex(c.input));
      ADD_FAILURE() << "read";
    } catch (const TransportError&) {
      EXPECT_TRUE(c.transport);
    } catch (const ProtocolError&) {
      EXPECT_FALSE(c.transport);
    }
  }
  // Nesting deeper than the limit, in a skipped field and in a read one.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "0c0009";
  EXPECT_THROW(fromWire<NonceResponse>(hex(deep)), ProtocolError);
  std::string lists = "0f0009";
  for (int i = 0; i < 100; ++i) lists += "0f00000001";
  EXPECT_THROW(fromWire<NonceResponse>(hex(lists)), ProtocolError);

  // Message names: a long one is refused in both header forms.
  for (std::string h : {"80010001" "00001000", "00001000"}) {
    Bytes input = hex(h + std::string(8192, '6'));
    MemoryTransport t(input);
    BinaryProtocol p(t);
    EXPECT_THROW(p.readMessageBegin(), ProtocolError) << h;
  }
  Bytes badVersion = hex("80020001000000015000000000");
  MemoryTransport bad(badVersion);
  BinaryProtocol pb(bad);
  EXPECT_THROW(pb.readMessageBegin(), ProtocolError);
}

TEST(IpcCodec, TextFormMasksSecrets) {
  EXPECT_EQ(ipcResult(kIpcSuccess).description(), "IPCException(errorCode:0,message:\"GetInitialKeyExchange - SUCCESS\")");
  auto r = makeAuthenticateAppRequest(allFields, "n-1", "the-public-key", std::string(), "app.mail");
  std::string d = r.description();
  EXPECT_EQ(d, "AuthenticateAppRequest(nonce:\"n-1\",secret:<masked>,secretkey:<masked>,appID:\"app.mail\")");
  KQSessionDetailResponse k;
  k.setToken(std::string("tok-123"));
  k.setCookiesForKQEEURL(std::string("NSC=ckvalue"));
  d = k.description();
  EXPECT_EQ(d.find("tok-123"), std::string::npos);
  EXPECT_EQ(d.find("ckvalue"), std::string::npos);
  EXPECT_NE(d.find("baseURLKQEE:\"(null)\""), std::string::npos) << d;
  EXPECT_NE(d.find("result:(null)"), std::string::npos) << d;
}

class IpcCodecPeer : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    PORTIVO_REQUIRE_PROGRAM("thrift");
    ASSERT_EQ(peer.generate(tmp.path()), "");
  }
  ipctest::PythonPeer peer;
};

TEST_F(IpcCodecPeer, PythonThriftReadsOursAndWeReadItsBytes) {
  auto ike = makeInitialKeyExchangeResponse(allFields, "key", "store-1", std::nullopt, std::string(), -1, ipcResult(106));
  auto got = nlohmann::json::parse(peer.run({"decode", "InitialKeyExchangeResponse", hexOf(wire(ike))}));
  EXPECT_EQ(got, nlohmann::json::parse(R"({"secretKey":"key","store":"store-1","nonce":"","requestResult":-1,
      "result":{"errorCode":106,"message":"IPC_ERROR_REQUEST_INVALID"}})"));
  auto cert = makeGetClientCertificateResponse(allFields, std::nullopt, Bytes{1, 0, 0xfe}, -2, std::nullopt);
  got = nlohmann::json::parse(peer.run({"decode", "GetClientCertificateResponse", hexOf(wire(cert))}));
  EXPECT_EQ(got, nlohmann::json::parse(R"({"certData":{"hex":"0100fe"},"errorCode":-2})"));
  auto pol = makePoliciesResponse(allFields, StringMap{{"Network", "Policy One"}, {"Wipe", ""}}, std::nullopt);
  got = nlohmann::json::parse(peer.run({"decode", "PoliciesResponse", hexOf(wire(pol))}));
  EXPECT_EQ(got["policies"], nlohmann::json::parse(R"({"Network":"Policy One","Wipe":""})"));

  // Theirs: a newer record with a field we do not know, and a map.
  std::string theirs = peer.run({"encode", "FutureNonceResponse",
                                 R"({"nonce":"N","extra":[{"a":1},{}],"result":{"IPCException":{"errorCode":105}}})"});
  auto n = fromWire<NonceResponse>(hex(theirs.substr(0, theirs.find('\n'))));
  EXPECT_EQ(n.nonce(), "N");
  ASSERT_TRUE(n.result());
  EXPECT_EQ(n.result()->errorCode(), 105);
  theirs = peer.run({"encode", "StowboxSSORequest", R"({"stowboxUrl":"","timeout":-1})"});
  auto s = fromWire<StowboxSSORequest>(hex(theirs.substr(0, theirs.find('\n'))));
  EXPECT_EQ(s.stowboxUrl(), "");
  EXPECT_FALSE(s.appIDIsSet());
  EXPECT_EQ(s.timeout(), -1);
}

// --- the calls' layer ----------------------------------------------------------------------------

// A handler that answers from what the test sets.
struct ScriptedService : MAMIPCService {
  std::vector<std::string> calls;
#define SCRIPTED(name, Req, Resp)                                                 \
  std::optional<Resp> name(const std::optional<Req>& request) override {         \
    calls.push_back(std::string(#name) + (request ? "" : " (none)"));             \
    return answer##name();                                                        \
  }                                                                               \
  virtual std::optional<Resp> answer##name() {                                    \
    Resp r;                                                                       \
    r.setResult(ipcResult(kIpcSuccess));                                          \
    return r;                                                                     \
  }
  MAMIPC_METHODS(SCRIPTED)
#undef SCRIPTED
};
// One answers nothing, one fails.
struct TestService : ScriptedService {
  std::optional<EnumerateAppsResponse> answerEnumerateApps() override { return std::nullopt; }
  std::optional<PlxIpcLogonResponse> answerGetLogon() override { throw std::runtime_error("not served"); }
};

class IpcCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server = std::thread([this] {
      SocketTransport t(fds[1]);
      BinaryProtocol p(t);
      MAMIPCServiceProcessor processor(service);
      try {
        while (processor.process(p, p)) ++served;
      } catch (const std::exception& e) {
        ended = e.what();
      }
      ::shutdown(fds[1], SHUT_RDWR);
    });
  }
  void TearDown() override {
    ::shutdown(fds[0], SHUT_RDWR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2];
  TestService service;
  std::thread server;
  int served = 0;
  std::string ended;
};

TEST_F(IpcCallsTest, AnUnknownMethodGetsAnExceptionAndTheNextMessageIsServed) {
  SocketTransport t(fds[0]);
  BinaryProtocol p(t);
  for (std::string name : {"Nope", "ping", "TestGetInitialKeyExchange"}) {
    SCOPED_TRACE(name);
    p.writeMessageBegin(name, MessageType::Call, 5, true);
    // An argument struct with a nested field, skipped as a whole.
    p.writeFieldBegin(TType::Struct, 1);
    p.writeFieldBegin(TType::String, 1);
    p.writeString("x");
    p.writeFieldStop();
    p.writeFieldStop();
    p.writeMessageEnd();
    auto h = p.readMessageBegin();
    EXPECT_EQ(h.name, name);
    EXPECT_EQ(h.type, MessageType::Exception);
    EXPECT_EQ(h.sequenceId, 5);
    auto e = readApplicationException(p);
    EXPECT_EQ(e.type(), ApplicationException::UnknownMethod);
    EXPECT_EQ(e.message(), "Invalid method name: '" + name + "'");
  }
  MAMIPCServiceClient client(p);
  auto r = client.Ping(makePlxIpcPingRequest(allFields, "app"));
  ASSERT_TRUE(r && r->result());
  EXPECT_EQ(r->result()->errorCode(), 0);
  EXPECT_EQ(service.calls, std::vector<std::string>{"Ping"});
}

TEST_F(IpcCallsTest, RepliesAreUnversionedAndCarryTheCallsSequenceId) {
  SocketTransport t(fds[0]);
  BinaryProtocol p(t);
  // A reply-typed message naming a served method is served as a call, and
  // an envelope field of another type calls the handler with no request.
  p.writeMessageBegin("Nonce", MessageType::Reply, 7, true);
  p.writeFieldBegin(TType::String, 1);
  p.writeString("not a struct");
  p.writeFieldBegin(TType::I32, 4);
  p.writeI32(9);
  p.writeFieldStop();
  p.writeMessageEnd();
  // Read raw: name length first (no version word), type 2, sequence 7.
  uint8_t head[4 + 5 + 1 + 4];
  size_t got = 0;
  while (got < sizeof head) {
    size_t n = t.read(head + got, sizeof head - got);
    ASSERT_GT(n, 0u);
    got += n;
  }
  EXPECT_EQ(hexOf(Bytes(head, head + sizeof head)), "000000054e6f6e63650200000007");
  Nonce_result result;
  result.read(p);
  EXPECT_TRUE(result.successIsSet);
  EXPECT_EQ(service.calls, std::vector<std::string>{"Nonce (none)"});
}

TEST_F(IpcCallsTest, ClientRaisesForMissingResultsAndAFailedCallEndsTheConnection) {
  SocketTransport t(fds[0]);
  BinaryProtocol p(t);
  MAMIPCServiceClient client(p);
  try {
    client.EnumerateApps(std::nullopt);
    ADD_FAILURE() << "no raise";
  } catch (const ApplicationException& e) {
    EXPECT_EQ(e.type(), ApplicationException::MissingResult);
    EXPECT_EQ(e.message(), "EnumerateApps failed: unknown result");
  }
  // Still in step.
  EXPECT_TRUE(client.GetPolicies(PoliciesRequest()));
  // A handler failure: no reply, the connection ends.
  EXPECT_THROW(client.GetLogon(PlxIpcLogonRequest()), TransportError);
  server.join();
  server = std::thread([] {});
  EXPECT_EQ(ended, "not served");
  EXPECT_EQ(served, 2);
}

TEST(IpcCalls, ClientCallsAreVersionedWithSequenceZero) {
  MemoryTransport t;
  BinaryProtocol p(t);
  MAMIPCServiceClient client(p);
  client.send_GetRXPFile(std::nullopt);
  EXPECT_EQ(hexOf(t.output()), "800100010000000a47657452585046696c650000000000");
}

}  // namespace
