#include "platform/location.h"

#include <gps.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/host_prefs.h"
#include "platform/thread.h"

namespace platform {

namespace {

std::mutex gPlacesMu;
std::vector<std::pair<LocationFix, Placemark>> gPlaces;

std::vector<LocationFix> readFixes(const std::string& path) {
  std::vector<LocationFix> fixes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    LocationFix f;
    if (s >> f.latitude >> f.longitude >> f.altitude >> f.horizontalAccuracy >> f.verticalAccuracy &&
        std::isfinite(f.latitude) && std::isfinite(f.longitude))
      fixes.push_back(f);
  }
  return fixes;
}

}  // namespace

LocationProvider& LocationProvider::shared() {
  static LocationProvider p;
  return p;
}

bool LocationProvider::servicesEnabled() {
  const HostPrefs& prefs = HostPrefs::standard();
  return !prefs.string(kFixesFileKey).empty() || !prefs.string(kGpsdKey).empty();
}

LocationProvider::~LocationProvider() {
  gpsdRunning_ = false;
  if (gpsd_.joinable()) gpsd_.join();
}

LocationAuthorization LocationProvider::authorization() const {
  std::lock_guard<std::mutex> lock(mu_);
  return auth_;
}

void LocationProvider::setAuthorization(LocationAuthorization a) {
  std::lock_guard<std::mutex> lock(mu_);
  auth_ = a;
}

void LocationProvider::requestAlwaysAuthorization() {
  std::string answer = HostPrefs::standard().string(kAuthorizationKey);
  std::lock_guard<std::mutex> lock(mu_);
  ++authRequests_;
  static const std::pair<const char*, LocationAuthorization> kAnswers[] = {
      {"always", LocationAuthorization::AuthorizedAlways},
      {"whenInUse", LocationAuthorization::AuthorizedWhenInUse},
      {"denied", LocationAuthorization::Denied},
      {"restricted", LocationAuthorization::Restricted}};
  for (const auto& [name, value] : kAnswers)
    if (answer == name) auth_ = value;
}

int LocationProvider::authorizationRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authRequests_;
}

void LocationProvider::setDelegate(LocationProviderDelegate* d) {
  std::lock_guard<std::mutex> lock(mu_);
  delegate_ = d;
}

void LocationProvider::setDesiredAccuracy(double metres) {
  std::lock_guard<std::mutex> lock(mu_);
  accuracy_ = metres;
}

void LocationProvider::startUpdatingLocation() {
  std::string file = HostPrefs::standard().string(kFixesFileKey);
  std::string gpsd = HostPrefs::standard().string(kGpsdKey);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (updating_) return;
    updating_ = true;
    fixes_ = file.empty() ? std::vector<LocationFix>{} : readFixes(file);
    nextFix_ = 0;
    size_t colon = gpsd.rfind(':');
    if (file.empty() && colon != std::string::npos && !gpsdRunning_) {
      gpsdRunning_ = true;
      gpsd_ = std::thread(&LocationProvider::readGpsd, this, gpsd.substr(0, colon), gpsd.substr(colon + 1));
    }
  }
  replayNext();
}

// Each fix gpsd reports (2D or better) goes to the delegate; the wait for
// data is short so that a stop is seen soon.
void LocationProvider::readGpsd(std::string host, std::string port) {
  setCurrentThreadName("gpsd reader");
  gps_data_t data{};
  if (gps_open(host.c_str(), port.c_str(), &data) != 0) {
    fail();
    return;
  }
  gps_stream(&data, WATCH_ENABLE | WATCH_JSON, nullptr);
  while (gpsdRunning_) {
    if (!gps_waiting(&data, 200000)) continue;
    if (gps_read(&data, nullptr, 0) == -1) {
      fail();
      break;
    }
    if (data.fix.mode < MODE_2D || !std::isfinite(data.fix.latitude) || !std::isfinite(data.fix.longitude)) continue;
    LocationFix f;
    f.latitude = data.fix.latitude;
    f.longitude = data.fix.longitude;
    f.altitude = data.fix.mode >= MODE_3D && std::isfinite(data.fix.altMSL) ? data.fix.altMSL : 0;
    f.horizontalAccuracy = std::isfinite(data.fix.eph) ? data.fix.eph : 0;
    f.verticalAccuracy = data.fix.mode >= MODE_3D && std::isfinite(data.fix.epv) ? data.fix.epv : -1;
    deliver(f);
  }
  gps_stream(&data, WATCH_DISABLE, nullptr);
  gps_close(&data);
}

void LocationProvider::replayNext() {
  LocationFix fix;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!updating_ || nextFix_ >= fixes_.size()) return;
    fix = fixes_[nextFix_++];
  }
  deliver(fix);
  std::lock_guard<std::mutex> lock(mu_);
  timer_ = MainLoop::main().addTimer(1000, [this] { replayNext(); });
}

void LocationProvider::stopUpdatingLocation() {
  std::thread reader;
  {
    std::lock_guard<std::mutex> lock(mu_);
    updating_ = false;
    if (timer_) MainLoop::main().cancelTimer(timer_);
    timer_ = 0;
    gpsdRunning_ = false;
    reader = std::move(gpsd_);
  }
  if (reader.joinable()) reader.join();
}

void LocationProvider::toDelegate(std::function<void(LocationProviderDelegate&)> call) {
  MainLoop::main().post([this, call = std::move(call)] {
    LocationProviderDelegate* d;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!updating_) return;
      d = delegate_;
    }
    if (d) call(*d);
  });
}

void LocationProvider::deliver(const LocationFix& fix) {
  toDelegate([fix](LocationProviderDelegate& d) { d.didUpdateLocation(fix); });
}

void LocationProvider::fail() {
  toDelegate([](LocationProviderDelegate& d) { d.didFailWithError(); });
}

void LocationProvider::reset() {
  stopUpdatingLocation();
  std::lock_guard<std::mutex> lock(mu_);
  auth_ = LocationAuthorization::NotDetermined;
  authRequests_ = 0;
  delegate_ = nullptr;
  accuracy_ = kAccuracyBest;
  fixes_.clear();
}

void Geocoder::setPlacemarks(std::vector<std::pair<LocationFix, Placemark>> table) {
  std::lock_guard<std::mutex> lock(gPlacesMu);
  gPlaces = std::move(table);
}

void Geocoder::reverseGeocode(double latitude, double longitude, Result result) {
  std::optional<Placemark> found;
  {
    std::lock_guard<std::mutex> lock(gPlacesMu);
    for (const auto& [at, place] : gPlaces)
      if (std::fabs(at.latitude - latitude) <= 0.0005 && std::fabs(at.longitude - longitude) <= 0.0005) {
        found = place;
        break;
      }
  }
  std::weak_ptr<bool> live = live_;
  MainLoop::main().post([live, found, result] {
    if (live.lock()) result(found);
  });
}

void Geocoder::cancel() { live_ = std::make_shared<bool>(true); }

}  // namespace platform
