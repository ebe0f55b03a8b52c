/*
 * Holds two separate maskers for log text. fixString runs the text through a fixed table of marker
 * pairs, each pair working on the result of the one before. maskedBodyForLog handles HTTP bodies:
 * it first refuses bytes that are not UTF-8, then tries the body as a form, and otherwise looks
 * for credential words in the names of XML elements, attributes and JSON members. Nothing here
 * keeps state between calls except the constant table.
 */
#include "base/log_masking.h"

#include <algorithm>
#include <cctype>

#include "base/utf.h"

namespace {

// Masks every value of one marker pair; a value runs to the end marker or,
// when none follows, to the end of the text.
std::string maskPair(std::string_view text, std::string_view start, std::string_view end) {
  size_t at = text.find(start);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  while (at != std::string_view::npos) {
    size_t valueStart = at + start.size();
    size_t valueEnd = text.find(end, valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = text.size();
    out.append(text.substr(copied, valueStart - copied));
    // An empty value gets no dots, so the log still shows that it was empty.
    if (valueEnd > valueStart) out.append("...");
    // The end marker is not part of the value: copying resumes at it, so it goes out with the next
    // piece. With "Domain=" and a newline, "Domain=abc\nx" has its value from 7 to 10 and becomes
    // "Domain=...\nx".
    copied = valueEnd;
    // The search for the next start goes on behind the end marker, so one that shares characters
    // with a start marker is not matched twice.
    size_t next = valueEnd == text.size() ? valueEnd : valueEnd + end.size();
    at = next >= text.size() ? std::string_view::npos : text.find(start, next);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& LoggingUtilities::markers() {
  // Some start markers contain others: "Password=" is also found inside "ClearPassword=", and
  // "Cookie: " inside "Set-Cookie: ". The second pass then replaces "..." by "...", which changes
  // nothing.
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"<for-service>", "</for-service>"},
      {"OrvaneAuth realm=\\\"", "\\"},
      {"<token>", "</token>"},
      {"Authorization = \"OrvaneAuth ", "\""},
      {"setting token OrvaneAuth ", " "},
      {"authToken set: OrvaneAuth ", "."},
      {"<dstkres:for-service>", "</dstkres:for-service>"},
      {"<dstkres:token-template>", "</dstkres:token-template>"},
      {"<dstkres:token>", "</dstkres:token>"},
      {"Return propertyValue ", "."},
      {"propertyId MamPolicies is set to ", "."},
      {"ClearPassword=", "\n"},
      {"Domain=", "\n"},
      {"LaunchReference=", "\n"},
      {"LogonTicket=", "\n"},
      {"SessionsharingKey=", "\n"},
      {"TGW_AAAC=", ";"},
      {"<logonTicket>", "</logonTicket>"},
      {"realm=<", ">"},
      {"\"X-Orvane-Device-Token\" = ", ";"},
      // Launch-file passwords, Basic credentials and session cookies.
      {"Password=", "\n"},
      {"Authorization: ", "\n"},
      {"Cookie: ", "\n"},
      {"Set-Cookie: ", "\n"},
  };
  return table;
}

std::string LoggingUtilities::fixString(std::string_view text) {
  std::string result(text);
  for (const auto& [start, end] : markers())
    if (result.find(start) != std::string::npos) result = maskPair(result, start, end);
  return result;
}

std::optional<std::string> LoggingUtilities::fixString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The explicit view selects the other overload; a plain std::string converts equally well to
  // both parameter types and the call would be ambiguous.
  return fixString(std::string_view(*text));
}

// ---- bodies of HTTP exchanges ----

namespace {

std::string lower(std::string s) {
  // The cast matters for bytes from 0x80 up: where char is signed they are negative, and
  // std::tolower is undefined for such values.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}


// Quotes, braces and angle brackets are refused so that XML or JSON containing '=' does not pass
// as a form: in <a b="1"> the first name would be "<a b".
bool formKeyChar(char c) {
  return !std::isspace(static_cast<unsigned char>(c)) && c != '=' && c != '&' && c != '<' && c != '>' && c != '"' &&
         c != '{' && c != '}';
}

// A form body: '&'-separated fields, at least one of them name=value, every
// name free of spaces and markup. Empty fields (a trailing '&') are allowed.
bool looksLikeForm(const std::string& text) {
  bool anyValue = false;
  size_t pos = 0;
  // The bound is inclusive so that a trailing '&' yields one last empty field; after the final
  // field pos is size + 1 and the loop ends. An empty text is one empty field without a value,
  // hence no form.
  while (pos <= text.size()) {
    size_t amp = std::min(text.find('&', pos), text.size());
    std::string_view field(text.data() + pos, amp - pos);
    size_t eq = field.find('=');
    // Without a '=' eq is npos and the whole field counts as the name, so it must pass the same
    // character check.
    std::string_view name = field.substr(0, eq);
    if (!field.empty() && (name.empty() || !std::all_of(name.begin(), name.end(), formKeyChar))) return false;
    if (eq != std::string_view::npos) anyValue = true;
    pos = amp + 1;
  }
  return anyValue;
}

// Matches the words anywhere in the name and in either case, so "sessionTokenId" counts, but so
// does "monkey" through "key". A new word here widens the masking of elements, attributes and JSON
// members alike.
bool credentialName(std::string_view name) {
  static const char* kWords[] = {"pass", "pwd", "pin", "secret", "token", "credential", "authorization", "answer",
                                 "otp", "key", "ticket", "cookie", "assertion"};
  std::string n = lower(std::string(name));
  for (const char* w : kWords)
    if (n.find(w) != std::string::npos) return true;
  return false;
}

bool xmlNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-'; }

// Every text between tags inside an element whose name carries a
// credential word becomes "***"; the markup stays readable.
std::string maskCredentialElements(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lt = text.find('<', pos);
    if (lt == std::string::npos) break;
    size_t nameEnd = lt + 1;
    while (nameEnd < text.size() && xmlNameChar(text[nameEnd])) ++nameEnd;
    std::string_view name(text.data() + lt + 1, nameEnd - lt - 1);
    size_t gt = text.find('>', nameEnd);
    // Only a real opening tag has content to mask. An empty name rules out "</", "<!" and "<?", a
    // '/' before '>' rules out self-closing tags, and the name must end at '>' or a space.
    bool opening = !name.empty() && gt != std::string::npos && text[gt - 1] != '/' &&
                   (nameEnd == gt || std::isspace(static_cast<unsigned char>(text[nameEnd])));
    size_t close = std::string::npos;
    if (opening && credentialName(name)) {
      const std::string closing = "</" + std::string(name);
      // A longer name with the same beginning is passed over: for "Token", "</TokenType>" fails
      // because 'T' follows the name instead of '>'. Spaces before the '>' are accepted.
      for (size_t c = text.find(closing, gt); c != std::string::npos; c = text.find(closing, c + 1)) {
        size_t e = c + closing.size();
        while (e < text.size() && std::isspace(static_cast<unsigned char>(text[e]))) ++e;
        if (e < text.size() && text[e] == '>') {
          close = c;
          break;
        }
      }
    }
    if (close == std::string::npos) {
      // Moves past the name, or at least past the '<', so that each round makes progress. The
      // attributes and text that follow are copied by a later round.
      size_t next = nameEnd > lt + 1 ? nameEnd : lt + 1;
      out.append(text, pos, next - pos);
      pos = next;
      continue;
    }
    out.append(text, pos, gt + 1 - pos);
    for (size_t i = gt + 1; i < close;) {
      if (text[i] == '<') {
        size_t e = text.find('>', i);
        // Nested tags are copied whole but never beyond close, which keeps i from running past the
        // element's end.
        e = e == std::string::npos || e > close ? close : e + 1;
        out.append(text, i, e - i);
        i = e;
      } else {
        size_t e = std::min(text.find('<', i), close);
        // One mark replaces the whole run of text up to the next tag, so its length is hidden too.
        // <Pin>12</Pin> becomes <Pin>***</Pin>; spaces between nested tags are replaced as well.
        out += "***";
        i = e;
      }
    }
    pos = close;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The values of attributes (name="value") and JSON members ("name": value)
// whose names carry a credential word become "***". One pass, no regex:
// bodies may be long.
std::string maskCredentialValues(const std::string& t) {
  const size_t n = t.size();
  auto skipSpaces = [&](size_t p) {
    while (p < n && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
    return p;
  };
  // Steps over the character after a backslash, so an escaped quote does not end the JSON string.
  auto quoteEnd = [&](size_t p) {  // p: an opening quote
    for (size_t k = p + 1; k < n; ++k) {
      if (t[k] == '\\') {
        ++k;
        continue;
      }
      if (t[k] == '"') return k;
    }
    return std::string::npos;
  };
  std::string out;
  size_t i = 0;
  while (i < n) {
    if (xmlNameChar(t[i])) {
      size_t e = i;
      while (e < n && xmlNameChar(t[e])) ++e;
      size_t p = skipSpaces(e);
      if (p < n && t[p] == '=') {
        size_t q = skipSpaces(p + 1);
        size_t close = q < n && t[q] == '"' ? t.find('"', q + 1) : std::string::npos;
        if (close != std::string::npos && credentialName(std::string_view(t.data() + i, e - i))) {
          out.append(t, i, q + 1 - i);
          out += "***";
          i = close;
          continue;
        }
      }
      out.append(t, i, e - i);
      i = e;
      continue;
    }
    if (t[i] == '"') {
      size_t close = quoteEnd(i);
      if (close == std::string::npos) break;
      size_t p = skipSpaces(close + 1);
      if (p < n && t[p] == ':' && credentialName(std::string_view(t.data() + i + 1, close - i - 1))) {
        size_t v = skipSpaces(p + 1), end = std::string::npos;
        if (v < n && t[v] == '"') {
          size_t ve = quoteEnd(v);
          if (ve != std::string::npos) end = ve + 1;
        } else {
          // A bare value is a number or a word such as true. It is replaced by a quoted mark,
          // which keeps the member readable as JSON: "pin": 1234 becomes "pin": "***".
          size_t ve = v;
          while (ve < n && (std::isalnum(static_cast<unsigned char>(t[ve])) || t[ve] == '-' || t[ve] == '+' ||
                            t[ve] == '.'))
            ++ve;
          if (ve > v) end = ve;
        }
        if (end != std::string::npos) {
          out.append(t, i, v - i);
          out += "\"***\"";
          i = end;
          continue;
        }
      }
      out.append(t, i, close + 1 - i);
      i = close + 1;
      continue;
    }
    out += t[i++];
  }
  out.append(t, i, std::string::npos);
  return out;
}

}  // namespace

std::string maskedBodyForLog(const std::vector<uint8_t>& body) {
  std::string text(body.begin(), body.end());
  if (!base::isValidUtf8(text)) return "Removed.";
  // Form bodies: every value.
  if (looksLikeForm(text)) {
    std::string out;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t amp = std::min(text.find('&', pos), text.size());
      std::string field = text.substr(pos, amp - pos);
      if (pos) out += "&";
      size_t eq = field.find('=');
      out += eq == std::string::npos ? field : field.substr(0, eq) + "=***";
      pos = amp + 1;
    }
    return out;
  }
  // XML elements (all the text inside them, nested elements included) and
  // attributes, and JSON members, whose names carry a credential word.
  return maskCredentialValues(maskCredentialElements(text));
}
