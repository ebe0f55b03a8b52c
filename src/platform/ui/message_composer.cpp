/*
 * Shows a message's recipients and body, and records its outcome in a process-wide list that all
 * composers share under one lock.
 */
#include "platform/ui/message_composer.h"

#include "platform/ui/controls.h"

namespace platform::ui {

namespace {

std::mutex gMu;
std::vector<ComposedMessage> gFinished;

}  // namespace

std::vector<ComposedMessage> MessageComposer::finished() {
  std::lock_guard<std::mutex> lock(gMu);
  return gFinished;
}

void MessageComposer::clearFinished() {
  std::lock_guard<std::mutex> lock(gMu);
  gFinished.clear();
}

void MessageComposer::finish(MessageComposeResult result) {
  if (done_) return;  // one outcome per message
  // Set before the delegate is called, so a finish() made from within that call does nothing. The
  // lock is released by then too, so the delegate may call finished().
  done_ = true;
  {
    std::lock_guard<std::mutex> lock(gMu);
    gFinished.push_back({recipients_, body_, result});
  }
  if (delegate_) delegate_->messageComposeViewControllerDidFinish(*this, result);
}

void MessageComposer::loadView() {
  ViewController::loadView();
  view().setBackgroundColor(Color::white());
  std::string to;
  // Recipients A and B give "A, B".
  for (const std::string& r : recipients_) to += (to.empty() ? "" : ", ") + r;
  auto toLabel = std::make_shared<Label>(Rect{16, 16, 288, 30});
  toLabel->setText("To: " + to);
  view().addSubview(toLabel);
  auto bodyLabel = std::make_shared<Label>(Rect{16, 56, 288, 120});
  bodyLabel->setNumberOfLines(0);
  bodyLabel->setText(body_);
  view().addSubview(bodyLabel);
}

}  // namespace platform::ui
