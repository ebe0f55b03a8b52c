#pragma once
// The records of the managed-app IPC service (mamidl_table.h), each with a
// presence flag per field. A string, binary, map or result field may be
// present without a value: the archived form keeps it as a stored null, the
// wire never carries it. Accessors follow the table: appID(), setAppID(),
// appIDIsSet(), unsetAppID(); the constructor taking ipc::allFields sets
// every field in id order.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyed_archive.h"

namespace ipc {

class BinaryProtocol;
class IPCException;

using StringMap = std::map<std::string, std::string>;
using Bytes = std::vector<uint8_t>;

enum class FieldKind { Bool, I16, I32, String, Binary, Map, Result };

template <FieldKind K>
struct KindTraits;
template <>
struct KindTraits<FieldKind::Bool> {
  using Value = bool;
  static constexpr bool object = false;
};
template <>
struct KindTraits<FieldKind::I16> {
  using Value = int16_t;
  static constexpr bool object = false;
};
template <>
struct KindTraits<FieldKind::I32> {
  using Value = int32_t;
  static constexpr bool object = false;
};
template <>
struct KindTraits<FieldKind::String> {
  using Value = std::optional<std::string>;
  static constexpr bool object = true;
};
template <>
struct KindTraits<FieldKind::Binary> {
  using Value = std::optional<Bytes>;
  static constexpr bool object = true;
};
template <>
struct KindTraits<FieldKind::Map> {
  using Value = std::optional<StringMap>;
  static constexpr bool object = true;
};
template <>
struct KindTraits<FieldKind::Result> {
  using Value = std::optional<IPCException>;
  static constexpr bool object = true;
};

template <FieldKind K>
struct Field {
  typename KindTraits<K>::Value v{};
  bool set = false;
  // An object loses its value with its flag; a number keeps it.
  void unset() {
    set = false;
    if constexpr (KindTraits<K>::object) v.reset();
  }
  bool operator==(const Field&) const = default;
};

struct AllFields {};
inline constexpr AllFields allFields{};

// Every record: the wire form, the archived form and the text form.
class IpcStruct : public platform::Archivable {
 public:
  virtual const char* structName() const = 0;
  // Fields absent or present without a value are not written.
  virtual void write(BinaryProtocol& p) const = 0;
  // Unknown ids and known ids of another type are skipped.
  virtual void read(BinaryProtocol& p) = 0;
  // Masked fields show their name only.
  virtual std::string description() const = 0;
  std::string archiveClassName() const override { return structName(); }
};

#define IPC_DECLARE_FIELD(id, name, Name, kind, masked)                                              \
 public:                                                                                           \
  const KindTraits<FieldKind::kind>::Value& name() const { return name##_.v; }                     \
  void set##Name(KindTraits<FieldKind::kind>::Value value) {                                       \
    name##_.v = std::move(value);                                                                  \
    name##_.set = true;                                                                            \
  }                                                                                                \
  bool name##IsSet() const { return name##_.set; }                                                 \
  void unset##Name() { name##_.unset(); }                                                          \
  Field<FieldKind::kind> name##_;

#define IPC_INIT_PARAM(id, name, Name, kind, masked) , KindTraits<FieldKind::kind>::Value name##In
#define IPC_INIT_FIELD(id, name, Name, kind, masked) set##Name(std::move(name##In));

#define IPC_F IPC_DECLARE_FIELD
#define IPC_STRUCT(Struct, FIELDS)                                                                 \
  class Struct : public IpcStruct {                                                                \
   public:                                                                                         \
    Struct() = default;                                                                            \
    const char* structName() const override { return #Struct; }                                   \
    void write(BinaryProtocol& p) const override;                                                  \
    void read(BinaryProtocol& p) override;                                                         \
    std::string description() const override;                                                     \
    void encode(platform::KeyedArchiver& archiver) const override;                                 \
    static std::shared_ptr<platform::Archivable> decode(platform::KeyedUnarchiver& unarchiver);    \
    bool operator==(const Struct& other) const;                                                    \
    FIELDS                                                                                         \
  };
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

// The full initializers: every field in id order, all marked present.
#define IPC_F IPC_INIT_PARAM
#define IPC_STRUCT(Struct, FIELDS) Struct make##Struct(AllFields FIELDS);
#include "ipc/mamidl_table.h"
#undef IPC_STRUCT
#undef IPC_F

#undef IPC_DECLARE_FIELD
#undef IPC_INIT_PARAM
#undef IPC_INIT_FIELD

// Result codes and their messages.
enum IpcResultCode : int32_t {
  kIpcSuccess = 0,
  IPC_ERROR_PUBLICKEY_MISSMATCH = 101,
  IPC_ERROR_TRANSPORT = 102,
  IPC_ERROR_NS_HANDLED_EXCEPTION = 103,
  IPC_ERROR_SESSIONCONTEXT_MISSMATCH = 104,
  IPC_ERROR_NONCE_MISSMATCH = 105,
  IPC_ERROR_REQUEST_INVALID = 106,
  IPC_ERROR_SAML_NOTSETUP = 107,
  kIpcStowboxFailure = 999,
};
// The text sent with a code ("GetInitialKeyExchange - SUCCESS" for 0).
const char* ipcResultMessage(int32_t code);
IPCException ipcResult(int32_t code);

// Makes the records known to the keyed unarchiver (once per process).
void registerIpcArchiveClasses();

}  // namespace ipc
