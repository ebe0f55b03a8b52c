#pragma once
// The one PKCS#11 function list the card stack hands out: every function
// writes a trace line to the SDK log and then calls the card module's own
// function with the same arguments. Its C_GetFunctionList slot is the
// module's own getter, so a list fetched through it is not traced.
// Attribute values are never traced, except labels and object classes.

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <optional>
#include <string>

// The natural (unpacked) layout of the list, as the module uses it.
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == sizeof(void*));
static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) == sizeof(void*) * 68);
static_assert(sizeof(CK_FUNCTION_LIST) == sizeof(void*) * 69);

inline constexpr const char* kSmartCardModuleSetting = "SmartCardPkcs11Module";

class SmartCardType {
 public:
  static int cardType() { return 1; }  // PIV
  static const char* description() { return "PIV"; }
  // The module's C_GetFunctionList: one installed by setPkcs11FunctionList,
  // else the one of the module file named by the setting
  // "SmartCardPkcs11Module" (loaded once). Null when there is none.
  static CK_C_GetFunctionList pkcs11FunctionList();
  static void setPkcs11FunctionList(CK_C_GetFunctionList getter);
  // Why the module of the setting gave no function list (none set, the file
  // does not load, no C_GetFunctionList in it), naming the setting and the
  // file; none while it answers or was not asked for yet.
  static std::optional<std::string> moduleProblem();
  // The module's own list as its getter answered it, once the traced list
  // is built (null before). Asking the module's C_GetFunctionList slot
  // again is not the same: with p11-kit's proxy in the process that slot
  // can bind to the proxy's export of the same name.
  static CK_FUNCTION_LIST* untracedFunctionList();
};

// CKR_OK with the wrapped list; CKR_GENERAL_ERROR (and a null list) while no
// module answers, so nobody calls through a missing list.
extern "C" CK_RV Pkcs11InterceptorGetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// capacity: the byte counts the value buffers hold, when a module's
// answered lengths may exceed them; null: the lengths are the caller's own.
void traceAttributes(CK_ATTRIBUTE_PTR attributes, CK_ULONG count, const CK_ULONG* capacity = nullptr);
// The trace text of one attribute ("type=0x3 (CKA_LABEL) pValue=... (Identity) valueLen=8");
// no more than capacity bytes of the value are read.
std::string attributeTraceText(const CK_ATTRIBUTE& attribute, CK_ULONG capacity);
