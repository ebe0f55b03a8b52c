/*
 * Implements the BLE central on the BlueZ daemon, using asynchronous D-Bus calls driven by the
 * main loop. The constructor subscribes to signals and then asks for the daemon's object tree;
 * both replies and signals pass through readProps and apply into maps keyed by object path, which
 * the queries read. Requests go out through call(), and results reach the delegate through tell(),
 * which posts them to the loop and drops them once the central is destroyed. After each send or
 * round of processing, rearm() sets the watch and timer from what the bus wants next. When the
 * daemon or the bus goes away, forgetAll() reports the disconnections and empties the maps.
 */
#include "sdk/bluetooth_mouse/bluez_central.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "platform/main_loop.h"
#include "sdk/sdk_log.h"

namespace ble {

namespace {

constexpr const char* kBlueZ = "org.bluez";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kGattService = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
// Replies later than this are a daemon gone quiet.
constexpr uint64_t kCallTimeoutUs = 5'000'000;
constexpr int kPeripheralDisconnected = 7;

// BlueZ names UUIDs in their 128-bit text; the 16-bit ones of the base
// UUID come back as two bytes, as the mouse compares them.
Uuid fromText(const std::string& text) {
  Uuid u = Uuid::parse(text);
  static const uint8_t base[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  // Bytes 0 and 1 must be zero, or a 32-bit value would lose its upper half.
  // "0000180f-0000-1000-8000-00805f9b34fb" shortens to {0x18, 0x0f}; a UUID that differs anywhere
  // else in the base keeps all 16 bytes.
  if (u.bytes.size() == 16 && u.bytes[0] == 0 && u.bytes[1] == 0 && std::equal(std::begin(base), std::end(base), u.bytes.begin() + 4))
    return {{u.bytes[2], u.bytes[3]}};
  return u;
}

// The reverse of fromText, in lower case: {0x18, 0x0f} becomes
// "0000180f-0000-1000-8000-00805f9b34fb". A UUID of any length but 2 or 16 bytes gives an empty
// string.
std::string toText(const Uuid& u) {
  std::vector<uint8_t> b = u.bytes;
  if (b.size() == 2) b = {0, 0, b[0], b[1], 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  if (b.size() != 16) return {};
  std::string s;
  char h[3];
  for (size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    std::snprintf(h, sizeof h, "%02x", b[i]);
    s += h;
  }
  return s;
}

// The values of an a{sv} the central reads; others are skipped.
struct Props {
  std::map<std::string, std::string> text;  // s and o
  std::map<std::string, int> number;        // b, n, q, y, i, u
  std::map<std::string, std::vector<std::string>> list;
  std::map<std::string, std::vector<uint8_t>> bytes;
};

// Expects the message to stand at the start of an a{sv} and leaves it just behind on success. On
// false the read position is somewhere inside and out may be partly filled, so the callers drop
// both.
bool readProps(sd_bus_message* m, Props* out) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  for (;;) {
    int r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r < 0) return false;
    // Zero means the array has no further entry, which is the normal end; negative is a malformed
    // message.
    if (r == 0) break;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return false;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) return false;
    const std::string sig = contents;
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) return false;
    bool ok = true;
    if (sig == "s" || sig == "o") {
      const char* v = nullptr;
      ok = sd_bus_message_read_basic(m, sig[0], &v) >= 0;
      if (ok) out->text[key] = v ? v : "";
    } else if (sig == "b" || sig == "i" || sig == "u") {
      // sd-bus stores a boolean as an int, so the 4 bytes of v fit all three types.
      int32_t v = 0;
      ok = sd_bus_message_read_basic(m, sig[0], &v) >= 0;
      if (ok) out->number[key] = v;
    } else if (sig == "n" || sig == "q") {
      int16_t v = 0;
      ok = sd_bus_message_read_basic(m, sig[0], &v) >= 0;
      // Both types are read into the same 16 bits and widened differently: 0xFFC4 becomes -60 as
      // "n" and 65476 as "q".
      if (ok) out->number[key] = sig == "n" ? v : int(uint16_t(v));
    } else if (sig == "as") {
      char** v = nullptr;
      ok = sd_bus_message_read_strv(m, &v) >= 0;
      std::vector<std::string> l;
      // sd_bus_message_read_strv hands over ownership of the strings and of the array, so each
      // string is freed after copying and the array after the loop.
      for (char** p = v; p && *p; ++p) {
        l.emplace_back(*p);
        free(*p);
      }
      free(v);
      if (ok) out->list[key] = std::move(l);
    } else if (sig == "ay") {
      const void* p = nullptr;
      size_t n = 0;
      ok = sd_bus_message_read_array(m, 'y', &p, &n) >= 0;
      // The pointer refers to memory inside the message, so the bytes are copied out before the
      // message goes away.
      if (ok) out->bytes[key].assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    } else {
      ok = sd_bus_message_skip(m, contents) >= 0;
    }
    // Two levels were entered for this entry, so two are left: first the variant, then the
    // dictionary entry.
    if (!ok || sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) return false;
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// sd_bus_get_timeout gives absolute microseconds of CLOCK_MONOTONIC; rearm() can compare them only
// with a reading of the same clock.
uint64_t monotonicUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000 + uint64_t(t.tv_nsec) / 1000;
}

class BlueZCentral : public BleCentral {
 public:
  BlueZCentral(sd_bus* bus, BleCentralDelegate* delegate) : bus_(bus), delegate_(delegate) {
    sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
    // The subscriptions are queued before load() asks for the objects. In the reverse order, a
    // change between the daemon's answer and the subscription would be missed.
    auto match = [&](const char* rule, sd_bus_message_handler_t h) {
      sd_bus_add_match_async(bus_, nullptr, rule, h, nullptr, this);
    };
    match("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path_namespace='/org/bluez'",
          &BlueZCentral::onPropertiesChanged);
    match("type='signal',interface='org.freedesktop.DBus.ObjectManager',path='/'", &BlueZCentral::onObjects);
    match("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
          "arg0='org.bluez'",
          &BlueZCentral::onOwner);
    // The watch has to exist before load(), because call() ends in rearm(), which updates it.
    watch_ = platform::MainLoop::main().addWatch(sd_bus_get_fd(bus_), POLLIN, [this](short) { pump(); });
    load();
    rearm();
  }

