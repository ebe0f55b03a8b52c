/*
 * Answers the sensor channel's location and address requests from the platform's location provider
 * and geocoder. The callout table at the end moves each request to the main loop, where a single
 * glue object does the work. Provider callbacks only store the latest fix and state; timers and
 * direct requests turn that into binary records and queue them for the host. Location and address
 * each have a timer chain that renews itself until its interval is zero or the timers are
 * cancelled. The user's answer to an alert decides whether positions may be sent.
 */
#include "sdk/sensor/orv_sens_vc_glue.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "base/bytes.h"
#include "base/format_text.h"
#include "channels/sensor/sensor.h"
#include "engine/core/message_loop.h"
#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "platform/reachability.h"
#include "sdk/sdk_log.h"
#include "sdk/zox_sdk_manager.h"
#include "transport/tls/ssl_socket.h"

namespace {

namespace ui = platform::ui;
using platform::LocationAuthorization;

constexpr const char* kTable = "ZoxSdk_Localizable";
// Created by Init and destroyed by Dealloc; the callouts touch it only from tasks on the main
// loop, so it has no lock.
std::unique_ptr<OrvSensVcGlue> gGlue;

std::string localized(const char* key) { return platform::localizedString(key, kTable); }

void send(const std::vector<uint8_t>& packet) {
  // A packet that can't be queued is logged and dropped; nothing here retries it.
  if (SensQueueWrite(packet.data(), uint32_t(packet.size())) != 0) SDK_LOG(2, "Sensor: packet not queued.");
}

bool onMain() { return platform::MainLoop::main().isLoopThread(); }

// Runs on the main thread and waits for it, at most 2 s, and never while
// the main thread itself waits on the engine (it could not answer).
void onMainWaiting(std::function<void()> task) {
  // Posting and then waiting on the main thread would block the very loop that has to run the
  // task.
  if (onMain()) return task();
  if (IsMainThreadWaitingOnEngine()) {
    // In this case the function returns before the task has run, so callers can't count on its
    // effects yet.
    platform::MainLoop::main().post(std::move(task));
    return;
  }
  // Shared with the task, because the wait below may give up first and the task must still find a
  // live promise.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  platform::MainLoop::main().post([task = std::move(task), done] {
    task();
    done->set_value();
  });
  // A timeout only ends the wait; the posted task stays queued and runs later.
  if (finished.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
    SDK_LOG(2, "Sensor: the main thread did not answer within 2 s.");
}

void onMainLater(void (*task)(OrvSensVcGlue&)) {
  // The glue is looked up when the task runs, not when it is posted, so a Dealloc in between turns
  // the task into a no-op.
  platform::MainLoop::main().post([task] {
    if (OrvSensVcGlue* g = MainThreadHelper::glue()) task(*g);
  });
}

}  // namespace

OrvSensVcGlue::OrvSensVcGlue() = default;

OrvSensVcGlue::~OrvSensVcGlue() {
  // Timers, geocoder callback and provider delegate all hold a raw pointer to this object, so each
  // is detached before it goes.
  cancelTimers();
  if (geocoder_) geocoder_->cancel();
  platform::LocationProvider::shared().setDelegate(nullptr);
}

void OrvSensVcGlue::after(uint64_t ms, void (OrvSensVcGlue::*method)()) {
  // The id is kept because the lambda captures this: cancelTimers has to be able to reach every
  // pending timer before the glue is destroyed.
  timers_.push_back(platform::MainLoop::main().addTimer(ms, [this, method] { (this->*method)(); }));
}

void OrvSensVcGlue::cancelTimers() {
  for (auto id : timers_) platform::MainLoop::main().cancelTimer(id);
  timers_.clear();
}

void OrvSensVcGlue::applyAccuracy() {
  // Mode 1 asks for hundred-metre accuracy; every other value asks for the best.
  platform::LocationProvider::shared().setDesiredAccuracy(accuracyMode == 1 ? platform::LocationProvider::kAccuracyHundredMeters
                                                                           : platform::LocationProvider::kAccuracyBest);
}

void OrvSensVcGlue::startUpdatingLocation() {
  auto& p = platform::LocationProvider::shared();
  p.setDelegate(this);
  applyAccuracy();
  p.startUpdatingLocation();
  // Running is set before any fix has come in, which is why the senders also test for a non-zero
  // horizontal accuracy.
  locationState = kStateRunning;
}

