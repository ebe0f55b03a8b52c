/*
 * Maps a state number to its constant's name; the strings are literals, so callers must not free
 * them.
 */
#include "smartcard/card/smart_card_state.h"

const char* SmartCardState::description() const {
  switch (state_) {
    case kSmartcardReaderUnknownState: return "kSmartcardReaderUnknownState";
    case kSmartcardReaderPresent: return "kSmartcardReaderPresent";
    case kSmartcardReaderWithoutCard: return "kSmartcardReaderWithoutCard";
    case kSmartcardReaderWithBadCard: return "kSmartcardReaderWithBadCard";
    case kSmartcardReaderWithValidCard: return "kSmartcardReaderWithValidCard";
    case kSmartcardReaderWithCorrectCard: return "kSmartcardReaderWithCorrectCard";
    case kSmartcardReaderWithIncorrectCard: return "kSmartcardReaderWithIncorrectCard";
    case kSmartcardReaderWithAuthenticatedCard: return "kSmartcardReaderWithAuthenticatedCard";
    case kSmartcardReaderWithBlockedCard: return "kSmartcardReaderWithBlockedCard";
    // The constructor takes any int32_t, so numbers without a constant do arrive here: 7, for
    // example, lies in the gap between 4 and 10.
    default: return "<Illegal value>";
  }
}
