#pragma once
// The device's location and reverse geocoding. Fixes come from a file of
// fixes the setting "LocationFixesFile" names (one "latitude longitude
// altitude horizontal-accuracy vertical-accuracy" per line, replayed one a
// second on the main loop), from gpsd at the "HOST:PORT" the setting
// "LocationGpsd" names (read through libgps on a thread of its own), or
// from a test. There is no geocoding service
// here: addresses come from a placemark table, and any other point fails.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_loop.h"

namespace platform {

struct LocationFix {
  double latitude = 0, longitude = 0, altitude = 0;
  double horizontalAccuracy = 0, verticalAccuracy = -1;  // -1: no vertical fix
};

enum class LocationAuthorization { NotDetermined, Restricted, Denied, AuthorizedAlways, AuthorizedWhenInUse };

class LocationProviderDelegate {
 public:
  virtual ~LocationProviderDelegate() = default;
  virtual void didUpdateLocation(const LocationFix& fix) = 0;
  virtual void didFailWithError() = 0;
};

class LocationProvider {
 public:
  static constexpr double kAccuracyBest = -1;
  static constexpr double kAccuracyHundredMeters = 100;
  static constexpr const char* kFixesFileKey = "LocationFixesFile";
  static constexpr const char* kGpsdKey = "LocationGpsd";

  static LocationProvider& shared();
  ~LocationProvider();
  // Whether the device's location services are on: a source of fixes (a
  // file or gpsd) is named.
  static bool servicesEnabled();

  LocationAuthorization authorization() const;
  void setAuthorization(LocationAuthorization a);
  // The user's answer to the always-authorization request: the setting
  // "LocationAuthorization" ("always", "whenInUse", "denied", "restricted")
  // stands for it; without the setting it stays undetermined until a test
  // sets it. The requests are counted.
  static constexpr const char* kAuthorizationKey = "LocationAuthorization";
  void requestAlwaysAuthorization();
  int authorizationRequests() const;

  void setDelegate(LocationProviderDelegate* d);
  void setDesiredAccuracy(double metres);
  // Starts the fixes (from the file, when one is named) to the delegate.
  void startUpdatingLocation();
  void stopUpdatingLocation();
  // A fix or a failure for the delegate, on the main loop, while updating.
  void deliver(const LocationFix& fix);
  void fail();
  // Forgets everything (tests).
  void reset();

 private:
  void replayNext();
  // Posts call for the delegate on the main loop, dropped unless still updating then.
  void toDelegate(std::function<void(LocationProviderDelegate&)> call);
  void readGpsd(std::string host, std::string port);
  mutable std::mutex mu_;
  std::thread gpsd_;
  std::atomic<bool> gpsdRunning_{false};
  LocationAuthorization auth_ = LocationAuthorization::NotDetermined;
  int authRequests_ = 0;
  LocationProviderDelegate* delegate_ = nullptr;
  double accuracy_ = kAccuracyBest;
  bool updating_ = false;
  std::vector<LocationFix> fixes_;
  size_t nextFix_ = 0;
  MainLoop::TimerId timer_ = 0;
};

struct Placemark {
  std::string subThoroughfare, thoroughfare, locality, country, postalCode, administrativeArea;
};

class Geocoder {
 public:
  using Result = std::function<void(const std::optional<Placemark>&)>;
  // The table points answer; a point within 0.0005 degrees of one matches.
  static void setPlacemarks(std::vector<std::pair<LocationFix, Placemark>> table);
  // Answers on the main loop later (none: the geocoder failed).
  void reverseGeocode(double latitude, double longitude, Result result);
  void cancel();

 private:
  std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

}  // namespace platform
