#pragma once
// The mail composer. Nothing is sent from here: a composed message becomes an
// RFC 5322 file with MIME parts (a text body, or an HTML one beside its text
// as multipart/alternative; base64 attachments) in
// the outbox folder under the data root, and the delegate hears "sent".
// Header values with line breaks are refused, so no caller can add headers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

class MailComposer;

class MailComposeDelegate {
 public:
  virtual ~MailComposeDelegate() = default;
  // error is set only with Failed.
  virtual void mailComposeControllerDidFinish(MailComposer& composer, MailComposeResult result,
                                              const base::Error* error) = 0;
};

struct MailAttachment {
  std::vector<uint8_t> data;
  std::string mimeType;
  std::string fileName;
};

class MailComposer {
 public:
  static constexpr const char* kErrorDomain = "com.orvane.portivo.MailComposer";
  enum ErrorCode { kBadHeaderValue = 1, kWriteFailed = 2 };

  // Whether mail can be composed: the outbox folder can be made.
  static bool canSendMail();
  // HostPaths::library()/Outbox.
  static std::filesystem::path outboxDirectory();

  void setMailComposeDelegate(MailComposeDelegate* delegate) { delegate_ = delegate; }
  void setSubject(std::string subject) { subject_ = std::move(subject); }
  void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  void setCcRecipients(std::vector<std::string> cc) { cc_ = std::move(cc); }
  void setBccRecipients(std::vector<std::string> bcc) { bcc_ = std::move(bcc); }
  void setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    html_ = isHTML;
  }
  void addAttachmentData(std::vector<uint8_t> data, std::string mimeType, std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
  }

  const std::string& subject() const { return subject_; }
  // The body as a reader sees it: an HTML body's text, paragraphs and
  // breaks as line ends, tags gone, entities decoded.
  std::string plainBody() const;
  const std::vector<MailAttachment>& attachments() const { return attachments_; }

  // The whole message, or nullopt with *error for a header value that holds
  // a line break or another control character.
  std::optional<std::string> message(base::Error* error = nullptr) const;

  // What the user's "Send" does: the message goes to the outbox and the
  // delegate hears Sent, or Failed with the reason.
  MailComposeResult send();
  // What the user's "Cancel" does.
  void cancel();
  // The outbox file of the last send, empty before.
  const std::filesystem::path& outboxFile() const { return outboxFile_; }

 private:
  void finish(MailComposeResult result, const base::Error* error);

  MailComposeDelegate* delegate_ = nullptr;
  std::string subject_;
  std::vector<std::string> to_, cc_, bcc_;
  std::string body_;
  bool html_ = false;
  std::vector<MailAttachment> attachments_;
  std::filesystem::path outboxFile_;
};

}  // namespace platform
