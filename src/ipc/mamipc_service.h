#pragma once
// The managed-app IPC service: its thirteen two-way methods, the argument
// and result envelopes, the client that turns a call into one message and
// reads its reply, and the processor that serves one received message.

#include <map>
#include <optional>
#include <string>

#include "ipc/mamidl.h"
#include "ipc/thrift_protocol.h"

namespace ipc {

// Wire name, request record, response record; in the definition's order.
#define MAMIPC_METHODS(M)                                                \
  M(Ping, PlxIpcPingRequest, PlxIpcPingResponse)                         \
  M(Nonce, NonceRequest, NonceResponse)                                  \
  M(AuthenticateApp, EncryptedBinaryRequest, EncryptedBinaryResponse)    \
  M(GetInitialKeyExchange, EncryptedBinaryRequest, EncryptedBinaryResponse) \
  M(RefreshPolicies, EncryptedBinaryRequest, EncryptedBinaryResponse)    \
  M(GetLogon, PlxIpcLogonRequest, PlxIpcLogonResponse)                   \
  M(GetPolicies, PoliciesRequest, PoliciesResponse)                      \
  M(EnumerateApps, EnumerateAppsRequest, EnumerateAppsResponse)          \
  M(GetStowboxAuthToken, EncryptedBinaryRequest, EncryptedBinaryResponse) \
  M(KQSessionDetails, EncryptedBinaryRequest, EncryptedBinaryResponse)   \
  M(GetClientCertificate, EncryptedBinaryRequest, EncryptedBinaryResponse) \
  M(GetPasteboardData, PasteboardRequest, PasteboardResponse)            \
  M(GetRXPFile, EncryptedBinaryRequest, EncryptedBinaryResponse)

// The argument envelope: field 1 `request`.
template <class Request>
struct CallArgs {
  std::optional<Request> request;
  bool requestIsSet = false;
  void setRequest(std::optional<Request> r) {
    request = std::move(r);
    requestIsSet = true;
  }
  void write(BinaryProtocol& p) const {
    if (requestIsSet && request) {
      p.writeFieldBegin(TType::Struct, 1);
      request->write(p);
    }
    p.writeFieldStop();
  }
  void read(BinaryProtocol& p) {
    BinaryProtocol::Nest nest(p);
    for (;;) {
      TType t;
      int16_t id;
      p.readFieldBegin(t, id);
      if (t == TType::Stop) return;
      if (id == 1 && t == TType::Struct) {
        Request r;
        r.read(p);
        setRequest(std::move(r));
      } else {
        p.skip(t);
      }
    }
  }
};

// The result envelope: field 0 `success`.
template <class Response>
struct CallResult {
  std::optional<Response> success;
  bool successIsSet = false;
  void setSuccess(std::optional<Response> r) {
    success = std::move(r);
    successIsSet = true;
  }
  void write(BinaryProtocol& p) const {
    if (successIsSet && success) {
      p.writeFieldBegin(TType::Struct, 0);
      success->write(p);
    }
    p.writeFieldStop();
  }
  void read(BinaryProtocol& p) {
    BinaryProtocol::Nest nest(p);
    for (;;) {
      TType t;
      int16_t id;
      p.readFieldBegin(t, id);
      if (t == TType::Stop) return;
      if (id == 0 && t == TType::Struct) {
        Response r;
        r.read(p);
        setSuccess(std::move(r));
      } else {
        p.skip(t);
      }
    }
  }
};

#define MAMIPC_ENVELOPES(name, Req, Resp) \
  using name##_args = CallArgs<Req>;      \
  using name##_result = CallResult<Resp>;
MAMIPC_METHODS(MAMIPC_ENVELOPES)
#undef MAMIPC_ENVELOPES

// The service interface. A request or an answer may be absent.
class MAMIPCService {
 public:
  virtual ~MAMIPCService() = default;
#define MAMIPC_DECLARE(name, Req, Resp) virtual std::optional<Resp> name(const std::optional<Req>& request) = 0;
  MAMIPC_METHODS(MAMIPC_DECLARE)
#undef MAMIPC_DECLARE
};

// Calls carry sequence id 0 in a versioned header; a reply is taken for the
// current call whatever its name and sequence id. An exception reply raises
// ApplicationException with what it carried; a reply without `success`
// raises type 5 "<name> failed: unknown result".
class MAMIPCServiceClient : public MAMIPCService {
 public:
  explicit MAMIPCServiceClient(BinaryProtocol& protocol) : in_(protocol), out_(protocol) {}
  MAMIPCServiceClient(BinaryProtocol& inProtocol, BinaryProtocol& outProtocol) : in_(inProtocol), out_(outProtocol) {}

#define MAMIPC_CLIENT(name, Req, Resp)                                    \
  void send_##name(const std::optional<Req>& request);                    \
  Resp recv_##name();                                                     \
  std::optional<Resp> name(const std::optional<Req>& request) override { \
    send_##name(request);                                                 \
    return recv_##name();                                                 \
  }
  MAMIPC_METHODS(MAMIPC_CLIENT)
#undef MAMIPC_CLIENT

 private:
  BinaryProtocol& in_;
  BinaryProtocol& out_;
};

// Serves one message per process(): a served name calls the handler and
// writes its reply (unversioned header, the call's sequence id); another
// name gets an exception reply of type 1 and the connection goes on.
// Failures inside a served call are not caught: they end the connection.
class MAMIPCServiceProcessor {
 public:
  explicit MAMIPCServiceProcessor(MAMIPCService& service);
  MAMIPCService& service() { return mService_; }
  bool process(BinaryProtocol& in, BinaryProtocol& out);

 private:
  using Operation = void (MAMIPCServiceProcessor::*)(int32_t, BinaryProtocol&, BinaryProtocol&);
#define MAMIPC_PROCESS(name, Req, Resp) \
  void process_##name(int32_t sequenceId, BinaryProtocol& in, BinaryProtocol& out);
  MAMIPC_METHODS(MAMIPC_PROCESS)
#undef MAMIPC_PROCESS

  MAMIPCService& mService_;
  std::map<std::string, Operation, std::less<>> mMethodMap_;
};

}  // namespace ipc
