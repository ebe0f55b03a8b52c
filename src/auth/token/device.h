#pragma once
// The device's properties as registration sends them: a keyed-archive
// record ("Device") and its device-properties document.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/keyed_archive.h"

class Device : public platform::Archivable {
 public:
  using Text = std::optional<std::string>;
  static constexpr const char* kArchiveClassName = "Device";

  Device() = default;
  Device(const Text& name, const Text& type, const Text& model, const Text& osVersion, const Text& mobileIdentity)
      : name(name), type(type), model(model), osVersion(osVersion), mobileIdentity(mobileIdentity) {}

  // Root "Device" in the device-properties namespace; each present field in
  // the order name, type, model, os_version, mobile_identity.
  std::vector<uint8_t> asXMLDocument() const;
  // A record whose name is read from a device-properties reply; none, with
  // the reader's error, when the data is not XML.
  static std::shared_ptr<Device> deviceWithResponseData(const std::vector<uint8_t>& data,
                                                        std::optional<base::Error>* parseError);

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<Device> initWithCoder(platform::KeyedUnarchiver& coder);
  // Makes "Device" known to the unarchiver (the store list holds one per store).
  static void registerArchiveClass();

  Text name, type, model, osVersion, mobileIdentity;
};
