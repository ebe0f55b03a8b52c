#include "auth/token/device.h"

#include <mutex>

#include "auth/token/ds_util.h"
#include "auth/token/protocol_constants.h"
#include "auth/token/xml_support.h"

namespace {

void encodeText(platform::KeyedArchiver& a, const char* key, const Device::Text& value) {
  if (value) a.encode(key, *value);
}

Device::Text decodeText(platform::KeyedUnarchiver& u, const char* key) {
  auto v = u.decode(key);
  if (auto* s = v.get<std::string>()) return *s;
  return std::nullopt;
}

}  // namespace

std::vector<uint8_t> Device::asXMLDocument() const {
  xmlNode* root = nullptr;
  auto doc = token_xml::newDocument("Device", token_protocol::kDevicePropertiesNamespace, &root);
  const std::pair<const char*, const Text*> fields[] = {
      {"name", &name}, {"type", &type}, {"model", &model}, {"os_version", &osVersion}, {"mobile_identity", &mobileIdentity}};
  for (auto& [element, value] : fields)
    if (*value) token_xml::addTextChild(root, element, **value);
  return token_xml::dump(doc.get());
}

std::shared_ptr<Device> Device::deviceWithResponseData(const std::vector<uint8_t>& data,
                                                       std::optional<base::Error>* parseError) {
  auto doc = token_xml::parse(data, parseError);
  if (!doc) return nullptr;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  auto device = std::make_shared<Device>();
  device->name = DSUtil::elementContentWithLocalName("name", token_xml::firstDeclaredNamespace(root), root);
  return device;
}

void Device::encode(platform::KeyedArchiver& a) const {
  encodeText(a, "name", name);
  encodeText(a, "type", type);
  encodeText(a, "model", model);
  encodeText(a, "osVersion", osVersion);
  encodeText(a, "mobileIdentity", mobileIdentity);
}

std::shared_ptr<Device> Device::initWithCoder(platform::KeyedUnarchiver& u) {
  auto d = std::make_shared<Device>();
  d->name = decodeText(u, "name");
  d->type = decodeText(u, "type");
  d->model = decodeText(u, "model");
  d->osVersion = decodeText(u, "osVersion");
  d->mobileIdentity = decodeText(u, "mobileIdentity");
  return d;
}

void Device::registerArchiveClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::KeyedUnarchiver::registerClass(kArchiveClassName, [](platform::KeyedUnarchiver& u) {
      return std::static_pointer_cast<platform::Archivable>(initWithCoder(u));
    });
  });
}