// Only the provider stops: the glue's timers and geocoder keep running.
void OrvSensVcGlue::restartUpdatingLocation() {
  platform::LocationProvider::shared().stopUpdatingLocation();
  startUpdatingLocation();
}

void OrvSensVcGlue::stopUpdatingLocation() {
  cancelTimers();
  platform::LocationProvider::shared().stopUpdatingLocation();
  if (geocoder_) geocoder_->cancel();
  // Clearing the pointer matters as well as cancelling: startReverseGeolocation treats a non-null
  // geocoder as a lookup in progress.
  geocoder_.reset();
  locationState = kStateStopped;
}

void OrvSensVcGlue::didUpdateLocation(const platform::LocationFix& fix) {
  fix_ = fix;
  // A new fix also ends the failed state, so sending resumes without a restart.
  locationState = kStateRunning;
}

// Pauses location records and new address lookups, while the timer chains keep ticking.
void OrvSensVcGlue::didFailWithError() { locationState = kStateFailed; }

std::vector<uint8_t> OrvSensVcGlue::locationRecord() const {
  base::ByteWriter w;
  // The fields add up to 45 bytes: two 16-bit values, five 64-bit values and one byte, all
  // little-endian. Adding or removing a field means changing kLocationRecordSize too.
  w.le16(uint16_t(kLocationRecordSize));
  w.le16(7);
  auto f64 = [&](double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    w.le64(bits);
  };
  f64(fix_.latitude);
  f64(fix_.longitude);
  // Sent as a whole number, so 12.7 becomes 12. Zero, negative and non-finite altitudes become 0,
  // since converting a negative or non-finite double to an unsigned integer is undefined.
  w.le64(fix_.altitude > 0 && std::isfinite(fix_.altitude) ? uint64_t(fix_.altitude) : 0);
  f64(fix_.horizontalAccuracy);
  f64(fix_.verticalAccuracy == -1 ? 0 : fix_.verticalAccuracy);
  w.u8(accuracyMode == 2 ? 4 : 3);
  return w.take();
}

void OrvSensVcGlue::updateLatLongData(bool force) {
  std::vector<uint8_t> record = locationRecord();
  // Comparing whole records means a change in accuracy alone also counts as news. The force flag
  // lifts only this duplicate check; state, fix and permission still apply.
  if (locationState == kStateRunning && fix_.horizontalAccuracy != 0 && permitted &&
      (record != lastLocationSent || force))
    send(record);
  lastLocationSent = record;
}

void OrvSensVcGlue::writeOneLatLongResponseToServer() {
  // Without a fix it tries again every second until one arrives or the timers are cancelled.
  if (fix_.horizontalAccuracy != 0)
    updateLatLongData(true);
  else
    after(1000, &OrvSensVcGlue::writeOneLatLongResponseToServer);
}

void OrvSensVcGlue::deferUpdateLatLongData() {
  // Setting the interval to zero ends the chain: a timer already pending lands here and doesn't
  // renew itself.
  if (locationInterval == 0) return;
  updateLatLongData(false);
  // Widened before multiplying, as 4,294,968 seconds in milliseconds would already overflow 32
  // bits.
  after(uint64_t(locationInterval) * 1000, &OrvSensVcGlue::deferUpdateLatLongData);
}

void OrvSensVcGlue::deferReverseGeolocation() {
  if (addressInterval == 0) return;
  startReverseGeolocation();
  after(uint64_t(addressInterval) * 1000, &OrvSensVcGlue::deferReverseGeolocation);
}

void OrvSensVcGlue::startReverseGeolocation() {
  // Only one lookup runs at a time; a request made during it is dropped, not queued.
  if (locationState != kStateRunning || geocoder_) return;
  if (fix_.horizontalAccuracy == 0) {
    after(1000, &OrvSensVcGlue::startReverseGeolocation);
    return;
  }
  geocoder_ = std::make_unique<platform::Geocoder>();
  geocoder_->reverseGeocode(fix_.latitude, fix_.longitude,
                            [this](const std::optional<platform::Placemark>& p) { reverseGeocoderDidFind(p); });
}

