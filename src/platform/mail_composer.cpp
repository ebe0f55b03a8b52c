#include "platform/mail_composer.h"
#include "platform/private_files.h"

#include <ctime>
#include <span>
#include <system_error>

#include "base/base64.h"
#include "base/uuid.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/device_environment.h"
#include "platform/host_paths.h"

namespace platform {

namespace {

bool hasControl(const std::string& v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool isAscii(const std::string& v) {
  for (unsigned char c : v)
    if (c >= 0x80) return false;
  return true;
}

std::span<const uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Base64 in lines of 76 characters, as MIME wants.
std::string base64Lines(std::span<const uint8_t> data) {
  std::string b = base::base64Encode(data), out;
  for (size_t i = 0; i < b.size(); i += 76) {
    out += b.substr(i, 76);
    out += "\r\n";
  }
  return out;
}

// RFC 2047 encoded words for non-ASCII header text.
std::string headerText(const std::string& v) {
  if (isAscii(v)) return v;
  return "=?UTF-8?B?" + base::base64Encode(asBytes(v)) + "?=";
}

// A MIME parameter: quoted when plain, RFC 2231 percent form otherwise.
std::string parameter(const std::string& name, const std::string& value) {
  bool plain = isAscii(value) && value.find_first_of("\"\\") == std::string::npos;
  if (plain) return name + "=\"" + value + "\"";
  static const char* hex = "0123456789ABCDEF";
  std::string enc;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      enc.push_back(char(c));
    } else {
      enc.push_back('%');
      enc.push_back(hex[c >> 4]);
      enc.push_back(hex[c & 15]);
    }
  }
  return name + "*=UTF-8''" + enc;
}

std::string rfc5322Date(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string joinRecipients(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& r : list) {
    if (!out.empty()) out += ", ";
    out += r;
  }
  return out;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The entity at text[at] ('&'), appended to out; answers the bytes read.
size_t decodeEntity(std::string_view text, size_t at, std::string& out) {
  static const std::pair<const char*, const char*> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  size_t semi = text.find(';', at);
  if (semi == std::string_view::npos || semi - at > 10) {
    out += '&';
    return 1;
  }
  std::string_view name = text.substr(at + 1, semi - at - 1);
  for (auto& [n, v] : named)
    if (name == n) {
      out += v;
      return semi - at + 1;
    }
  if (name.size() > 1 && name[0] == '#') {
    unsigned long cp = 0;
    bool hex = name[1] == 'x' || name[1] == 'X';
    bool ok = name.size() > (hex ? 2u : 1u);
    for (char c : name.substr(hex ? 2 : 1)) {
      int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0 || cp > 0x10FFFF) {
        ok = false;
        break;
      }
      cp = cp * (hex ? 16 : 10) + unsigned(d);
    }
    if (ok && cp > 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      if (cp < 0x80) {
        out += char(cp);
      } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
      } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
      }
      return semi - at + 1;
    }
  }
  out += '&';
  return 1;
}

std::string htmlText(std::string_view html) {
  std::string out;
  auto lineEnd = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  for (size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<') {
      size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;  // a tag cut off: nothing of it shows
      std::string tag = lowered(html.substr(i + 1, end - i - 1));
      size_t n = tag.find_first_of(" /\t\r\n", tag[0] == '/' ? 1 : 0);
      std::string name = tag.substr(0, n);
      if (name == "br" || name == "p" || name == "/p" || name == "div" || name == "/div" || name == "li")
        lineEnd();
      i = end + 1;
    } else if (c == '&') {
      i += decodeEntity(html, i, out);
    } else if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      // White space in HTML source is one space, none at a line's start.
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// One body part's header and base64 content.
std::string bodyPart(const std::string& type, const std::string& body) {
  return "Content-Type: " + type + "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64Lines(asBytes(body));
}

}  // namespace

std::string MailComposer::plainBody() const { return html_ ? htmlText(body_) : body_; }

std::filesystem::path MailComposer::outboxDirectory() { return HostPaths::library() / "Outbox"; }

