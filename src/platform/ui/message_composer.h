#pragma once
// The text-message composer. Nothing is sent from here: the composer shows
// its recipients and body, and what the user (or a test) does with it ends
// it as sent, cancelled or failed; every finished message is recorded.

#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/controllers.h"

namespace platform::ui {

enum class MessageComposeResult { Cancelled, Sent, Failed };

class MessageComposer;

class MessageComposeDelegate {
 public:
  virtual ~MessageComposeDelegate() = default;
  virtual void messageComposeViewControllerDidFinish(MessageComposer& composer, MessageComposeResult result) = 0;
};

struct ComposedMessage {
  std::vector<std::string> recipients;
  std::string body;
  MessageComposeResult result;
};

class MessageComposer : public ViewController {
 public:
  // Messages finished so far, oldest first; cleared by tests.
  static std::vector<ComposedMessage> finished();
  static void clearFinished();

  void setMessageComposeDelegate(MessageComposeDelegate* d) { delegate_ = d; }
  void setRecipients(std::vector<std::string> r) { recipients_ = std::move(r); }
  void setBody(std::string body) { body_ = std::move(body); }
  const std::vector<std::string>& recipients() const { return recipients_; }
  const std::string& body() const { return body_; }

  // The user's Send, Cancel, or a failed send: recorded, then the delegate.
  void finish(MessageComposeResult result);

 protected:
  void loadView() override;

 private:
  MessageComposeDelegate* delegate_ = nullptr;
  std::vector<std::string> recipients_;
  std::string body_;
  bool done_ = false;
};

}  // namespace platform::ui