std::vector<uint8_t> OrvSensVcGlue::addressRecord(const platform::Placemark* p) {
  // A 4-byte head (size and record type), six 4-byte slots of length and offset, and one more zero
  // byte make 29, so the first text starts at offset 29.
  std::vector<uint8_t> record(29, 0);
  if (p) {
    const std::string* texts[] = {&p->subThoroughfare, &p->thoroughfare, &p->locality,
                                  &p->country,         &p->postalCode,   &p->administrativeArea};
    for (size_t i = 0; i < 6; ++i) {
      const std::string& t = *texts[i];
      // A skipped text leaves its slot at zero, and a shorter one after it may still fit.
      if (t.empty() || record.size() + t.size() >= kAddressRecordMax) continue;
      // Offsets count from the start of the record. With "12" and "Main" as the first two texts,
      // slot 0 holds length 2 and offset 29, slot 1 holds length 4 and offset 31, and the record
      // ends at 35 bytes.
      base::storeLe16(record.data() + 4 + 4 * i, uint16_t(t.size()));
      base::storeLe16(record.data() + 6 + 4 * i, uint16_t(record.size()));
      record.insert(record.end(), t.begin(), t.end());
    }
  }
  // The size is written last, once all texts are in.
  base::storeLe16(record.data(), uint16_t(record.size()));
  base::storeLe16(record.data() + 2, 9);
  return record;
}

void OrvSensVcGlue::reverseGeocoderDidFind(const std::optional<platform::Placemark>& placemark) {
  geocoder_.reset();
  if (!placemark) {
    // A failed lookup is still answered, with the bare 29-byte record.
    send(addressRecord(nullptr));
    return;
  }
  std::vector<uint8_t> record = addressRecord(&*placemark);
  if (permitted) {
    // An unchanged address goes out only if a one-time request is pending, and that request is
    // then used up.
    if (record != lastAddressSent) {
      send(record);
    } else if (addressOnce) {
      addressOnce = false;
      send(record);
    }
  }
  lastAddressSent = record;
}

void OrvSensVcGlue::permissionRequest() {
  // A policy that turns location off is answered at once, with no system prompt or alert.
  if (!ZoxSdkManager::sharedInstance().isLocationServiceEnabled()) {
    SDK_LOG(2, "Location Services disabled by policy.");
    SensSendPermission(0);
    permitted = false;
    return;
  }
  // This method calls itself by timer while the user decides; the counter makes only the first
  // pass start the provider.
  if (++permissionRequests_ == 1) startUpdatingLocation();
  auto& p = platform::LocationProvider::shared();
  LocationAuthorization a = p.authorization();
  if (a == LocationAuthorization::NotDetermined) {
    p.requestAlwaysAuthorization();
    after(1000, &OrvSensVcGlue::permissionRequest);
    return;
  }
  if (a != LocationAuthorization::Restricted && a != LocationAuthorization::Denied &&
      a != LocationAuthorization::AuthorizedAlways)
    return;
  permissionRequests_ = 0;
  std::string name = platform::DeviceEnvironment::current().bundleName();
  std::string title = base::fillFormat(localized("LocationServicesAllowAccessKey"), {name});
  const char* host = nullptr;
  uint16_t port = 0;
  SSLGetGateway(&host, &port);
  std::optional<uint32_t> flags;
  // If reachability can't be read, the flags count as 0, so a "PLAINTEXT" gateway still gets the
  // warning.
  if (auto r = platform::Reachability::forInternetConnection()) flags = r->flags();
  if (host && std::strcmp(host, "PLAINTEXT") == 0 && !(flags.value_or(0) & platform::reach::kTransientConnection))
    title = base::fillFormat(localized("LocationServicesSecureConnectionWarning"), {title});
  // Kept in a member because the click handler recognises the alert by its address.
  alertForApplicationAccess = std::make_shared<ui::AlertView>(title, "", this, localized("DontAllowButtonText"),
                                                              std::vector<std::string>{localized("OkButtonText")});
  SDK_LOG(3, "Show alert. message: %s.", title.c_str());
  ui::AlertView::showUntilDismissed(alertForApplicationAccess);
}

void OrvSensVcGlue::clickedButtonAtIndex(ui::AlertView& a, int index) {
  SDK_LOG(4, "Clicked %s button.", a.buttonTitleAtIndex(index).c_str());
  if (&a == alertForApplicationAccess.get()) {
    if (index == a.cancelButtonIndex()) {
      SensSendPermission(0);
      permitted = false;
    } else if (platform::LocationProvider::shared().authorization() == LocationAuthorization::AuthorizedAlways) {
      // Positions may be sent only when the user agrees here and the system has granted permanent
      // access.
      SensSendPermission(3);
      permitted = true;
    } else {
      std::string name = platform::DeviceEnvironment::current().bundleName();
      // The user agreed but the system did not: no answer goes to the host until this second alert
      // is closed, and then it is a refusal.
      alertForGeneralSettings = std::make_shared<ui::AlertView>(
          base::fillFormat(localized("LocationServicesChangeGeneralSettingsKey"), {name}), "", this, localized("OkButtonText"));
      ui::AlertView::showUntilDismissed(alertForGeneralSettings);
    }
  } else if (&a == alertForGeneralSettings.get()) {
    SensSendPermission(0);
    permitted = false;
  }
}

