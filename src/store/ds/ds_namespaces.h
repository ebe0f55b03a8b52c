#pragma once
// The namespaces of the store-services documents. The scripted test store
// (tools/teststore/scenarios/store_services.py) uses the same texts.

namespace dsns {

// Resource lists (version 2.0); bound to "_def_ns" in DSManager's queries.
inline constexpr const char* kResources = "http://schemas.orvane.example/storeservices/2.0/resources";
// Subscription states and updates (version 2.0); bound to "sub".
inline constexpr const char* kSubscriptions = "http://schemas.orvane.example/storeservices/2.0/subscriptions";
// Launch requests (version 1.0).
inline constexpr const char* kLaunchParams = "http://schemas.orvane.example/storeservices/1.0/launchparams";
// Session requests (version 1.0).
inline constexpr const char* kSessionParams = "http://schemas.orvane.example/storeservices/1.0/sessionparams";

inline constexpr const char* kDefaultPrefix = "_def_ns";
inline constexpr const char* kSubscriptionsPrefix = "sub";

}  // namespace dsns
