#include "ipc/mamidl.h"

#include <cstdio>
#include <mutex>

#include "ipc/thrift_protocol.h"

namespace ipc {

namespace {

template <FieldKind K>
constexpr TType wireType() {
  if constexpr (K == FieldKind::Bool) return TType::Bool;
  if constexpr (K == FieldKind::I16) return TType::I16;
  if constexpr (K == FieldKind::I32) return TType::I32;
  if constexpr (K == FieldKind::String || K == FieldKind::Binary) return TType::String;
  if constexpr (K == FieldKind::Map) return TType::Map;
  if constexpr (K == FieldKind::Result) return TType::Struct;
}

// --- wire form

template <FieldKind K>
void writeField(BinaryProtocol& p, int16_t id, const Field<K>& f) {
  if (!f.set) return;
  if constexpr (KindTraits<K>::object) {
    if (!f.v) return;
  }
  p.writeFieldBegin(wireType<K>(), id);
  if constexpr (K == FieldKind::Bool) p.writeBool(f.v);
  if constexpr (K == FieldKind::I16) p.writeI16(f.v);
  if constexpr (K == FieldKind::I32) p.writeI32(f.v);
  if constexpr (K == FieldKind::String) p.writeString(*f.v);
  if constexpr (K == FieldKind::Binary) p.writeBinary(*f.v);
  if constexpr (K == FieldKind::Result) f.v->write(p);
  if constexpr (K == FieldKind::Map) {
    p.writeMapBegin(TType::String, TType::String, uint32_t(f.v->size()));
    for (const auto& [k, v] : *f.v) {
      p.writeString(k);
      p.writeString(v);
    }
  }
}

template <FieldKind K>
void readField(BinaryProtocol& p, Field<K>& f) {
  if constexpr (K == FieldKind::Bool) f.v = p.readBool();
  if constexpr (K == FieldKind::I16) f.v = p.readI16();
  if constexpr (K == FieldKind::I32) f.v = p.readI32();
  if constexpr (K == FieldKind::String) f.v = p.readString();
  if constexpr (K == FieldKind::Binary) f.v = p.readBinary();
  if constexpr (K == FieldKind::Result) {
    IPCException e;
    e.read(p);
    f.v = std::move(e);
  }
  if constexpr (K == FieldKind::Map) {
    // The header's type codes are not checked: entries are string pairs.
    TType kt, vt;
    uint32_t n;
    p.readMapBegin(kt, vt, n);
    StringMap m;
    for (uint32_t i = 0; i < n; ++i) {
      std::string k = p.readString();
      m[std::move(k)] = p.readString();
    }
    f.v = std::move(m);
  }
  f.set = true;
}

// --- archived form

template <FieldKind K>
void archiveField(platform::KeyedArchiver& a, const char* key, const Field<K>& f) {
  if (!f.set) return;
  if constexpr (K == FieldKind::Bool) a.encode(key, platform::ArchiveValue(bool(f.v)));
  if constexpr (K == FieldKind::I16 || K == FieldKind::I32) a.encode(key, platform::ArchiveValue(int64_t(f.v)));
  if constexpr (KindTraits<K>::object) {
    if (!f.v) {
      a.encode(key, platform::ArchiveValue());
      return;
    }
  }
  if constexpr (K == FieldKind::String) a.encode(key, platform::ArchiveValue(*f.v));
  if constexpr (K == FieldKind::Binary) a.encode(key, platform::ArchiveValue(*f.v));
  if constexpr (K == FieldKind::Result)
    a.encode(key, platform::ArchiveValue(std::shared_ptr<platform::Archivable>(std::make_shared<IPCException>(*f.v))));
  if constexpr (K == FieldKind::Map) {
    platform::ArchiveDictionary d;
    for (const auto& [k, v] : *f.v) d[k] = platform::ArchiveValue(v);
    a.encode(key, platform::ArchiveValue(std::move(d)));
  }
}

template <FieldKind K>
void unarchiveField(platform::KeyedUnarchiver& u, const char* key, Field<K>& f) {
  if (!u.containsKey(key)) return;
  platform::ArchiveValue v = u.decode(key);
  auto wrong = [&] { u.fail(std::string("field ") + key + " holds another kind of value"); };
  if constexpr (KindTraits<K>::object) {
    if (v.isNull()) {
      f.v.reset();
      f.set = true;
      return;
    }
  }
  if constexpr (K == FieldKind::Bool) {
    if (auto* b = v.template get<bool>())
      f.v = *b;
    else if (auto* i = v.template get<int64_t>())
      f.v = *i != 0;
    else
      return wrong();
  }
  if constexpr (K == FieldKind::I16 || K == FieldKind::I32) {
    auto* i = v.template get<int64_t>();
    if (!i) return wrong();
    f.v = typename KindTraits<K>::Value(*i);
  }
  if constexpr (K == FieldKind::String) {
    auto* s = v.template get<std::string>();
    if (!s) return wrong();
    f.v = *s;
  }
  if constexpr (K == FieldKind::Binary) {
    auto* b = v.template get<Bytes>();
    if (!b) return wrong();
    f.v = *b;
  }
  if constexpr (K == FieldKind::Result) {
    auto* o = v.template get<std::shared_ptr<platform::Archivable>>();
    auto e = o ? std::dynamic_pointer_cast<IPCException>(*o) : nullptr;
    if (!e) return wrong();
    f.v = *e;
  }
  if constexpr (K == FieldKind::Map) {
    auto* d = v.template get<platform::ArchiveDictionary>();
    if (!d) return wrong();
    StringMap m;
    for (const auto& [k, val] : *d) {
      auto* s = val.template get<std::string>();
      if (!s) return wrong();
      m[k] = *s;
    }
    f.v = std::move(m);
  }
  f.set = true;
}

// --- text form

void hexDump(std::string& out, const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
}

template <FieldKind K>
void describeField(std::string& out, bool& first, const char* name, bool masked, const Field<K>& f) {
  if (!first) out += ',';
  first = false;
  out += name;
  out += ':';
  if (masked) {
    out += "<masked>";
    return;
  }
  if constexpr (K == FieldKind::Bool) out += f.v ? "1" : "0";
  if constexpr (K == FieldKind::I16 || K == FieldKind::I32) out += std::to_string(f.v);
  if constexpr (KindTraits<K>::object) {
    if (!f.v) {
      out += K == FieldKind::Result || K == FieldKind::Map ? "(null)" : "\"(null)\"";
      return;
    }
  }
  if constexpr (K == FieldKind::String) out += '"' + *f.v + '"';
  if constexpr (K == FieldKind::Binary) {
    out += '"';
    hexDump(out, *f.v);
    out += '"';
  }
  if constexpr (K == FieldKind::Result) out += f.v->description();
  if constexpr (K == FieldKind::Map) {
    out += '{';
    bool firstEntry = true;
    for (const auto& [k, v] : *f.v) {
      if (!firstEntry) out += ',';
      firstEntry = false;
      out += '"' + k + "\":\"" + v + '"';
    }
    out += '}';
  }
}

}  // namespace

#define IPC_F(id, name, Name, kind, masked) writeField(p, id, name##_);
#define IPC_STRUCT(Struct, FIELDS)          \
  void Struct::write(BinaryProtocol& p) const { \
    FIELDS p.writeFieldStop();              \
  }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

#define IPC_F(id, name, Name, kind, masked)                  \
  case id:                                                   \
    if (t == wireType<FieldKind::kind>()) {                  \
      readField(p, name##_);                                 \
      continue;                                              \
    }                                                        \
    break;
#define IPC_STRUCT(Struct, FIELDS)             \
  void Struct::read(BinaryProtocol& p) {       \
    BinaryProtocol::Nest nest(p);              \
    for (;;) {                                 \
      TType t;                                 \
      int16_t fid;                             \
      p.readFieldBegin(t, fid);                \
      if (t == TType::Stop) break;             \
      switch (fid) { FIELDS default : break; } \
      p.skip(t);                               \
    }                                          \
  }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

#define IPC_F(id, name, Name, kind, masked) describeField(out, first, #name, masked, name##_);
#define IPC_STRUCT(Struct, FIELDS)             \
  std::string Struct::description() const {    \
    std::string out = #Struct "(";             \
    bool first = true;                         \
    FIELDS out += ')';                         \
    (void)first;                               \
    return out;                                \
  }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

#define IPC_F(id, name, Name, kind, masked) archiveField(archiver, #name, name##_);
#define IPC_STRUCT(Struct, FIELDS) \
  void Struct::encode(platform::KeyedArchiver& archiver) const { FIELDS }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

#define IPC_F(id, name, Name, kind, masked) unarchiveField(unarchiver, #name, s->name##_);
#define IPC_STRUCT(Struct, FIELDS)                                                             \
  std::shared_ptr<platform::Archivable> Struct::decode(platform::KeyedUnarchiver& unarchiver) { \
    auto s = std::make_shared<Struct>();                                                       \
    FIELDS return s;                                                                           \
  }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

#define IPC_F(id, name, Name, kind, masked) &&name##_ == other.name##_
#define IPC_STRUCT(Struct, FIELDS) \
  bool Struct::operator==(const Struct& other) const { return true FIELDS; }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

// The full initializers walk the field list twice (parameters, then body),
// so the table is turned into a sequence of tuples first.
#define IPC_SEQ_END(...) IPC_SEQ_END_(__VA_ARGS__)
#define IPC_SEQ_END_(...) __VA_ARGS__##_END
#define IPC_PARAM(id, name, Name, kind, masked) , KindTraits<FieldKind::kind>::Value name##In
#define IPC_SETTER(id, name, Name, kind, masked) s.set##Name(std::move(name##In));
#define IPC_PA(...) IPC_PARAM(__VA_ARGS__) IPC_PB
#define IPC_PB(...) IPC_PARAM(__VA_ARGS__) IPC_PA
#define IPC_PA_END
#define IPC_PB_END
#define IPC_SA(...) IPC_SETTER(__VA_ARGS__) IPC_SB
#define IPC_SB(...) IPC_SETTER(__VA_ARGS__) IPC_SA
#define IPC_SA_END
#define IPC_SB_END
#define IPC_F(...) (__VA_ARGS__)
#define IPC_STRUCT(Struct, FIELDS)                                   \
  Struct make##Struct(AllFields IPC_SEQ_END(IPC_PA FIELDS)) {      \
    Struct s;                                                        \
    IPC_SEQ_END(IPC_SA FIELDS)                                     \
    return s;                                                        \
  }
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

void registerIpcArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
#define IPC_F(id, name, Name, kind, masked)
#define IPC_STRUCT(Struct, FIELDS) platform::KeyedUnarchiver::registerClass(#Struct, &Struct::decode);
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F
  });
}