// ---------------------------------------------------------------- helper

OrvSensVcGlue* MainThreadHelper::glue() { return gGlue.get(); }

void MainThreadHelper::Init() {
  // An existing glue is kept with its timers, intervals and permission. Clearing the last records
  // makes the next ones count as changed.
  if (!gGlue) gGlue = std::make_unique<OrvSensVcGlue>();
  gGlue->lastLocationSent.clear();
  gGlue->lastAddressSent.clear();
}

void MainThreadHelper::Dealloc() { gGlue.reset(); }
void MainThreadHelper::CreateLocationServices() { Init(); }

void MainThreadHelper::StopUpdatingLocation() {
  if (gGlue) gGlue->stopUpdatingLocation();
}

const SensHostCallouts& SensorGlue_callouts() {
  // Built once, on the first call, and constant afterwards.
  static const SensHostCallouts kGlue = [] {
    SensHostCallouts c;
    c.bindCommit = [] {
      onMainWaiting(MainThreadHelper::CreateLocationServices);
      onMainLater([](OrvSensVcGlue& g) {
        g.startUpdatingLocation();
        g.deferUpdateLatLongData();
      });
    };
    c.locationRequest = [] {
      onMainWaiting(MainThreadHelper::CreateLocationServices);
      onMainLater([](OrvSensVcGlue& g) { g.permissionRequest(); });
    };
    c.sendLocationOnce = [] { onMainLater([](OrvSensVcGlue& g) { g.writeOneLatLongResponseToServer(); }); };
    c.sendAddressOnce = [] {
      onMainWaiting([] {
        MainThreadHelper::CreateLocationServices();
        // The glue can't be null here, since the line above creates it within the same task.
        MainThreadHelper::glue()->addressOnce = true;
      });
      onMainLater([](OrvSensVcGlue& g) {
        // Must come before the address lookup, which returns at once unless the state is running.
        g.startUpdatingLocation();
        g.deferUpdateLatLongData();
        g.startReverseGeolocation();
      });
    };
    c.setInterval = [](uint8_t kind, uint32_t seconds) {
      platform::MainLoop::main().post([kind, seconds] {
        OrvSensVcGlue* g = MainThreadHelper::glue();
        // An interval for a missing glue is ignored, whereas setting the accuracy creates one.
        if (!g) return;
        // Kind 1 is the location; any other value sets the address interval. Clearing the last
        // record lets the first tick send even an unchanged one.
        if (kind == 1) {
          g->locationInterval = seconds;
          g->lastLocationSent.clear();
          g->deferUpdateLatLongData();
        } else {
          g->addressInterval = seconds;
          g->lastAddressSent.clear();
          g->deferReverseGeolocation();
        }
      });
    };
    c.setAccuracyMode = [](uint8_t mode) {
      platform::MainLoop::main().post([mode] {
        MainThreadHelper::Init();
        OrvSensVcGlue* g = MainThreadHelper::glue();
        g->accuracyMode = mode;
        // A new mode reaches the provider only through applyAccuracy, which the restart calls.
        g->restartUpdatingLocation();
      });
    };
    c.locationState = []() -> uint16_t {
      // Shared: an answer later than the wait must not write into a gone frame.
      auto state = std::make_shared<std::atomic<uint16_t>>(OrvSensVcGlue::kStateNotPermitted);
      // The result stays at not permitted if there is no glue, permission is lacking, or the main
      // thread hasn't answered in time.
      onMainWaiting([state] {
        OrvSensVcGlue* g = MainThreadHelper::glue();
        if (g && g->permitted) *state = g->locationState;
      });
      return state->load();
    };
    c.close = [] {
      // Stopping and destroying share one task, so no other main loop task can run between them.
      onMainWaiting([] {
        MainThreadHelper::StopUpdatingLocation();
        MainThreadHelper::Dealloc();
      });
    };
    return c;
  }();
  return kGlue;
}