  ~BlueZCentral() override {
    *alive_ = false;
    // Watch and timer both capture this, so they go before the bus is closed and the members are
    // destroyed.
    platform::MainLoop::main().removeWatch(watch_);
    if (timer_) platform::MainLoop::main().cancelTimer(timer_);
    // Outstanding calls die with the bus; their contexts are freed with it.
    sd_bus_flush_close_unref(bus_);
  }

  CentralState state() const override { return state_; }

  std::vector<Peripheral> retrieveConnectedPeripherals(const std::vector<Uuid>& services) override {
    std::vector<Peripheral> out;
    // Counts connections made by other applications too, as the flag follows the daemon's
    // Connected property and not just our own connect().
    for (auto& [path, d] : devices_)
      if (d.connected && offers(path, services)) out.push_back(peripheral(path));
    return out;
  }

  void scanForPeripherals(const std::vector<Uuid>& services) override {
    scanFilter_ = services;
    scanning_ = true;
    // A new scan may report every device once more; within one scan reported_ keeps repeated
    // property changes from repeating a discovery.
    reported_.clear();
    const std::string adapter = adapter_;
    if (adapter.empty()) return;
    // The filter is sent before StartDiscovery so that the scan starts with it. The message is one
    // a{sv} with two entries: UUIDs as a string array inside a variant, and Transport set to "le".
    call(adapter, kAdapter, "SetDiscoveryFilter",
         [services](sd_bus_message* m) {
           sd_bus_message_open_container(m, 'a', "{sv}");
           sd_bus_message_open_container(m, 'e', "sv");
           sd_bus_message_append(m, "s", "UUIDs");
           sd_bus_message_open_container(m, 'v', "as");
           sd_bus_message_open_container(m, 'a', "s");
           for (const Uuid& u : services) sd_bus_message_append(m, "s", toText(u).c_str());
           sd_bus_message_close_container(m);
           sd_bus_message_close_container(m);
           sd_bus_message_close_container(m);
           sd_bus_message_append(m, "{sv}", "Transport", "s", "le");
           return sd_bus_message_close_container(m);
         },
         nullptr);
    call(adapter, kAdapter, "StartDiscovery", nullptr, [](sd_bus_message* reply, const sd_bus_error* e) {
      if (e) SDK_LOG(2, "Bluetooth scan not started: %s", e->message ? e->message : e->name);
    });
    // Devices the daemon already knows may not be announced again, so they are offered to the
    // delegate from the map.
    for (auto& [path, d] : devices_) discovered(path);
  }

