#include "store/store_gateway.h"

#include "store/archive_values.h"

using namespace storearchive;

std::string StoreGateway::description() const {
  return "Name:    " + orNull(name) + "\n" + "Location:    " + orNull(location) + "\n" +
         "Gateway type:    " + std::to_string(gatewayType) + "\n" +
         "Gateway auth type:    " + std::to_string(gatewayAuthType) + "\n" +
         "Default gateway:    " + std::to_string(int(defaultGateway)) + "\n" + "Rewrite mode:    " +
         orNull(rewriteMode) + "\n" + "User trusted:    " + std::to_string(int(userTrusted)) + "\n" +
         "Server trusted:    " + std::to_string(int(serverTrusted)) + "\n";
}

void StoreGateway::encode(platform::KeyedArchiver& a) const {
  a.encode("name", value(name));
  a.encode("location", value(location));
  a.encode("gatewayType", int64_t(gatewayType));
  a.encode("gatewayAuthType", int64_t(gatewayAuthType));
  a.encode("defaultGateway", defaultGateway);
  a.encode("rewriteMode", value(rewriteMode));
  a.encode("userTrusted", userTrusted);
  a.encode("serverTrusted", serverTrusted);
}

std::shared_ptr<StoreGateway> StoreGateway::initWithCoder(platform::KeyedUnarchiver& u) {
  auto g = std::make_shared<StoreGateway>();
  g->name = text(u, "name");
  g->location = text(u, "location");
  g->gatewayType = int32(u, "gatewayType");
  g->gatewayAuthType = int32(u, "gatewayAuthType");
  g->defaultGateway = u.decodeBool("defaultGateway");
  g->rewriteMode = text(u, "rewriteMode");
  g->userTrusted = u.decodeBool("userTrusted");
  g->serverTrusted = u.decodeBool("serverTrusted");
  return g;
}
