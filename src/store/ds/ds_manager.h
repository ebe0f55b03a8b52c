#pragma once
// DSManager: the client of the store-services protocol (store types 5 and
// 6). Every exchange is blocking on the caller's thread and goes through
// HttpHelper: the plain request (authorisation and device headers, reply
// classes, device-state commands, accepted media types) and the authorised
// request (one logon through the store and one retry). Replies are read with
// libxml2 and XPath relative to each resource node, "_def_ns" and "sub"
// bound to the resources and subscriptions namespaces.
//
// The resource list (ds_resources.cpp) builds the store's app tree; its icons
// download on the queue "dsmanager_icon_download_queue", at most 6 at once
// (ds_icons.cpp). error and urlResponse describe the last resources, launch,
// sessions or subscription exchange, whichever thread made it.

#include <libxml/tree.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/operation_queue.h"
#include "platform/url_loading.h"
#include "store/ds/ds_xml.h"
#include "store/ds/resource_image_task_data.h"
#include "store/store_service.h"

class MobileAppResource;
class MorvathAppResource;
class MorvathAppTreeNode;

class DSManager : public StoreService {
 public:
  using Text = std::optional<std::string>;
  using Bytes = std::vector<uint8_t>;
  using Headers = std::map<std::string, std::string>;
  using Types = std::vector<std::string>;
  using Tasks = std::map<std::string, std::shared_ptr<ResourceImageTaskData>>;

  // Reply classes of checkResponseStringForStatus.
  static constexpr int kStatusUnauthorized = 2;
  static constexpr int kStatusNotFound = 3;
  static constexpr int kStatusOther = 4;
  static constexpr int kStatusAccepted = 5;

  static constexpr const char* kIconQueueName = "dsmanager_icon_download_queue";
  static constexpr int kIconQueueWidth = 6;
  static constexpr double kTimeout = 60.0;
  static constexpr const char* kResourcesType = "application/vnd.orvane.resources+xml";

  DSManager();
  // Empties the icon queue first: cancels what has not started and waits
  // for running downloads.
  ~DSManager() override;
  DSManager(const DSManager&) = delete;
  DSManager& operator=(const DSManager&) = delete;

  // --- StoreService
  std::optional<std::string> createConfigUriFromHost(const std::optional<std::string>& host,
                                                     bool useHttps) override;
  bool readAndParseConfigXMLForStore(Store&) override { return true; }
  Tree retrieveAppTree(Store& store, bool ipcRequest) override;
  using StoreService::retrieveAppTree;
  Store* store() const override { return store_; }
  void setStore(Store* store) override { store_ = store; }
  std::optional<base::Error> error() const override;
  void setError(std::optional<base::Error> error) override;
  std::optional<platform::UrlResponse> urlResponse() const;
  void setUrlResponse(std::optional<platform::UrlResponse> response);

  const std::string& myClientName() const { return myClientName_; }
  const std::string& myClientHostName() const { return myClientHostName_; }
  const dsxml::Namespaces& namespaceDict() const { return namespaceDict_; }

  // --- requests (ds_manager.cpp)
  // The plain request: YES when the reply is accepted. url is for logs; the
  // translated URL is requested. Without headers an empty set is used.
  bool issueHTTPRequest(const std::string& url, const std::string& translatedURL, const Text& sendData,
                        const Text& sendMethod, const Text& contentType, Headers* headers, double timeout,
                        std::optional<base::Error>* error, std::optional<platform::UrlResponse>* urlResponse,
                        std::optional<Bytes>* responseData, const Types* responseContentTypes);
  // The authorised request: the plain one, then after a failure that is no
  // cancel one logon through the store and one retry with its headers.
  bool issueRequestToServer(const std::string& url, const std::string& translatedURL, const Text& sendData,
                            const Text& sendMethod, const Text& contentType, Headers* headers, double timeout,
                            std::optional<base::Error>* error, std::optional<platform::UrlResponse>* urlResponse,
                            std::optional<Bytes>* responseData, const Types* responseContentTypes, bool serviceURL,
                            bool ipcRequest);
  bool issueRequestToServer(const std::string& url, const std::string& translatedURL, const Text& sendData,
                            const Text& sendMethod, const Text& contentType, Headers* headers, double timeout,
                            std::optional<base::Error>* error, std::optional<platform::UrlResponse>* urlResponse,
                            std::optional<Bytes>* responseData, const Types* responseContentTypes) {
    return issueRequestToServer(url, translatedURL, sendData, sendMethod, contentType, headers, timeout, error,
                                urlResponse, responseData, responseContentTypes, false, false);
  }
  bool issueRequestToServiceURL(const std::string& url, const std::string& translatedURL, const Text& sendData,
                                const Text& sendMethod, const Text& contentType, Headers* headers, double timeout,
                                std::optional<base::Error>* error,
                                std::optional<platform::UrlResponse>* urlResponse,
                                std::optional<Bytes>* responseData, const Types* responseContentTypes,
                                bool ipcRequest) {
    return issueRequestToServer(url, translatedURL, sendData, sendMethod, contentType, headers, timeout, error,
                                urlResponse, responseData, responseContentTypes, true, ipcRequest);
  }