const char* ipcResultMessage(int32_t code) {
  switch (code) {
    case kIpcSuccess: return "GetInitialKeyExchange - SUCCESS";
    case IPC_ERROR_PUBLICKEY_MISSMATCH: return "IPC_ERROR_PUBLICKEY_MISSMATCH";
    case IPC_ERROR_TRANSPORT: return "IPC_ERROR_TRANSPORT";
    case IPC_ERROR_NS_HANDLED_EXCEPTION: return "IPC_ERROR_NS_HANDLED_EXCEPTION";
    case IPC_ERROR_SESSIONCONTEXT_MISSMATCH: return "IPC_ERROR_SESSIONCONTEXT_MISSMATCH";
    case IPC_ERROR_NONCE_MISSMATCH: return "IPC_ERROR_NONCE_MISSMATCH";
    case IPC_ERROR_REQUEST_INVALID: return "IPC_ERROR_REQUEST_INVALID";
    case IPC_ERROR_SAML_NOTSETUP: return "GetStowboxAuthToken - IPC_ERROR_SAML_NOTSETUP";
    case kIpcStowboxFailure: return "GetStowboxAuthToken - FAILURE";
    default: return "";
  }
}

IPCException ipcResult(int32_t code) {
  IPCException e;
  e.setErrorCode(code);
  e.setMessage(std::string(ipcResultMessage(code)));
  return e;
}

}  // namespace ipc