  void stopScan() override {
    if (!scanning_) return;
    scanning_ = false;
    if (!adapter_.empty()) call(adapter_, kAdapter, "StopDiscovery", nullptr, nullptr);
  }

  bool isConnected(const Peripheral& p) const override {
    auto it = devices_.find(p.identifier);
    return it != devices_.end() && it->second.connected;
  }

  void connect(const Peripheral& p) override {
    const std::string path = p.identifier;
    // An unknown device is reported as a failure without asking the daemon. The report is still
    // posted, so the delegate hears it after connect() has returned.
    if (!devices_.count(path)) {
      tellFailed(path, "The device is gone.");
      return;
    }
    call(path, kDevice, "Connect", nullptr, [this, path](sd_bus_message*, const sd_bus_error* e) {
      if (e) {
        tellFailed(path, e->message ? e->message : e->name);
        return;
      }
      if (auto it = devices_.find(path); it != devices_.end()) {
        // The reply may come before the Connected property change, so the flag is set here;
        // isConnected() is then already true when the delegate hears of the connection.
        it->second.connected = true;
        connectedNow(path);
      }
    });
  }

  void cancelConnection(const Peripheral& p) override {
    const std::string path = p.identifier;
    // The reply counts as disconnected even when it is an error. If the property change arrives
    // first, apply() reports the loss with an error, and told keeps this reply from reporting it
    // again.
    call(path, kDevice, "Disconnect", nullptr, [this, path](sd_bus_message*, const sd_bus_error*) {
      if (auto it = devices_.find(path); it != devices_.end()) it->second.connected = false;
      disconnectedNow(path, std::nullopt);
    });
  }

  void discoverServices(const Peripheral& p, const std::vector<Uuid>&) override {
    const std::string path = p.identifier;
    auto it = devices_.find(path);
    if (it == devices_.end()) return;
    // Resolved services are reported at once. Otherwise the wish is noted, and apply() answers it
    // when ServicesResolved turns true. The list of wanted services is not used: the report covers
    // whatever the daemon has resolved.
    if (it->second.servicesResolved) tell([this, path] { delegate_->didDiscoverServices(peripheral(path), std::nullopt); });
    else it->second.wantServices = true;
  }

  std::vector<Service> services(const Peripheral& p) const override {
    std::vector<Service> out;
    // The objects are joined by path: a service names its device, a characteristic its service.
    // The result is a copy, so later changes on the bus do not reach it.
    for (auto& [spath, s] : services_) {
      if (s.device != p.identifier) continue;
      Service svc{fromText(s.uuid), {}};
      for (auto& [cpath, c] : characteristics_)
        if (c.service == spath) svc.characteristics.push_back({c.handle, fromText(c.uuid)});
      out.push_back(std::move(svc));
    }
    return out;
  }

