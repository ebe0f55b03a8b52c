#include "platform/location.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/host_prefs.h"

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
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (updating_) return;
    updating_ = true;
    fixes_ = file.empty() ? std::vector<LocationFix>{} : readFixes(file);
    nextFix_ = 0;
  }
  replayNext();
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
  std::lock_guard<std::mutex> lock(mu_);
  updating_ = false;
  if (timer_) MainLoop::main().cancelTimer(timer_);
  timer_ = 0;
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
