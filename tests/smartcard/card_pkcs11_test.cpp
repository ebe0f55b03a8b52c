// The card session over SoftHSM2 through the traced function list: what the
// trace shows (and never shows), the certificate choice, the PIN check and
// the tries left.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>

#include "card_fixture.h"
#include "smartcard/card/certificate_wrapper.h"
#include "smartcard/card/pkcs11_interceptor.h"
#include "smartcard/card/smartcard_pkcs11.h"
#include "smartcard/diva/diva_log.h"

namespace {

std::vector<std::string> g_lines;

void keepLines(const std::string& prefix, int, int, const char*, const char*, int, const std::string& format, va_list args) {
  char buf[1024];
  vsnprintf(buf, sizeof buf, format.c_str(), args);
  g_lines.push_back(prefix + buf);
}

bool traced(const std::string& text) {
  for (const auto& l : g_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// SoftHSM's list, with flags added to what C_GetTokenInfo answers.
CK_FUNCTION_LIST g_patched;
CK_FUNCTION_LIST* g_soft = nullptr;
CK_FLAGS g_extraFlags = 0;

CK_RV patchedTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  CK_RV rv = g_soft->C_GetTokenInfo(slot, info);
  if (rv == CKR_OK) info->flags |= g_extraFlags;
  return rv;
}
CK_RV patchedGetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  *out = &g_patched;
  return CKR_OK;
}

class CardPkcs11 : public cardtest::SoftTokenTest {
 protected:
  void SetUp() override {
    SoftTokenTest::SetUp();
    if (HasFatalFailure()) return;
    makeIdentityCard();
    void* lib = dlopen(cardtest::kSoftHsmModule, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto getter = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    ASSERT_EQ(getter(&g_soft), CKR_OK);
    g_patched = *g_soft;
    g_patched.C_GetTokenInfo = patchedTokenInfo;
    g_patched.C_GetFunctionList = patchedGetFunctionList;
    SmartCardType::setPkcs11FunctionList(patchedGetFunctionList);
    divaSetLogger(keepLines);
  }
  void TearDown() override {
    divaSetLogger(nullptr);
    SoftTokenTest::TearDown();
  }
  std::string chosen(const std::string& label, const SmartCardPkcs11::Attributes* attrs, std::string* keyLabel = nullptr) {
    auto card = SmartCardPkcs11::createWithOpenSession();
    EXPECT_TRUE(card);
    if (!card) return "";
    std::shared_ptr<X509Wrapper> cert;
    std::string key;
    if (!card->findCertificateWithLabel(label, attrs, &cert, &key)) return "none";
    if (keyLabel) *keyLabel = key;
    auto w = CertificateWrapper::initWithX509Certificate(cert->rawPtr());
    return w->subjectCommonName().value_or("?");
  }
};

TEST_F(CardPkcs11, EveryCallIsTracedButNoValueNorLogIn) {
  auto card = SmartCardPkcs11::createWithOpenSession();
  ASSERT_TRUE(card);
  std::shared_ptr<X509Wrapper> cert;
  std::string key;
  ASSERT_TRUE(card->findCertificateWithLabel("Identity", nullptr, &cert, &key));
  std::optional<base::Error> error;
  EXPECT_TRUE(card->checkPin(cardtest::kPin, &error));
  card.reset();
  for (const char* line : {"<SmartCard> : -----> Pkcs11Interceptor: C_Initialize", "-----> Pkcs11Interceptor: C_GetSlotList",
                           "-----> Pkcs11Interceptor: Slot count=", "-----> Pkcs11Interceptor: Slot#0 id=",
                           "-----> Pkcs11Interceptor: C_GetTokenInfo", "-----> Pkcs11Interceptor: C_OpenSession",
                           "-----> Pkcs11Interceptor: rv=0x0 hSession=", "-----> Pkcs11Interceptor: C_FindObjectsInit",
                           "-----> Pkcs11Interceptor: Attribute count=1",
                           "(CKA_CLASS) pValue=", "(CKO_CERTIFICATE) valueLen=8",
                           "-----> Pkcs11Interceptor: C_FindObjects ulMaxObjectCount=10",
                           "-----> Pkcs11Interceptor: object#0 handle=", "-----> Pkcs11Interceptor: C_FindObjectsFinal",
                           "-----> Pkcs11Interceptor: C_GetAttributeValue hSession=", "(CKA_VALUE) pValue=(nil) (null)",
                           "(CKA_LABEL) pValue=", "(Identity) valueLen=8", "-----> Pkcs11Interceptor: C_CloseSession hSession=",
                           "-----> Pkcs11Interceptor: C_Finalize"})
    EXPECT_TRUE(traced(line)) << line;
  // A filled certificate value is never shown, and the PIN log-in is not traced.
  int values = 0;
  for (const auto& l : g_lines) {
    if (l.find("(CKA_VALUE) pValue=0x") != std::string::npos) {
      ++values;
      EXPECT_NE(l.find("(unknown) valueLen="), std::string::npos) << l;
    }
    EXPECT_EQ(l.find("C_Login"), std::string::npos) << l;
    EXPECT_EQ(l.find(cardtest::kPin), std::string::npos) << l;
  }
  EXPECT_GT(values, 0);

  CK_FUNCTION_LIST* wrapped = nullptr;
  ASSERT_EQ(Pkcs11InterceptorGetFunctionList(&wrapped), CKR_OK);
  CK_FUNCTION_LIST* inner = nullptr;
  ASSERT_EQ(wrapped->C_GetFunctionList(&inner), CKR_OK);
  EXPECT_EQ(inner, &g_patched);
  EXPECT_NE(inner, wrapped);
}

TEST_F(CardPkcs11, ChoiceByBothLogonUsagesFirst) {
  issue({"other", "/CN=Client Only", "ca", "rsa-c",
         "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n"});
  putOnCard("other", "02", "Other");
  std::string key;
  EXPECT_EQ(chosen("Other", nullptr, &key), "Card Holder");
  EXPECT_EQ(key, "Identity");
}

TEST_F(CardPkcs11, ExpiredOrNotFittingLogonCertificateIsNeverChosen) {
  issue({"old", "/CN=Old Holder", "ca", "rsa-c", cardtest::kIdentityExt, "20200101000000Z", "20210101000000Z"});
  putOnCard("old", "03", "Old");
  SmartCardPkcs11::Attributes wantOld{{kSubjectCommonNameKey, "Old Holder"}};
  EXPECT_EQ(chosen("Old", &wantOld), "none");
  SmartCardPkcs11::Attributes wantOther{{kSubjectKey, "/CN=Somebody Else"}};
  EXPECT_EQ(chosen("Identity", &wantOther), "none");
}

TEST_F(CardPkcs11, ChoiceByLabelAndSubjectAttributes) {
  issue({"plain", "/CN=Label Holder", "ca", "rsa-c",
         "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth\n"});
  putOnCard("plain", "04", "Plain");
  // The logon certificate does not fit, so the label decides.
  struct Case {
    const char* label;
    SmartCardPkcs11::Attributes attrs;
    const char* expected;
  } cases[] = {
      {"Plain", {{kSubjectKey, "/CN=Label Holder"}}, "Label Holder"},
      {"Plain", {{kSubjectCommonNameKey, "Label Holder"}}, "Label Holder"},
      {"Plain", {{kSubjectKey, "/CN=Label Holder"}, {kSubjectCommonNameKey, "Label Holder"}}, "Label Holder"},
      {"Plain", {{kSubjectKey, "/CN=label holder"}}, "none"},
      {"Plain", {{kSubjectKey, "/CN=Label Holder"}, {"issuerKey", "x"}}, "none"},
      {"Missing", {{kSubjectKey, "/CN=Label Holder"}}, "none"},
  };
  for (const auto& c : cases) {
    std::string key;
    EXPECT_EQ(chosen(c.label, &c.attrs, &key), c.expected) << c.label;
    if (std::string(c.expected) != "none") { EXPECT_EQ(key, "Plain"); }
  }
}

TEST_F(CardPkcs11, WrongPinAndTriesLeftFromTheTokenFlags) {
  auto card = SmartCardPkcs11::createWithOpenSession();
  ASSERT_TRUE(card);
  std::optional<base::Error> error;
  EXPECT_FALSE(card->checkPin("9999", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "com.orvane.CKR_Error");
  EXPECT_EQ(error->code, 160);
  EXPECT_EQ(std::any_cast<int>(error->userInfo["numberOfAttempts"]), card->readNumberOfPinPromptsLeft());

  struct Case {
    CK_FLAGS flags;
    int left;
  } cases[] = {{0, -1}, {CKF_USER_PIN_COUNT_LOW, -1}, {CKF_USER_PIN_FINAL_TRY, 1},
               {CKF_USER_PIN_LOCKED, 0}, {CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, 1}};
  for (const auto& c : cases) {
    g_extraFlags = c.flags;
    EXPECT_EQ(card->readNumberOfPinPromptsLeft(), c.left) << c.flags;
    EXPECT_EQ(card->getNumberOfPinAttemptsLeft(&error), c.left) << c.flags;
  }
  g_extraFlags = CKF_USER_PIN_FINAL_TRY;
  error.reset();
  EXPECT_FALSE(card->checkPin("9998", &error));
  EXPECT_EQ(std::any_cast<int>(error->userInfo["numberOfAttempts"]), 1);
  EXPECT_EQ(std::any_cast<std::string>(error->userInfo["error"]), "Incorrect pin, number of attempts left: 1");
  g_extraFlags = 0;
  EXPECT_TRUE(card->checkPin(cardtest::kPin, &error));

  SmartCardPkcs11 closed;
  EXPECT_EQ(closed.getNumberOfPinAttemptsLeft(&error), -1);
  EXPECT_EQ(error->domain, "com.orvane.pkcs11error");
  EXPECT_FALSE(closed.checkPin(cardtest::kPin, &error));
  EXPECT_EQ(std::any_cast<std::string>(error->userInfo["error"]), "PKCS11 session is not opened.");
}

TEST(CardPkcs11NoModule, ListFailsWithoutAModule) {
  CK_FUNCTION_LIST* list = reinterpret_cast<CK_FUNCTION_LIST*>(1);
  EXPECT_EQ(Pkcs11InterceptorGetFunctionList(&list), CKR_GENERAL_ERROR);
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(SmartCardPkcs11::createWithOpenSession());
}

}  // namespace