  void discoverCharacteristics(const Peripheral& p, const Service& s) override {
    // Compares by UUID and answers with the first match from the current maps, not with the
    // caller's copy, which may hold no characteristics yet.
    for (const Service& known : services(p))
      if (known.uuid == s.uuid) {
        const std::string path = p.identifier;
        tell([this, path, known] { delegate_->didDiscoverCharacteristics(peripheral(path), known, std::nullopt); });
        return;
      }
  }

  void writeValue(const Peripheral& p, const Characteristic& c, const std::vector<uint8_t>& value,
                  bool withResponse) override {
    // A handle whose characteristic has been removed finds no path, and the request ends here
    // without a delegate call.
    const std::string path = characteristicPath(c.handle);
    if (path.empty()) return;
    const std::string device = p.identifier;
    call(path, kGattCharacteristic, "WriteValue",
         [value, withResponse](sd_bus_message* m) {
           sd_bus_message_append_array(m, 'y', value.data(), value.size());
           return sd_bus_message_append(m, "a{sv}", 1, "type", "s", withResponse ? "request" : "command");
         },
         [this, device, c, withResponse](sd_bus_message*, const sd_bus_error* e) {
           // A write without response reports nothing to the delegate, not even an error.
           if (!withResponse) return;
           std::optional<BleError> err;
           if (e) err = BleError{0, e->message ? e->message : e->name};
           tell([this, device, c, err] { delegate_->didWriteValue(peripheral(device), c, err); });
         });
  }

  void readValue(const Peripheral& p, const Characteristic& c) override {
    const std::string path = characteristicPath(c.handle);
    if (path.empty()) return;
    const std::string device = p.identifier;
    call(path, kGattCharacteristic, "ReadValue",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); },
         [this, device, c](sd_bus_message* reply, const sd_bus_error* e) {
           std::optional<std::vector<uint8_t>> value;
           std::optional<BleError> err;
           const void* data = nullptr;
           size_t n = 0;
           // The error is checked first, because reply is null when the call never reached the
           // bus. An empty array still gives a value, of length 0.
           if (e) err = BleError{0, e->message ? e->message : e->name};
           else if (sd_bus_message_read_array(reply, 'y', &data, &n) >= 0)
             value.emplace(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
           tell([this, device, c, value, err] { delegate_->didUpdateValue(peripheral(device), c, value, err); });
         });
  }

  void setNotifyValue(const Peripheral& p, const Characteristic& c, bool on) override {
    const std::string path = characteristicPath(c.handle);
    if (path.empty()) return;
    const std::string device = p.identifier;
    call(path, kGattCharacteristic, on ? "StartNotify" : "StopNotify", nullptr,
         [this, device, c](sd_bus_message*, const sd_bus_error* e) {
           std::optional<BleError> err;
           if (e) err = BleError{0, e->message ? e->message : e->name};
           tell([this, device, c, err] { delegate_->didUpdateNotificationState(peripheral(device), c, err); });
         });
  }

 private:
  struct Device {
    std::string address, name;
    int rssi = 0;
    std::vector<std::string> uuids;
    bool connected = false, servicesResolved = false, wantServices = false;
    bool told = false;  // the delegate heard it connected
  };
  struct GattService {
    std::string uuid, device;
  };
  struct GattCharacteristic {
    std::string uuid, service;
    uint32_t handle = 0;
  };
  using Reply = std::function<void(sd_bus_message* reply, const sd_bus_error* error)>;
  using Build = std::function<int(sd_bus_message*)>;
  // Owned by the bus slot once the call is under way; self is not owned.
  struct CallContext {
    BlueZCentral* self;
    Reply reply;
  };

  // --- The bus on the main loop.