  // The response's "Content-Type" without parameters.
  static std::string responseMediaType(const platform::UrlResponse& response);
  // 5 for 200 or 202, 2 for 401, 3 for 404, 4 for anything else or none.
  static int checkResponseStringForStatus(const std::optional<platform::UrlResponse>& response,
                                          const Text& responseString);
  // NO: prepares the shared alert from error and urlResponse (or the
  // generic connection error); answers YES. YES: nothing, answers NO.
  bool checkForGenericError(bool flag);
  // YES when an alert for a disabled or missing resource was shown.
  bool handle404ErrorCase(const std::optional<platform::UrlResponse>& response);
  // The headers as "name: value" lines, for the logs of refused replies.
  static std::string headersText(const platform::HeaderList& headers);

  // --- XML and text helpers
  // With namespaces the prefixes they name are bound; without, "_def_ns" is
  // the namespace of the node the path starts from.
  static Text getStringValue(xmlNode* node, const std::string& path, const dsxml::Namespaces* namespaces);
  static std::optional<std::vector<std::string>> getStringValueArray(xmlNode* node, const std::string& path,
                                                                     const dsxml::Namespaces* namespaces);
  static xmlNode* elementWithName(const std::string& name, xmlNode* parentElement) {
    return dsxml::elementWithName(name, parentElement);
  }
  static Text elementContentWithName(const std::string& name, xmlNode* parentElement) {
    return dsxml::elementContentWithName(name, parentElement);
  }
  // Splits at "."; the first three parts fill major, minor and build. NO for
  // none or a part that is not all decimal digits.
  static bool ParseVersion(const Text& version, int* outMajor, int* outMinor, int* outputBuild);

  // --- the resource list (ds_resources.cpp)
  // Reads a resources reply: each launchable resource a record filed into
  // root, icon tasks for hashes the store's cache lacks, the store's recents,
  // file types, documents URL, mandatory flag and refresh date. Answers the
  // number of launchable resources, or -1 (why says it) when the reply is no
  // XML document.
  int readResources(Store& store, std::span<const uint8_t> body, const Tree& root, Tasks& tasks,
                    std::string* why = nullptr);
  // Shows, and waits for, the alert that the store offers no applications.
  void alertNoApsForStore();
  static Text getFolderName(const Text& path);
  // The largest depth-32 size above 32 among the first images element's
  // images, as text; none otherwise.
  static Text getIconSize(xmlNode* resource, dsxml::XPath& xpath);
  static Text getSSOPath(xmlNode* resource, dsxml::XPath& xpath);
  static Text getPropertyValue(xmlNode* resource, dsxml::XPath& xpath, const std::string& propertyId);

