#pragma once
// The one object that starts and stops the reader service for in-session
// smart cards and follows which reader interface is attached. Its calls come
// from the user-interface code on the main thread, as do the service's.

#include <memory>
#include <optional>
#include <string>

#include "channels/smartcard/reader_service.h"

class OrvBaiCommunicator : public ReaderServiceDelegate {
 public:
  static OrvBaiCommunicator& sharedInstance();

  // YES when it started the service now; NO when one runs or none can start.
  bool startPcscService();
  void stopPcscService();

  void readerInterfaceDidChange(const std::string& interfaceName, bool isAttached) override;
  void pcscDidStop() override;

  bool connectState() const { return connectState_; }
  const std::optional<std::string>& connectedReaderName() const { return connectedReaderName_; }
  bool hasService() const { return bool(baiService_); }

  // Tests put a fake service here; null gives the pcscd one back.
  void setReaderServiceFactory(ReaderServiceFactory factory);

  OrvBaiCommunicator();
  ~OrvBaiCommunicator() override;

 private:
  std::unique_ptr<ReaderService> baiService_;
  bool connectState_ = false;
  std::optional<std::string> connectedReaderName_;
  ReaderServiceFactory factory_;
};
