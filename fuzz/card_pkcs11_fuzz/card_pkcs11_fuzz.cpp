// A card module that answers from the input: slot lists, token flags, found
// objects, attribute lengths (absent, zero, huge, shorter than asked),
// labels and certificate bytes, and log-in results, through the traced list
// and the card session's certificate choice and PIN check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_log.h"

namespace {

// One cursor shared by all the stubs: the order in which the card code calls the module decides
// which input byte answers which question.
const uint8_t* g_data = nullptr;
size_t g_left = 0;

// Spent input reads as 0 from here on, which result() turns into CKR_OK and sFindObjects into no
// objects, so a short input still runs to the end.
uint8_t byte() {
  if (!g_left) return 0;
  --g_left;
  return *g_data++;
}
unsigned word() { return byte() << 8 | byte(); }

CK_RV result() {
  // Mostly success, sometimes one of a few failures.
  uint8_t b = byte();
  static const CK_RV failures[] = {CKR_GENERAL_ERROR, CKR_PIN_INCORRECT, CKR_BUFFER_TOO_SMALL,
                                   CKR_ATTRIBUTE_TYPE_INVALID, CKR_DEVICE_ERROR};
  // 200 to 255 fail, 56 values of 256; 201, for example, gives 201 % 5 = 1, CKR_PIN_INCORRECT.
  return b < 200 ? CKR_OK : failures[b % 5];
}

CK_RV sInitialize(void*) { return result(); }
CK_RV sFinalize(void*) { return CKR_OK; }
CK_RV sGetSlotList(CK_BBOOL, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
  CK_RV rv = result();
  if (rv != CKR_OK) return rv;
  // PKCS#11 asks twice: a null array wants only the count, 0 to 3 here, and the second call fills
  // as many entries as the caller's *count says.
  if (!slots) {
    *count = byte() % 4;
    return CKR_OK;
  }
  for (CK_ULONG i = 0; i < *count; ++i) slots[i] = byte();
  return CKR_OK;
}
CK_RV sGetSlotInfo(CK_SLOT_ID, CK_SLOT_INFO_PTR info) {
  // Text fields in PKCS#11 are padded with blanks and have no terminator; the fill also sets each
  // byte of the numeric fields to 0x20.
  memset(info, ' ', sizeof *info);
  return result();
}
CK_RV sGetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO_PTR info) {
  memset(info, 0, sizeof *info);
  // The shift puts the 16 input bits at bits 4 to 19, which takes in the user PIN count flags:
  // 0x1000 becomes 0x10000, CKF_USER_PIN_COUNT_LOW.
  info->flags = static_cast<CK_FLAGS>(word()) << 4;
  info->flags |= CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
  if (byte() & 1) info->flags &= ~CKF_USER_PIN_INITIALIZED;
  return result();
}
CK_RV sOpenSession(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE_PTR s) {
  *s = byte();
  return result();
}
CK_RV sCloseSession(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV sFindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return result(); }
CK_RV sFindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count) {
  // The status is drawn first but returned last, so handles and count are written even when the
  // call reports a failure.
  CK_RV rv = result();
  CK_ULONG n = byte() % 12;
  // Keeps the writes inside the caller's array: a byte of 23 gives 11, cut to 1 if max is 1.
  if (n > max) n = max;
  for (CK_ULONG i = 0; i < n; ++i) objects[i] = byte();
  *count = n;
  return rv;
}
CK_RV sFindObjectsFinal(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV sGetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  // One status covers the whole template, and the attributes are filled in whether or not it is a
  // failure.
  CK_RV rv = result();
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& a = tmpl[i];
    // A null pValue asks for the length only; otherwise ulValueLen is the room the caller has.
    if (!a.pValue) {
      switch (byte() % 4) {
        case 0: a.ulValueLen = CK_UNAVAILABLE_INFORMATION; break;
        case 1: a.ulValueLen = 0; break;
        case 2: a.ulValueLen = CK_ULONG(1) << 40; break;
        default: a.ulValueLen = word(); break;
      }
    } else {
      // Bounded by the caller's room and by the input left. With room for 20 and 6 bytes left, 6
      // are copied, the next byte() is 0 and the length answered is 6.
      CK_ULONG n = a.ulValueLen < g_left ? a.ulValueLen : g_left;
      memcpy(a.pValue, g_data, n);
      g_data += n;
      g_left -= n;
      // A module may answer a length larger than what it was given.
      a.ulValueLen = byte() == 0xff ? a.ulValueLen + 1 : n;
    }
  }
  return rv;
}
CK_RV sLogin(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) { return result(); }

// Static storage starts zeroed, so entries that setUp does not assign stay null.
CK_FUNCTION_LIST g_list;
CK_RV sGetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  *out = &g_list;
  return CKR_OK;
}

void quiet(const std::string&, int, int, const char*, const char*, int, const std::string&, va_list) {}

bool setUp() {
  g_list.version = {2, 20};
  g_list.C_GetFunctionList = sGetFunctionList;
  g_list.C_Initialize = sInitialize;
  g_list.C_Finalize = sFinalize;
  g_list.C_GetSlotList = sGetSlotList;
  g_list.C_GetSlotInfo = sGetSlotInfo;
  g_list.C_GetTokenInfo = sGetTokenInfo;
  g_list.C_OpenSession = sOpenSession;
  g_list.C_CloseSession = sCloseSession;
  g_list.C_FindObjectsInit = sFindObjectsInit;
  g_list.C_FindObjects = sFindObjects;
  g_list.C_FindObjectsFinal = sFindObjectsFinal;
  g_list.C_GetAttributeValue = sGetAttributeValue;
  g_list.C_Login = sLogin;
  SmartCardType::setPkcs11FunctionList(sGetFunctionList);
  divaSetLogger(quiet);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static runs setUp on the first input only; the list and logger then serve every later run.
  static bool ready = setUp();
  (void)ready;
  // Must come before the first card call, because the stubs draw their answers from this cursor.
  g_data = data;
  g_left = size;
  auto card = SmartCardPkcs11::createWithOpenSession();
  if (!card) return 0;
  SmartCardPkcs11::Attributes attrs;
  if (byte() & 1) attrs[kSubjectCommonNameKey] = "Card Holder";
  std::shared_ptr<X509Wrapper> cert;
  std::string keyLabel;
  card->findCertificateWithLabel("Identity", &attrs, &cert, &keyLabel);
  std::optional<base::Error> error;
  // The PIN's text has no influence on the module, as sLogin ignores it and answers from the
  // input.
  card->checkPin("1234", &error);
  card->getNumberOfPinAttemptsLeft(&error);
  return 0;
}
