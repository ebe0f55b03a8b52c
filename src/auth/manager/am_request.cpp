#include "auth/manager/am_request.h"

#include "platform/main_loop.h"
#include "runtime/log/orv_log.h"

#define AMR_LOG(level, ...) \
  OrvLog("AuthenticationController.m", level, 1, __FILE__, __func__, __LINE__, __VA_ARGS__)

void deliverToRequester(const std::weak_ptr<platform::MainLoop>& requestThread,
                        const std::weak_ptr<AuthManagerDelegateProtocol>& delegate,
                        const std::optional<AuthHeaders>& headers, const std::optional<base::Error>& error) {
  auto call = [delegate, headers, error] {
    auto d = delegate.lock();
    if (!d) return;
    if (error) {
      AMR_LOG(2, "Error: %s.", error->description().c_str());
      d->didFailWithError(*error);
    } else {
      d->didReceiveAuthHeaders(headers);
    }
  };
  if (auto loop = requestThread.lock()) {
    loop->post(std::move(call));
    loop->wake();
  } else {
    call();
  }
}
