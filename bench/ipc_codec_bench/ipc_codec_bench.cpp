// Encoding and decoding the service's largest record (the key exchange's
// answer: four strings, an i16 and the nested result) with our codec,
// beside the Thrift C++ library's TBinaryProtocol over a TMemoryBuffer
// writing and reading the same fields, in one run.
#include <benchmark/benchmark.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>
#include <string>

#include "ipc/mamidl.h"
#include "ipc/thrift_protocol.h"

namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

const std::string kKey = "3F2504E0-4F89-11D3-9A0C-0305E82C3301-pasteboard-key";
const std::string kStore = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const std::string kScheme = "mailapp-managed";
const std::string kNonce = "A3BB189E-8BF9-3888-9912-ACE4E6543002";

ipc::InitialKeyExchangeResponse record() {
  return ipc::makeInitialKeyExchangeResponse(ipc::allFields, kKey, kStore, kScheme, kNonce, 0,
                                             ipc::ipcResult(ipc::kIpcSuccess));
}

// --- ours

void BM_OursEncode(benchmark::State& state) {
  auto r = record();
  ipc::MemoryTransport t;
  ipc::BinaryProtocol p(t);
  for (auto _ : state) {
    t.output().clear();
    r.write(p);
    p.flush();
    benchmark::DoNotOptimize(t.output().data());
  }
}
BENCHMARK(BM_OursEncode);

void BM_OursDecode(benchmark::State& state) {
  ipc::MemoryTransport w;
  ipc::BinaryProtocol pw(w);
  record().write(pw);
  pw.flush();
  ipc::Bytes bytes = w.output();
  ipc::MemoryTransport t;
  ipc::BinaryProtocol p(t);
  for (auto _ : state) {
    t.resetInput(bytes);
    ipc::InitialKeyExchangeResponse r;
    r.read(p);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OursDecode);

// --- the anchor: the same fields through the library's protocol

struct Plain {
  std::string secretKey, store, urlScheme, nonce, message;
  int16_t requestResult = 0;
  int32_t errorCode = 0;
};

void writeAnchor(TBinaryProtocol& p) {
  p.writeStructBegin("InitialKeyExchangeResponse");
  p.writeFieldBegin("secretKey", apache::thrift::protocol::T_STRING, 1);
  p.writeString(kKey);
  p.writeFieldEnd();
  p.writeFieldBegin("store", apache::thrift::protocol::T_STRING, 2);
  p.writeString(kStore);
  p.writeFieldEnd();
  p.writeFieldBegin("urlScheme", apache::thrift::protocol::T_STRING, 3);
  p.writeString(kScheme);
  p.writeFieldEnd();
  p.writeFieldBegin("nonce", apache::thrift::protocol::T_STRING, 4);
  p.writeString(kNonce);
  p.writeFieldEnd();
  p.writeFieldBegin("requestResult", apache::thrift::protocol::T_I16, 5);
  p.writeI16(0);
  p.writeFieldEnd();
  p.writeFieldBegin("result", apache::thrift::protocol::T_STRUCT, 6);
  p.writeStructBegin("IPCException");
  p.writeFieldBegin("errorCode", apache::thrift::protocol::T_I32, 1);
  p.writeI32(0);
  p.writeFieldEnd();
  p.writeFieldBegin("message", apache::thrift::protocol::T_STRING, 2);
  p.writeString(std::string(ipc::ipcResultMessage(0)));
  p.writeFieldEnd();
  p.writeFieldStop();
  p.writeStructEnd();
  p.writeFieldEnd();
  p.writeFieldStop();
  p.writeStructEnd();
}

void readAnchor(TBinaryProtocol& p, Plain& out) {
  std::string name;
  TType type;
  int16_t id;
  p.readStructBegin(name);
  for (;;) {
    p.readFieldBegin(name, type, id);
    if (type == apache::thrift::protocol::T_STOP) break;
    switch (id) {
      case 1: p.readString(out.secretKey); break;
      case 2: p.readString(out.store); break;
      case 3: p.readString(out.urlScheme); break;
      case 4: p.readString(out.nonce); break;
      case 5: p.readI16(out.requestResult); break;
      case 6: {
        p.readStructBegin(name);
        for (;;) {
          p.readFieldBegin(name, type, id);
          if (type == apache::thrift::protocol::T_STOP) break;
          if (id == 1)
            p.readI32(out.errorCode);
          else if (id == 2)
            p.readString(out.message);
          else
            p.skip(type);
          p.readFieldEnd();
        }
        p.readStructEnd();
        break;
      }
      default: p.skip(type);
    }
    p.readFieldEnd();
  }
  p.readStructEnd();
}

void BM_AnchorEncode(benchmark::State& state) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol p(buffer);
  for (auto _ : state) {
    buffer->resetBuffer();
    writeAnchor(p);
    uint8_t* data;
    uint32_t size;
    buffer->getBuffer(&data, &size);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_AnchorEncode);

void BM_AnchorDecode(benchmark::State& state) {
  auto w = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol pw(w);
  writeAnchor(pw);
  std::string bytes = w->getBufferAsString();
  // The same bytes as ours.
  {
    ipc::MemoryTransport t;
    ipc::BinaryProtocol p(t);
    record().write(p);
    p.flush();
    if (std::string(t.output().begin(), t.output().end()) != bytes) state.SkipWithError("the two encodings differ");
  }
  auto buffer = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol p(buffer);
  for (auto _ : state) {
    buffer->resetBuffer(reinterpret_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    Plain out;
    readAnchor(p, out);
    // The message's end, as the library's readers end one (it resets the
    // transport's message-size count).
    buffer->readEnd();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AnchorDecode);

}  // namespace
