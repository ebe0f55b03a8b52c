/*
 * Records a connection's errors and turns them into text. setErrorRecord stores a status, a
 * category and parameters; getErrorMessage later picks the category's template and fills it in.
 * Once an actual error has been rendered, the record keeps that message and only the last status
 * still changes. Functions working on a record hold its mutex throughout.
 */
#include "crypto/tls/error_record.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The null entry makes the index equal the category, since category 0 means no error and has no
// template.
const char* const kTemplates[] = {
    nullptr,
#include "crypto/tls/message_templates.inc"
};
constexpr int kTemplateCount = sizeof(kTemplates) / sizeof(kTemplates[0]);  // 1..54

std::string renderParameter(const ErrorParameter& p) {
  char work[1024];
  switch (p.kind) {
    case ErrorParameter::kDate:
      // On a zero return strftime leaves the buffer's contents unspecified, so it is emptied.
      if (strftime(work, sizeof work, "%d %B %Y", &p.date) == 0) work[0] = 0;
      return work;
    case ErrorParameter::kInteger:
      snprintf(work, sizeof work, "%i", p.integer);
      return work;
    default:
      return p.text.substr(0, sizeof work - 1);
  }
}

}  // namespace

const char* brenlocVersionText() {
  static const std::string text = std::string("Brenloc v14.0.0.163203 (") + OpenSSL_version(OPENSSL_VERSION) + ")";
  return text.c_str();
}

// Null text keeps length 0, while an empty string gets length 1 for its terminator.
ErrorParameterPtr makeStringParameter(const char* text) {
  auto p = std::make_unique<ErrorParameter>();
  p->kind = ErrorParameter::kString;
  if (text) {
    p->text = text;
    p->length = static_cast<int>(p->text.size()) + 1;
  }
  return p;
}

ErrorParameterPtr makeIntegerParameter(int32_t value) {
  auto p = std::make_unique<ErrorParameter>();
  p->kind = ErrorParameter::kInteger;
  p->length = 4;
  p->integer = value;
  return p;
}

ErrorParameterPtr makeDateParameter(const struct tm* date) {
  // A missing date becomes an empty string parameter, so its placeholder vanishes from the
  // message.
  if (!date) return makeStringParameter(nullptr);
  auto p = std::make_unique<ErrorParameter>();
  p->kind = ErrorParameter::kDate;
  p->length = 44;
  p->date = *date;
  return p;
}

int defaultMessageLoader(int category, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const char* text = nullptr;
  if (category >= 1 && category < kTemplateCount) text = kTemplates[category];
  else if (category == 55) text = brenlocVersionText();
  if (!text) return 0;
  snprintf(buffer, size, "%s", text);
  return 1;
}

// The first rendered error wins: a later call changes lastStatus alone, so the message pointer
// already handed out stays valid. Before rendering, a newer error replaces the older one.
SSL_STATUS setErrorRecord(SslErrorRecord& record, int category, SSL_STATUS status, ErrorParameterPtr p1,
                          ErrorParameterPtr p2, ErrorParameterPtr p3, ErrorParameterPtr p4) {
  std::lock_guard<std::mutex> lock(record.mutex);
  record.lastStatus = status;
  if (record.rendered && !record.renderedWithoutError) return status;  // frozen; parameters dropped
  record.rendered = 0;
  record.renderedWithoutError = false;
  record.message.clear();
  // These two statuses override the caller's category and first parameter: category 2 is shown
  // with the status number. The other three parameters are kept.
  if (status == SSL_STATUS_OUT_OF_MEMORY || status == SSL_STATUS_BUFFER_TOO_SMALL) {
    p1 = makeIntegerParameter(status);
    category = 2;
  }
  record.category = category;
  record.parameters[0] = std::move(p1);
  record.parameters[1] = std::move(p2);
  record.parameters[2] = std::move(p3);
  record.parameters[3] = std::move(p4);
  return status;
}

// The loader runs with the mutex held, so it must not call back into the same record. It matters
// only on the first rendering; later calls return the stored text.
const char* getErrorMessage(SslErrorRecord& record, ErrorTextLoader loader) {
  if (!loader) loader = defaultMessageLoader;
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.rendered) return record.message.c_str();
  record.rendered = 1;
  if (record.category == 0) {
    record.category = 1;
    record.renderedWithoutError = true;
  }
  std::string params[4];
  for (int i = 0; i < 4; ++i)
    if (record.parameters[i]) params[i] = renderParameter(*record.parameters[i]);

  char templ[SslErrorRecord::kMessageSize];
  // A loader that returns 0 is asked once more, for category 2, before the fixed text is used.
  if (!loader(record.category, templ, sizeof templ) && !loader(2, templ, sizeof templ)) {
    record.message = "Could not load error string.";
    return record.message.c_str();
  }
  // Placeholders %1..%4 take the parameter of that number; the message stops
  // short of the buffer size.
  std::string out;
  const size_t limit = SslErrorRecord::kMessageSize - 1;
  // One pass only: "%1 of %2" with 3 and 7 gives "3 of 7", and a "%1" inside a parameter is not
  // expanded. "%5" is copied unchanged.
  for (const char* p = templ; *p && out.size() < limit; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '4') {
      out += params[p[1] - '1'];
      ++p;
    } else {
      out += *p;
    }
  }
  // The loop checks the length before appending, so a long parameter can overshoot the limit of
  // 1023.
  if (out.size() > limit) out.resize(limit);
  record.message = out;
  return record.message.c_str();
}

// The result points into the record and is overwritten by the next call for the same index.
const char* getErrorParameterText(SslErrorRecord& record, int index) {
  if (index < 1 || index > 4) return nullptr;
  std::lock_guard<std::mutex> lock(record.mutex);
  const ErrorParameterPtr& p = record.parameters[index - 1];
  if (!p) return nullptr;
  std::string text = renderParameter(*p);
  snprintf(record.parameterText[index - 1], sizeof record.parameterText[0], "%s", text.c_str());
  return record.parameterText[index - 1];
}

// Alerts 40 to 47 map to alert + 7, so 42 gives 49; unlisted ones such as 48 give 55.
SSL_STATUS mapAlertToStatus(int alert) {
  switch (alert) {
    case 0: return 43;
    case 10: return 44;
    case 20: return 45;
    case 30: return 46;
    case 40: return 47;
    case 41: return 48;
    case 42: return 49;
    case 43: return 50;
    case 44: return 51;
    case 45: return 52;
    case 46: return 53;
    case 47: return 54;
    default: return 55;
  }
}

// Several inputs share a result (9, 13 and 15 all give 5), so the mapping cannot be reversed. Only
// 0 maps to 0, and unknown values become 3.
SSL_STATUS mapKeystoreStatus(int status) {
  switch (status) {
    case 0: return 0;
    case 1: case 2: case 3: return 54;
    case 4: return 71;
    case 5: return 8;
    case 6: return 6;
    case 7: return 9;
    case 8: return 30;
    case 9: case 13: case 15: return 5;
    case 10: return 12;
    case 11: return 26;
    case 12: return 58;
    case 14: return 96;
    default: return 3;
  }
}
