#pragma once
// The sensor channel's location glue: location updates, reverse geocoding
// and the user's permission, all on the main thread; replies go into the
// sensor channel's queue. MainThreadHelper reaches it from the engine's
// queue.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/location.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"

struct SensHostCallouts;

class OrvSensVcGlue : public platform::LocationProviderDelegate, public platform::ui::AlertViewDelegate {
 public:
  static constexpr uint16_t kStateFailed = 1, kStateNotPermitted = 2, kStateRunning = 4, kStateStopped = 6;
  static constexpr size_t kLocationRecordSize = 45;
  static constexpr size_t kAddressRecordMax = 1024;

  OrvSensVcGlue();
  ~OrvSensVcGlue() override;

  void startUpdatingLocation();
  void stopUpdatingLocation();
  void restartUpdatingLocation();
  void updateLatLongData(bool force);
  void writeOneLatLongResponseToServer();
  void deferUpdateLatLongData();
  void startReverseGeolocation();
  void deferReverseGeolocation();
  void permissionRequest();

  void didUpdateLocation(const platform::LocationFix& fix) override;
  void didFailWithError() override;
  void reverseGeocoderDidFind(const std::optional<platform::Placemark>& placemark);
  void clickedButtonAtIndex(platform::ui::AlertView& a, int index) override;

  // The records as the host gets them.
  std::vector<uint8_t> locationRecord() const;
  static std::vector<uint8_t> addressRecord(const platform::Placemark* placemark);

  uint16_t locationState = kStateStopped;
  bool permitted = false;
  uint8_t accuracyMode = 0;
  uint32_t locationInterval = 0, addressInterval = 0;  // seconds, 0 off
  bool addressOnce = false;
  std::vector<uint8_t> lastLocationSent, lastAddressSent;
  std::shared_ptr<platform::ui::AlertView> alertForApplicationAccess, alertForGeneralSettings;

 private:
  void after(uint64_t ms, void (OrvSensVcGlue::*method)());
  void cancelTimers();
  void applyAccuracy();
  platform::LocationFix fix_;
  std::unique_ptr<platform::Geocoder> geocoder_;
  int permissionRequests_ = 0;
  std::vector<platform::MainLoop::TimerId> timers_;
};

// The engine's way to the glue: each runs on the main thread.
struct MainThreadHelper {
  static void Init();
  static void Dealloc();
  static void CreateLocationServices();
  static void StopUpdatingLocation();
  // The glue, or null (main thread only).
  static OrvSensVcGlue* glue();
};

// The sensor channel's callouts onto the glue (EngineBridge_install sets them).
const SensHostCallouts& SensorGlue_callouts();
