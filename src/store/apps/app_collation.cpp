#include "store/apps/app_collation.h"

#include <memory>
#include <vector>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace appcollation {

namespace {

// Collators are cheap to clone; one per thread and strength keeps set-up off
// the shared instance.
icu::Collator* collator(Strength strength) {
  thread_local std::unique_ptr<icu::Collator> blind, cased;
  auto& slot = strength == Strength::CaseBlind ? blind : cased;
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    // The C and POSIX locales map to en_US_POSIX, whose order is the ASCII
    // table's: letter case then differs at the first level. The root order
    // is the language-neutral one.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    slot.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !slot) {
      status = U_ZERO_ERROR;
      slot.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (slot) slot->setStrength(strength == Strength::CaseBlind ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
  }
  return slot.get();
}

}  // namespace

std::string sortKey(std::string_view utf8, Strength strength) {
  icu::Collator* c = collator(strength);
  // Without any collator (no ICU data) the bytes order the names.
  if (!c) return std::string(utf8);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  uint8_t small[128];
  int32_t n = c->getSortKey(s, small, sizeof small);
  if (n <= int32_t(sizeof small)) return std::string(reinterpret_cast<char*>(small), n > 0 ? size_t(n - 1) : 0);
  std::vector<uint8_t> big(static_cast<size_t>(n));
  n = c->getSortKey(s, big.data(), n);
  // The key ends in a NUL, which is not part of the comparison.
  return std::string(reinterpret_cast<char*>(big.data()), n > 0 ? size_t(n - 1) : 0);
}

int compare(std::string_view a, std::string_view b, Strength strength) {
  icu::Collator* c = collator(strength);
  if (!c) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = c->compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                      icu::StringPiece(b.data(), int32_t(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace appcollation
