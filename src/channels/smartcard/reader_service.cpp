#include "channels/smartcard/reader_service.h"

#include "platform/main_loop.h"

namespace {

class PcscReaderService : public ReaderService {
 public:
  explicit PcscReaderService(ReaderServiceDelegate* delegate) : delegate_(delegate) {}
  ~PcscReaderService() override { watch_.stop(); }

  bool start() {
    // Reports come on the watch's thread; the delegate hears them on the
    // main loop, where its other calls come from.
    return watch_.start([this](const std::string& name, bool attached) {
      ReaderServiceDelegate* d = delegate_;
      if (!d) return;
      platform::MainLoop::main().post([d, name, attached] { d->readerInterfaceDidChange(name, attached); });
    });
  }

  void stopWithDelegate(ReaderServiceDelegate* delegate) override {
    // No report of the watch can follow its end.
    watch_.stop();
    delegate_ = nullptr;
    // Told later, as the caller may drop this service when it hears it.
    if (delegate) platform::MainLoop::main().post([delegate] { delegate->pcscDidStop(); });
  }

 private:
  ReaderServiceDelegate* delegate_;
  platform::PcscReaderWatch watch_;
};

}  // namespace

std::unique_ptr<ReaderService> makePcscReaderService(ReaderServiceDelegate* delegate) {
  auto service = std::make_unique<PcscReaderService>(delegate);
  if (!service->start()) return nullptr;
  return service;
}