  void pump() {
    // sd_bus_process handles at most one step per call and returns 0 when none is left. Stopping
    // sooner could strand messages already read from the socket, for which the watch would not
    // fire again.
    for (;;) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        lost("the system bus closed");
        return;
      }
      if (r == 0) break;
    }
    rearm();
  }

  // Must run after anything that queues output or changes a timeout; otherwise the loop would wait
  // for the wrong events and a call could stay unsent.
  void rearm() {
    if (!bus_ || busGone_) return;
    const int events = sd_bus_get_events(bus_);
    if (events < 0) {
      lost("the system bus closed");
      return;
    }
    platform::MainLoop::main().updateWatch(watch_, short(events));
    if (timer_) platform::MainLoop::main().cancelTimer(timer_);
    timer_ = 0;
    uint64_t at = 0;
    // UINT64_MAX means that sd-bus has no deadline, so no timer is set.
    if (sd_bus_get_timeout(bus_, &at) >= 0 && at != UINT64_MAX) {
      const uint64_t now = monotonicUs();
      // Microseconds are rounded up to milliseconds, since a timer that fires too early would find
      // nothing due: 1500 left gives (1500+999)/1000 = 2. A deadline already past gives 0.
      timer_ = platform::MainLoop::main().addTimer(at > now ? (at - now + 999) / 1000 : 0, [this] {
        timer_ = 0;
        pump();
      });
    }
  }

  // The method call, its reply (or error) handed to onReply on the loop.
  void call(const std::string& path, const char* iface, const char* member, const Build& build, Reply onReply) {
    // With the bus gone, onReply runs at once, inside call(), with a null reply. Handlers
    // therefore look at the error before touching the message.
    if (busGone_) {
      if (onReply) {
        sd_bus_error e = SD_BUS_ERROR_MAKE_CONST("org.freedesktop.DBus.Error.NoServer", "The system bus is gone.");
        onReply(nullptr, &e);
      }
      return;
    }
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus_, &m, kBlueZ, path.c_str(), iface, member) < 0) return;
    if (build && build(m) < 0) {
      sd_bus_message_unref(m);
      return;
    }
    // Freed by hand if sending fails; after that the slot's destroy callback is its only owner.
    auto* ctx = new CallContext{this, std::move(onReply)};
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_async(bus_, &slot, m, &BlueZCentral::onReply, ctx, 0);
    sd_bus_message_unref(m);
    if (r < 0) {
      sd_bus_error e = SD_BUS_ERROR_MAKE_CONST("org.freedesktop.DBus.Error.Disconnected", "The call was not sent.");
      if (ctx->reply) ctx->reply(nullptr, &e);
      delete ctx;
      return;
    }
    // Runs when the bus lets go of the slot, after the reply or when the bus itself is closed, so
    // the context is freed exactly once in either case.
    sd_bus_slot_set_destroy_callback(slot, [](void* p) { delete static_cast<CallContext*>(p); });
    // A floating slot is kept alive by the bus. Without this, dropping our reference on the next
    // line would cancel the call.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    rearm();
  }

  static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* ctx = static_cast<CallContext*>(userdata);
    if (!ctx->reply) return 0;
    // Covers timeouts as well, which sd-bus delivers as error replies of its own.
    if (sd_bus_message_is_method_error(m, nullptr)) ctx->reply(m, sd_bus_message_get_error(m));
    else ctx->reply(m, nullptr);
    return 0;
  }

  // Delegate calls leave from the loop, never from inside the bus's
  // processing: the delegate may drop this central in them.
  void tell(std::function<void()> f) {
    if (!delegate_) return;
    // Holding a weak pointer lets the posted closure outlive the central: the destructor clears
    // the flag and releases it, and f, which uses this, is then skipped.
    std::weak_ptr<bool> alive = alive_;
    platform::MainLoop::main().post([alive, f = std::move(f)] {
      if (auto a = alive.lock(); a && *a) f();
    });
  }

  // --- The daemon's objects.

  void load() {
    // Runs at start and again whenever the daemon gains an owner. Each object in the answer goes
    // through the same readInterfaces() as a later InterfacesAdded signal.
    call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
         [this](sd_bus_message* reply, const sd_bus_error* e) {
           if (e) {
             SDK_LOG(2, "Bluetooth objects not read: %s", e->message ? e->message : e->name);
             setState(CentralState::PoweredOff);
             return;
           }
           if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0) return;
           while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
             const char* path = nullptr;
             if (sd_bus_message_read(reply, "o", &path) < 0 || !readInterfaces(reply, path)) return;
             sd_bus_message_exit_container(reply);
           }
           updateState();
         });
  }

  bool readInterfaces(sd_bus_message* m, const std::string& path) {
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0) return false;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
      const char* iface = nullptr;
      Props p;
      if (sd_bus_message_read(m, "s", &iface) < 0 || !readProps(m, &p)) return false;
      // The last argument marks an announced object, as opposed to a property change: it allows an
      // adapter to be adopted and keeps a stored Value from passing as a notification.
      apply(path, iface, p, true);
      sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m) >= 0;
  }

  void apply(const std::string& path, const std::string& iface, const Props& p, bool added) {
    if (iface == kAdapter) {
      // The first adapter announced is the one used. With two present, the second does not replace
      // it, and its Powered property is ignored.
      if (added && adapter_.empty()) adapter_ = path;
      if (path == adapter_ && p.number.count("Powered")) powered_ = p.number.at("Powered") != 0;
    } else if (iface == kDevice) {
      Device& d = devices_[path];
      // A property change carries just the properties that changed, so a missing key leaves the
      // stored value as it is.
      if (auto it = p.text.find("Address"); it != p.text.end()) d.address = it->second;
      if (auto it = p.text.find("Alias"); it != p.text.end()) d.name = it->second;
      // Read after Alias, so Name wins when both are present.
      if (auto it = p.text.find("Name"); it != p.text.end()) d.name = it->second;
      if (auto it = p.number.find("RSSI"); it != p.number.end()) d.rssi = it->second;
      if (auto it = p.list.find("UUIDs"); it != p.list.end()) d.uuids = it->second;
      if (auto it = p.number.find("ServicesResolved"); it != p.number.end()) {
        d.servicesResolved = it->second != 0;
        if (d.servicesResolved && d.wantServices) {
          d.wantServices = false;
          tell([this, path] { delegate_->didDiscoverServices(peripheral(path), std::nullopt); });
        }
      }
      if (auto it = p.number.find("Connected"); it != p.number.end()) {
        d.connected = it->second != 0;
        // Only the loss is reported from here. A change to connected sets the flag, while the
        // delegate hears of a connection through the reply to its own connect().
        if (!d.connected) disconnectedNow(path, BleError{kPeripheralDisconnected, "The peripheral disconnected."});
      }
      // Comes after the fields are updated, because the scan filter looks at the UUIDs. A device
      // first seen without the wanted service is reported once a later change brings it.
      discovered(path);
    } else if (iface == kGattService) {
      GattService& s = services_[path];
      if (auto it = p.text.find("UUID"); it != p.text.end()) s.uuid = it->second;
      if (auto it = p.text.find("Device"); it != p.text.end()) s.device = it->second;
    } else if (iface == kGattCharacteristic) {
      GattCharacteristic& c = characteristics_[path];
      // Numbering starts at 1, so 0 means not yet numbered. A characteristic that is announced
      // again keeps its handle.
      if (!c.handle) c.handle = ++lastHandle_;
      if (auto it = p.text.find("UUID"); it != p.text.end()) c.uuid = it->second;
      if (auto it = p.text.find("Service"); it != p.text.end()) c.service = it->second;
      if (auto it = p.bytes.find("Value"); it != p.bytes.end() && !added) {
        auto svc = services_.find(c.service);
        // The path of the device is known only through the service, so a value whose service has
        // not been read is dropped.
        if (svc == services_.end()) return;
        const std::string device = svc->second.device;
        const Characteristic ch{c.handle, fromText(c.uuid)};
        const std::vector<uint8_t> value = it->second;
        tell([this, device, ch, value] { delegate_->didUpdateValue(peripheral(device), ch, value, std::nullopt); });
      }
    }
  }

  void removeObject(const std::string& path) {
    if (path == adapter_) {
      adapter_.clear();
      powered_ = false;
    }
    if (devices_.count(path)) {
      // Must come before the erase: disconnectedNow() finds the device in the map and copies its
      // name for the delegate.
      disconnectedNow(path, BleError{kPeripheralDisconnected, "The device is gone."});
      devices_.erase(path);
    }
    services_.erase(path);
    characteristics_.erase(path);
  }

  static int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BlueZCentral*>(userdata);
    const char* iface = nullptr;
    Props p;
    if (sd_bus_message_read(m, "s", &iface) < 0 || !readProps(m, &p)) return 0;
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    // Only objects the daemon announced.
    const bool known = path == self->adapter_ || self->devices_.count(path) || self->characteristics_.count(path);
    if (known) self->apply(path, iface, p, false);
    // Called after every signal, as any of them may have changed powered_; setState() drops the
    // repeats.
    self->updateState();
    return 0;
  }

  static int onObjects(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BlueZCentral*>(userdata);
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0) return 0;
    const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    if (member == "InterfacesAdded") {
      self->readInterfaces(m, path);
    } else if (member == "InterfacesRemoved") {
      char** ifaces = nullptr;
      if (sd_bus_message_read_strv(m, &ifaces) < 0) return 0;
      bool whole = false;
      for (char** i = ifaces; i && *i; ++i) {
        const std::string s = *i;
        // Losing one of the four interfaces the central uses removes the object. An object that
        // loses some other interface stays.
        whole = whole || s == kAdapter || s == kDevice || s == kGattService || s == kGattCharacteristic;
        free(*i);
      }
      free(ifaces);
      if (whole) self->removeObject(path);
    }
    self->updateState();
    return 0;
  }

  static int onOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BlueZCentral*>(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    // An empty new owner means the daemon has gone, so everything learned from it is void. With a
    // new owner the objects are read afresh.
    if (!after || !*after) {
      self->forgetAll("The Bluetooth daemon left the bus.");
      SDK_LOG(2, "The Bluetooth daemon left the bus.");
    } else {
      self->load();
    }
    return 0;
  }

  void lost(const char* why) {
    if (busGone_) return;
    // Set first, so that requests made from here on are answered with an error in call() and
    // rearm() leaves the removed watch alone.
    busGone_ = true;
    SDK_LOG(2, "Bluetooth: %s.", why);
    platform::MainLoop::main().removeWatch(watch_);
    watch_ = 0;
    if (timer_) platform::MainLoop::main().cancelTimer(timer_);
    timer_ = 0;
    forgetAll("The system bus closed.");
  }

  void forgetAll(const char* why) {
    // The disconnections are reported while the devices are still in the map; devices whose
    // connection was never told to the delegate are passed over.
    for (auto& [path, d] : devices_) disconnectedNow(path, BleError{kPeripheralDisconnected, why});
    devices_.clear();
    services_.clear();
    characteristics_.clear();
    adapter_.clear();
    powered_ = false;
    updateState();
  }

  void updateState() { setState(powered_ ? CentralState::PoweredOn : CentralState::PoweredOff); }

  void setState(CentralState s) {
    // state_ starts as Unknown, so the first result is reported even when it is PoweredOff;
    // afterwards only real changes are.
    if (s == state_) return;
    state_ = s;
    tell([this, s] { delegate_->centralDidUpdateState(s); });
  }

  // --- What the delegate hears.

  Peripheral peripheral(const std::string& path) const {
    // A device no longer in the map still gets its identifier, with an empty name and an rssi of
    // 0.
    Peripheral p{path, {}, 0};
    if (auto it = devices_.find(path); it != devices_.end()) {
      p.name = it->second.name;
      p.rssi = it->second.rssi;
    }
    return p;
  }

  bool offers(const std::string& path, const std::vector<Uuid>& services) const {
    // An empty filter accepts every device. Otherwise one wanted UUID is enough, found either in
    // the device's advertised list or among its known services. Both sides pass through toText, so
    // letter case and the short or long form make no difference.
    if (services.empty()) return true;
    auto it = devices_.find(path);
    if (it == devices_.end()) return false;
    for (const Uuid& want : services) {
      const std::string w = toText(want);
      for (const std::string& u : it->second.uuids)
        if (toText(fromText(u)) == w) return true;
      for (auto& [sp, s] : services_)
        if (s.device == path && toText(fromText(s.uuid)) == w) return true;
    }
    return false;
  }

  void discovered(const std::string& path) {
    if (!scanning_ || reported_.count(path) || !offers(path, scanFilter_)) return;
    reported_.insert(path);
    tell([this, path] { delegate_->didDiscoverPeripheral(peripheral(path)); });
  }

  void connectedNow(const std::string& path) {
    Device& d = devices_[path];
    // Together with disconnectedNow() this keeps the reports in pairs: no second connect without a
    // disconnect between them, and no disconnect without a connect before it.
    if (d.told) return;
    d.told = true;
    tell([this, path] { delegate_->didConnectPeripheral(peripheral(path)); });
  }

  void disconnectedNow(const std::string& path, std::optional<BleError> e) {
    auto it = devices_.find(path);
    if (it == devices_.end() || !it->second.told) return;
    it->second.told = false;
    it->second.connected = false;
    // The peripheral as it was: its object may be gone when this is heard.
    const Peripheral p = peripheral(path);
    tell([this, p, e] { delegate_->didDisconnectPeripheral(p, e); });
  }

  void tellFailed(const std::string& path, std::string why) {
    const Peripheral p = peripheral(path);
    tell([this, p, why] { delegate_->didFailToConnectPeripheral(p, BleError{0, why}); });
  }

  // Handles are looked up by a walk over the map, which is keyed by path; an empty result means
  // that the handle is no longer known.
  std::string characteristicPath(uint32_t handle) const {
    for (auto& [path, c] : characteristics_)
      if (c.handle == handle) return path;
    return {};
  }

  sd_bus* bus_;
  BleCentralDelegate* delegate_;
  // Shared only so that tell() can hold it weakly; the central is its sole lasting owner.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::MainLoop::WatchId watch_ = 0;
  platform::MainLoop::TimerId timer_ = 0;
  bool busGone_ = false;
  CentralState state_ = CentralState::Unknown;
  std::string adapter_;
  bool powered_ = false;
  std::map<std::string, Device> devices_;
  std::map<std::string, GattService> services_;
  std::map<std::string, GattCharacteristic> characteristics_;
  // Not reset by forgetAll(), so a handle kept from before a daemon restart does not match a new
  // characteristic.
  uint32_t lastHandle_ = 0;
  bool scanning_ = false;
  std::vector<Uuid> scanFilter_;
  std::set<std::string> reported_;
};

}  // namespace

std::unique_ptr<BleCentral> MakeBlueZCentral(BleCentralDelegate* delegate) {
  if (!delegate) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  // The bus itself answers this at once; a daemon that is not there is no central.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int has = 0;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  // A blocking call, unlike those of the central itself, since the caller needs the answer now;
  // the timeout set above bounds the wait to five seconds.
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         &error, &reply, "s", kBlueZ) < 0 ||
      sd_bus_message_read(reply, "b", &has) < 0 || !has) {
    sd_bus_error_free(&error);
    // reply is still null if the call failed, which sd-bus accepts here.
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  sd_bus_message_unref(reply);
  // The central takes over the bus reference and closes it in its destructor.
  return std::make_unique<BlueZCentral>(bus, delegate);
}

void InstallBlueZCentral() {
  // Replaces whatever factory was set. The power-alert flag is ignored, and the factory yields
  // null when the system bus or the daemon is not there.
  BleCentral_factory() = [](BleCentralDelegate* delegate, bool) { return MakeBlueZCentral(delegate); };
}

}  // namespace ble