bool MailComposer::canSendMail() {
  std::error_code ec;
  makePrivateDirectories(outboxDirectory());
  return std::filesystem::is_directory(outboxDirectory(), ec);
}

std::optional<std::string> MailComposer::message(base::Error* error) const {
  auto refuse = [&](const std::string& what) -> std::optional<std::string> {
    if (error) *error = base::Error(kErrorDomain, kBadHeaderValue, "The mail's " + what + " contains a line break or control character.");
    return std::nullopt;
  };
  if (hasControl(subject_)) return refuse("subject");
  for (const auto* list : {&to_, &cc_, &bcc_})
    for (const auto& r : *list)
      if (hasControl(r) || !isAscii(r)) return refuse("recipient");
  for (const auto& a : attachments_) {
    if (hasControl(a.fileName)) return refuse("attachment name");
    if (hasControl(a.mimeType) || !isAscii(a.mimeType) || a.mimeType.find_first_of(";\"") != std::string::npos)
      return refuse("attachment type");
  }

  const auto& env = DeviceEnvironment::current();
  std::string host = env.name().empty() ? "localhost" : env.name();
  std::string user = env.userName().empty() ? "mobile" : env.userName();
  const std::string id = base::newUuidString();

  std::string m;
  m += "From: " + user + "@" + host + "\r\n";
  if (!to_.empty()) m += "To: " + joinRecipients(to_) + "\r\n";
  if (!cc_.empty()) m += "Cc: " + joinRecipients(cc_) + "\r\n";
  // Bcc recipients go into the outbox copy so a sender knows them.
  if (!bcc_.empty()) m += "Bcc: " + joinRecipients(bcc_) + "\r\n";
  m += "Subject: " + headerText(subject_) + "\r\n";
  m += "Date: " + rfc5322Date(clock().wallTime()) + "\r\n";
  m += "Message-ID: <" + id + "@" + host + ">\r\n";
  m += "MIME-Version: 1.0\r\n";

  // Base64 never yields "=_", so no boundary can occur inside a part.
  std::string body;
  if (html_) {
    const std::string alt = "=_alt_" + id;
    body = "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
    body += "--" + alt + "\r\n" + bodyPart("text/plain", plainBody());
    body += "--" + alt + "\r\n" + bodyPart("text/html", body_);
    body += "--" + alt + "--\r\n";
  } else {
    body = bodyPart("text/plain", body_);
  }
  if (attachments_.empty()) return m + body;
  const std::string boundary = "=_" + id;
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  m += "This is a multi-part message in MIME format.\r\n";
  m += "--" + boundary + "\r\n" + body;
  for (const auto& a : attachments_) {
    std::string type = a.mimeType.empty() ? "application/octet-stream" : a.mimeType;
    m += "--" + boundary + "\r\n";
    m += "Content-Type: " + type + "; " + parameter("name", a.fileName) + "\r\n";
    m += "Content-Disposition: attachment; " + parameter("filename", a.fileName) + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64Lines(a.data);
  }
  m += "--" + boundary + "--\r\n";
  return m;
}

MailComposeResult MailComposer::send() {
  base::Error error;
  auto text = message(&error);
  if (!text) {
    finish(MailComposeResult::Failed, &error);
    return MailComposeResult::Failed;
  }
  makePrivateDirectories(outboxDirectory());
  auto file = outboxDirectory() / (base::newUuidString() + ".eml");
  if (auto err = writeFileAtomically(file, *text); !err.empty()) {
    error = base::Error(kErrorDomain, kWriteFailed, "The mail could not be put in the outbox: " + err);
    finish(MailComposeResult::Failed, &error);
    return MailComposeResult::Failed;
  }
  outboxFile_ = file;
  finish(MailComposeResult::Sent, nullptr);
  return MailComposeResult::Sent;
}

void MailComposer::cancel() { finish(MailComposeResult::Cancelled, nullptr); }

void MailComposer::finish(MailComposeResult result, const base::Error* error) {
  if (delegate_) delegate_->mailComposeControllerDidFinish(*this, result, error);
}

}  // namespace platform
