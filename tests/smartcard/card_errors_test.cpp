// Error objects of the card stack: the three domains, the DIVA status texts
// and the mapping of libcurl results onto URL-loading errors.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/url_loading.h"
#include "smartcard/diva/diva_errors.h"

namespace {

TEST(CardErrors, NoErrorForZero) {
  EXPECT_FALSE(DivaErrors::curlCodeToError(0));
  EXPECT_FALSE(DivaErrors::divaStatusToError(0));
  EXPECT_FALSE(DivaErrors::divaStatusToError(0, base::Error("x", 1)));
  EXPECT_FALSE(DivaErrors::openSslCodeToError(0));
  EXPECT_FALSE(DivaErrors::mapToNativeHttpError(std::nullopt));
}

TEST(CardErrors, CurlCodesKeepLibcurlsTextAndTlsConnectBecomesStatus4) {
  auto e = DivaErrors::curlCodeToError(CURLE_RECV_ERROR);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, "com.orvane.curlerror");
  EXPECT_EQ(e->code, 56);
  EXPECT_EQ(e->description(), curl_easy_strerror(CURLE_RECV_ERROR));

  auto tls = DivaErrors::curlCodeToError(35);
  ASSERT_TRUE(tls);
  EXPECT_EQ(tls->domain, "com.orvane.kurlerror");
  EXPECT_EQ(tls->code, 4);
  EXPECT_EQ(tls->description(), "DIVA_ERROR_SSL_CONNECT_FAILURE");
  auto inner = underlyingError(*tls);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->domain, "com.orvane.curlerror");
  EXPECT_EQ(inner->code, 35);
}

TEST(CardErrors, DivaStatusesCarryTheirNameAndInnerError) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{1, "DIVA_REQUEST_CANCELLED"},
               {2, "DIVA_ERROR_COULD_NOT_SET_OPENSSL_CERTIFICATE"},
               {3, "DIVA_ERROR_COULD_NOT_SET_OPENSSL_SMARTCARD_PRIVATE_KEY"},
               {4, "DIVA_ERROR_SSL_CONNECT_FAILURE"},
               {5, "The smart-card sign-on was cancelled."},  // the table has a text for it
               {42, "DIVA_STATUS_UNKNOWN"}};
  for (const auto& c : cases) {
    auto ssl = DivaErrors::openSslCodeToError(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_CERTIFICATE_ASSIGNED));
    auto e = DivaErrors::divaStatusToError(c.status, ssl);
    ASSERT_TRUE(e) << c.status;
    EXPECT_EQ(e->domain, "com.orvane.kurlerror");
    EXPECT_EQ(e->code, c.status);
    EXPECT_EQ(e->description(), c.text);
    auto inner = underlyingError(*e);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->domain, "com.orvane.opensslerror");
    EXPECT_EQ(inner->description(), "no certificate assigned");
    EXPECT_FALSE(underlyingError(*DivaErrors::divaStatusToError(c.status)));
  }
}

TEST(CardErrors, OpensslCodeWithoutReasonGivesNoReasonText) {
  auto e = DivaErrors::openSslCodeToError(ERR_PACK(ERR_LIB_SSL, 0, 4095));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, "com.orvane.opensslerror");
  EXPECT_EQ(e->userInfo.count(base::Error::kLocalizedDescriptionKey), 0u);
  EXPECT_EQ(e->description().find("null"), std::string::npos);
}

TEST(CardErrors, CurlErrorsMapOntoUrlErrors) {
  struct Case {
    int curl;
    long url;
  } cases[] = {{6, platform::kUrlErrorCannotFindHost},
               {7, platform::kUrlErrorCannotConnectToHost},
               {28, platform::kUrlErrorTimedOut},
               {60, platform::kUrlErrorServerCertificateUntrusted}};
  for (const auto& c : cases) {
    auto m = DivaErrors::mapToNativeHttpError(DivaErrors::curlCodeToError(c.curl));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->domain, platform::kUrlErrorDomain);
    EXPECT_EQ(m->code, c.url);
    auto inner = underlyingError(*m);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->domain, "com.orvane.curlerror");
    EXPECT_EQ(inner->code, c.curl);
  }
  auto unchanged = DivaErrors::mapToNativeHttpError(DivaErrors::curlCodeToError(56));
  EXPECT_EQ(unchanged->domain, "com.orvane.curlerror");
  EXPECT_EQ(unchanged->code, 56);
  auto diva = DivaErrors::mapToNativeHttpError(DivaErrors::curlCodeToError(35));
  EXPECT_EQ(diva->domain, "com.orvane.kurlerror");
  EXPECT_EQ(diva->code, 4);
}

}  // namespace
