#include "ipc/mamipc_service.h"

namespace ipc {

#define MAMIPC_CLIENT(name, Req, Resp)                                                        \
  void MAMIPCServiceClient::send_##name(const std::optional<Req>& request) {                  \
    out_.writeMessageBegin(#name, MessageType::Call, 0, true);                                \
    name##_args args;                                                                         \
    if (request) args.setRequest(request);                                                    \
    args.write(out_);                                                                         \
    out_.writeMessageEnd();                                                                   \
  }                                                                                           \
  Resp MAMIPCServiceClient::recv_##name() {                                                   \
    MessageHeader h = in_.readMessageBegin();                                                 \
    if (h.type == MessageType::Exception) throw readApplicationException(in_);                \
    name##_result result;                                                                     \
    result.read(in_);                                                                         \
    if (!result.successIsSet || !result.success)                                              \
      throw ApplicationException(ApplicationException::MissingResult, #name " failed: unknown result"); \
    return std::move(*result.success);                                                        \
  }
MAMIPC_METHODS(MAMIPC_CLIENT)
#undef MAMIPC_CLIENT

#define MAMIPC_PROCESS(name, Req, Resp)                                                                 \
  void MAMIPCServiceProcessor::process_##name(int32_t sequenceId, BinaryProtocol& in, BinaryProtocol& out) { \
    name##_args args;                                                                                   \
    args.read(in);                                                                                      \
    name##_result result;                                                                               \
    result.setSuccess(mService_.name(args.request));                                                    \
    out.writeMessageBegin(#name, MessageType::Reply, sequenceId, false);                                \
    result.write(out);                                                                                  \
    out.writeMessageEnd();                                                                              \
  }
MAMIPC_METHODS(MAMIPC_PROCESS)
#undef MAMIPC_PROCESS

MAMIPCServiceProcessor::MAMIPCServiceProcessor(MAMIPCService& service) : mService_(service) {
#define MAMIPC_ENTRY(name, Req, Resp) mMethodMap_.emplace(#name, &MAMIPCServiceProcessor::process_##name);
  MAMIPC_METHODS(MAMIPC_ENTRY)
#undef MAMIPC_ENTRY
}

bool MAMIPCServiceProcessor::process(BinaryProtocol& in, BinaryProtocol& out) {
  MessageHeader h = in.readMessageBegin();
  auto it = mMethodMap_.find(h.name);
  if (it != mMethodMap_.end()) {
    (this->*(it->second))(h.sequenceId, in, out);
    return true;
  }
  in.skip(TType::Struct);
  ApplicationException e(ApplicationException::UnknownMethod, "Invalid method name: '" + h.name + "'");
  out.writeMessageBegin(h.name, MessageType::Exception, h.sequenceId, false);
  writeApplicationException(out, e);
  out.writeMessageEnd();
  return true;
}

}  // namespace ipc
