#pragma once
// The agent service's client for one store: the configuration document and
// the locations it names, and the four request documents (enumeration,
// resource, reconnect, change password) posted as "text/xml" through
// HttpHelper. Synchronous; one thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/url_loading.h"
#include "store/ds/ds_xml.h"

class MorvathAppResource;
class MorvathAppTreeNode;
class Store;

class MorvathClient {
 public:
  using Text = std::optional<std::string>;
  using Bytes = std::vector<uint8_t>;
  using Error = std::optional<base::Error>;
  using Response = std::optional<platform::UrlResponse>;

  MorvathClient();

  std::string myAppCfgUri, myEnumerationUri, myAppLaunchUri, myReconnectUri;
  Text myChgPassUri;
  std::string myClientName, myClientHostName = "localhost";
  Store* store = nullptr;

  // YES when the configuration document was obtained (its end marker seen);
  // one repeat when the gateway's "TGW_AAAC" cookie is held. The
  // save-password permission is applied in every case past the URL check.
  bool getConfigUriFromURL(const std::string& url, Error* error, Response* urlResponse);
  // YES when the enumeration and resource locations were both found.
  bool parseConfigXML(const Bytes& data, const std::string& configURL, Error* error);
  // The location moved onto the configuration URL's scheme and host when its
  // element asks for it ("replaceServerLocation" "1" or "true").
  static std::string replaceServerLocation(const std::string& location, const std::optional<std::string>& attribute,
                                           const std::string& configURL);
  bool setupClientHostName();

  std::optional<Bytes> readResourcesFromServer(Error* error, Response* urlResponse);
  Text getRXPFile(const MorvathAppResource& app, Error* error, Response* urlResponse);
  std::optional<Bytes> getSessionsFromServer(Error* error, Response* urlResponse);
  Text changePassword(const std::string& oldPassword, const std::string& newPassword, Error* error,
                      Response* urlResponse);

  Text buildUpEnumerateRequest();
  Text buildUpLaunchRequest(const MorvathAppResource& app);
  Text buildUpReconnectRequest();
  Text buildUpChangePasswordRequest(const std::string& oldPassword, const std::string& newPassword);

  std::optional<Bytes> issueRequestToServer(const std::string& url, const Text& sendData, const Text& sendMethod,
                                            double timeout, Error* error, Response* urlResponse);

  // The tree of an enumeration reply; an empty root (after the
  // no-applications alert) when it holds no application.
  std::shared_ptr<MorvathAppTreeNode> createAppTreeNodeWithString(const std::string& reply);
  // The sessions of a reconnect reply; none when it holds none.
  std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> createSessionsArrayWithString(
      const std::string& reply);
  void alertNoApsForStore();

 private:
  std::optional<dsxml::Document> myConfigXmlDocument;
};
