/*
 * Keeps at most one reader service and tracks the attached reader from its reports. A start makes
 * the service through the factory or the pcscd default. A stop only asks: the object is kept until
 * pcscDidStop drops it, so a new start is refused until then.
 */
#include "channels/smartcard/orv_bai_communicator.h"

#include "runtime/log/orv_log.h"

#define BAI_LOG(format, ...)                                                                                  \
  do {                                                                                                        \
    if (OrvLogGetLogLevel() >= 6)                                                                             \
      OrvLog("OrvBaiCommunicator", 6, 2, __FILE__, __func__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

OrvBaiCommunicator& OrvBaiCommunicator::sharedInstance() {
  // Never destroyed: the service it may hold stops with the process.
  static OrvBaiCommunicator* instance = [] {
    BAI_LOG("OrvBaiCommunicator init singleton");
    return new OrvBaiCommunicator;
  }();
  return *instance;
}

OrvBaiCommunicator::OrvBaiCommunicator() = default;

OrvBaiCommunicator::~OrvBaiCommunicator() {
  if (baiService_) {
    BAI_LOG("Stopping PCSC service...");
    // A null delegate, so that no later pcscDidStop reaches this destroyed object.
    baiService_->stopWithDelegate(nullptr);
  }
}

void OrvBaiCommunicator::setReaderServiceFactory(ReaderServiceFactory factory) { factory_ = std::move(factory); }

bool OrvBaiCommunicator::startPcscService() {
  BAI_LOG("startPcscService: Entry.");
  if (baiService_) {
    BAI_LOG("PC/SC service already started");
    return false;
  }
  // The factory may return null, which leaves no service held and lets a later start try again.
  baiService_ = factory_ ? factory_(this) : makePcscReaderService(this);
  if (baiService_) return true;
  BAI_LOG("Failed to initialise BAI Pcsc service.");
  return false;
}

void OrvBaiCommunicator::stopPcscService() {
  BAI_LOG("stopPcscService: Entry.");
  if (!baiService_) return;
  baiService_->stopWithDelegate(this);
  connectState_ = false;
}

void OrvBaiCommunicator::pcscDidStop() {
  BAI_LOG("PCSC stopped.");
  baiService_.reset();
}

void OrvBaiCommunicator::readerInterfaceDidChange(const std::string& interfaceName, bool isAttached) {
  BAI_LOG("Interface: %@ is %@", interfaceName.c_str(), isAttached ? "attached" : "detached");
  // The latest attached reader replaces the one before.
  if (isAttached) {
    connectState_ = true;
    connectedReaderName_ = interfaceName;
    return;
  }
  if (!connectedReaderName_) {
    // Only the remembered reader's detach counts: with B attached after A, losing A changes
    // nothing.
    connectState_ = false;
  } else if (connectState_ && interfaceName == *connectedReaderName_) {
    connectState_ = false;
    connectedReaderName_.reset();
  }
}