  // --- launch file and sessions (ds_launch.cpp)
  static constexpr const char* kLaunchParamsType = "application/vnd.orvane.launchparams+xml";
  static constexpr const char* kLaunchDataType = "application/vnd.orvane.launchdata+xml";
  static constexpr const char* kSessionParamsType = "application/vnd.orvane.sessionparams+xml";
  static constexpr const char* kSessionStateType = "application/vnd.orvane.sessionstate+xml";
  static constexpr const char* kRxpErrorDomain = "GetRxpFileDomain";
  static constexpr const char* kRxpDebugCopy = "RxpFile.txt";  // in the private files folder
  // The launch-parameters and session-parameters documents, byte for byte.
  std::string launchRequest() const;
  std::string sessionRequest() const;
  struct LaunchData {
    Text rxp, error;
  };
  // rxp and error of the first result element; none when the body is no
  // XML document (why says it).
  static std::optional<LaunchData> readLaunchData(std::span<const uint8_t> body, std::string* why = nullptr);
  // One record per sessions element (its first session), those without a
  // URL or id left out; none when the body is no document or has no sessions.
  static std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> readSessionState(
      std::span<const uint8_t> body);
  std::optional<std::string> getRXPFile(const std::shared_ptr<MorvathAppResource>& app,
                                        std::optional<base::Error>* error,
                                        std::optional<platform::UrlResponse>* urlResponse) override;
  std::optional<std::vector<std::shared_ptr<MorvathAppResource>>> getSessions() override;
  // The debug copy of a launch file, masked, owner-only.
  static void writeRxpDebugCopy(const std::string& rxp);

  // --- subscriptions (ds_subscriptions.cpp)
  static constexpr const char* kSubscriptionUpdateType = "application/vnd.orvane.subscriptionupdate+xml";
  static constexpr const char* kSubscriptionResultType = "application/vnd.orvane.subscriptionresult+xml";
  static constexpr const char* kSubscriptionConflictType = "application/vnd.orvane.subscriptionconflict+xml";
  static constexpr const char* kResourceType = "application/vnd.orvane.resource+xml";
  static constexpr int32_t kStatePending = 1, kStateSubscribed = 2, kStateNotSubscribed = 3, kStateDenied = 4;
  std::string subscriptionUpdate(const std::string& updateType) const;
  bool subscribe(MorvathAppResource& app) override;
  bool unSubscribe(MorvathAppResource& app) override;
  bool isAppSubscribed(MorvathAppResource* app) override;
  bool setSubscriptionStatusForApp(MorvathAppResource& app);
  std::optional<Bytes> resourceXmlDataForApp(MorvathAppResource& app);
  static Text subscriptionStatus(std::span<const uint8_t> body);
  Text subscriptionStatusFromResourceXml(std::span<const uint8_t> body) const;

  // --- policies (ds_policies.cpp)
  static constexpr const char* kPolicyType = "application/vnd.orvane.policy+xml";
  static constexpr const char* kPoliciesType = "application/vnd.orvane.policies+xml";
  // The policy service's URL for an app id (the text after its last "."),
  // none without a dot.
  Text policyURLForAppId(const std::string& appId) const;
  std::optional<Bytes> getMobileAppPolicyDataWithAppId(const std::string& appId) override;
  bool getWebAppPolicyDataWithAppId(const std::string& appId, Headers* headers, std::optional<Bytes>* policyData,
                                    std::optional<base::Error>* error) override;
  // YES when the headers carry a refusal (an alert shown when it names one).
  static bool showAlertForError(const platform::HeaderList& headers);
  static bool CheckMobileAppForUpdate(const MobileAppResource* app);

  // --- icons (ds_icons.cpp)
  // Replaces what the queue holds with this batch's downloads and their completion.
  void dispatchImageTasks(const Tasks& tasks);
  // One download; on a queue thread.
  void getResourceImage(const std::shared_ptr<ResourceImageTaskData>& task);
  // Cancels every queued operation and waits for the running ones.
  void clearIconDownloadQueue();
  platform::OperationQueue& iconQueue() { return *m_iconRequestQueue; }

 private:
  Store* store_ = nullptr;  // not owned
  dsxml::Namespaces namespaceDict_;
  std::unique_ptr<platform::OperationQueue> m_iconRequestQueue;
  std::string myClientName_, myClientHostName_;
  mutable std::mutex mu_;  // error_ and urlResponse_
  std::optional<base::Error> error_;
  std::optional<platform::UrlResponse> urlResponse_;
};
