#include "app/store_road.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "app/application_delegate.h"
#include "app/launch_outcome.h"
#include "app/run_lines.h"
#include "auth/forms/root_view_controller.h"
#include "auth/net/async_http.h"
#include "platform/main_loop.h"
#include "platform/notification_center.h"
#include "platform/thread.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/discovery/server_type.h"
#include "store/discovery/store_verifier.h"
#include "store/store.h"
#include "store/store_manager.h"

namespace {

// A person answers at most this many form pages in one road: a store that
// keeps refusing the answers gets the form cancelled rather than typed for
// ever.
constexpr int kMostForms = 5;
// How long a road past its time is given to stop once its work is cancelled.
constexpr uint64_t kGiveUpMs = 15000;

// The worker and the person on the main loop both report.
void emit(FILE* out, std::mutex& mu, const std::string& line) {
  std::lock_guard<std::mutex> lk(mu);
  printRunLine(out, line);
}

// The form page on top of the window, if one is.
KQAuthUIRootViewController* formPage(platform::ui::Window& window) {
  platform::ui::ViewController* top = window.topViewController();
  if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(top)) top = nav->topViewController();
  return dynamic_cast<KQAuthUIRootViewController*>(top);
}

// The person at the screen: answers each form page once it has come up,
// and reads and dismisses the alerts that come before the session.
class Person {
 public:
  Person(platform::ui::Window& window, const StoreRoadOptions& options, StoreRoadResult& result, FILE* out,
         std::mutex& mu)
      : window_(window), driver_(window), options_(options), result_(result), out_(out), mu_(mu) {
    timer_ = platform::MainLoop::main().addTimer(50, [this] { look(); }, 50);
  }
  ~Person() { platform::MainLoop::main().cancelTimer(timer_); }
  // Cancels the form on screen, if one is, and answers nothing more.
  void giveUp() {
    platform::MainLoop::main().cancelTimer(timer_);
    if (auto* page = formPage(window_))
      if (auto* cancel = page->cancelButtonController()) driver_.tapItem(*cancel->uiBarButton());
  }
  Person(const Person&) = delete;
  Person& operator=(const Person&) = delete;
  // Reads and dismisses the alerts still up (those of a road's last step).
  void readAlerts() {
    for (int i = 0; i < 10 && readAlert(); ++i) driver_.runPending();
  }

 private:
  bool readAlert() {
    auto* alert = driver_.visibleAlert();
    if (!alert) return false;
    std::string line = alert->title() + ": " + alert->message();
    result_.alerts.push_back(line);
    emit(out_, mu_, "alert: " + line);
    driver_.chooseAlertButton(0);
    return true;
  }

  void look() {
    window_.layoutPass();  // the sheet's table makes its cells on layout
    if (readAlert()) return;
    KQAuthUIRootViewController* page = formPage(window_);
    if (!page || !driver_.settledOn(page)) return;
    // Pages by identity: a new page may be made where a freed one was.
    auto self = page->weak_from_this();
    if (self.expired() || answered_.lock() == self.lock()) return;
    answered_ = self;
    answer(*page);
  }

  void answer(KQAuthUIRootViewController& page) {
    int n = ++forms_;
    std::string prefix = "form " + std::to_string(n) + ": ";
    if (n > kMostForms) {
      emit(out_, mu_, prefix + "the store asked again after " + std::to_string(kMostForms) + " forms: cancelled");
      if (auto* cancel = page.cancelButtonController()) driver_.tapItem(*cancel->uiBarButton());
      return;
    }
    std::string typed, left;
    for (auto& field : page.textFieldControllerList()) {
      const std::string& id = field->credentialID();
      auto a = options_.answers.find(id);
      if (a == options_.answers.end()) {
        left += (left.empty() ? "" : ", ") + id;
        continue;
      }
      if (!driver_.type(&field->uiTextField(), a->second.reveal())) emit(out_, mu_, prefix + "the field " + id + " refused what was typed");
      typed += (typed.empty() ? "" : ", ") + id;
    }
    emit(out_, mu_, prefix + (page.title().empty() ? std::string("form") : page.title()) + ": typed " +
                        (typed.empty() ? std::string("nothing") : typed) +
                        (left.empty() ? std::string() : "; not answered: " + left));
    if (!options_.host.snapshotPath.empty()) {
      std::string path = StoreRoad_formSnapshotPath(options_.host.snapshotPath, n);
      window_.layoutPass();
      std::string why = platform::ui::writeSnapshot(window_, path);
      if (why.empty()) {
        result_.forms.push_back(path);
        emit(out_, mu_, prefix + "written to " + path);
      } else {
        emit(out_, mu_, prefix + "not written to " + path + ": " + why);
      }
    }
    // Sent with its own button, as a person taps it; a form without one
    // takes Return.
    if (auto* submit = page.submitButtonController(); submit && submit->uiBarButton())
      driver_.tapItem(*submit->uiBarButton());
    else
      driver_.pressReturn();
  }

  platform::ui::Window& window_;
  platform::ui::TestDriver driver_;
  const StoreRoadOptions& options_;
  StoreRoadResult& result_;
  FILE* out_;
  std::mutex& mu_;
  platform::MainLoop::TimerId timer_ = 0;
  std::weak_ptr<platform::ui::ViewController> answered_;
  int forms_ = 0;
};

void treeLines(const MorvathAppTreeNode& node, int depth, std::vector<std::string>& lines) {
  auto children = node.myChildren();
  if (!children) return;
  for (auto& child : *children) {
    if (!child) continue;
    std::string line(size_t(depth) * 2, ' ');
    line += child->myName().value_or("");
    if (child->isFolder()) {
      lines.push_back(line + "/");
      treeLines(*child, depth + 1, lines);
    } else {
      lines.push_back(line + " [" + child->myAppResource->inName.value_or("") + "]");
    }
  }
}

// The first resource named so, depth first; the resource's id counts too.
std::shared_ptr<MorvathAppResource> findResource(const MorvathAppTreeNode& node, const std::string& name) {
  auto children = node.myChildren();
  if (!children) return nullptr;
  for (auto& child : *children) {
    if (!child) continue;
    if (child->isFolder()) {
      if (auto found = findResource(*child, name)) return found;
    } else if (child->myName() == name || child->myAppResource->inName == name) {
      return child->myAppResource;
    }
  }
  return nullptr;
}

bool isAgentStore(const Store& store) { return store.storeType() == kStoreTypeAgentService; }

// The server at a new address, verified as the store editor does it (alerts
// on the main loop, where the person reads them).
int32_t verifyAddress(const std::string& address) {
  Store probe;
  StoreVerifier verifier(address, probe);
  return verifier.validateAddressWithAsyncHttp();
}

// An agent service has no login form: the answers' "username", "domain" and
// "password" are its account, as the editor's fields would be.
void takeAgentAccount(Store& store, const std::map<std::string, base::SecretString>& answers) {
  auto answer = [&](const char* id) -> const base::SecretString* {
    auto it = answers.find(id);
    return it == answers.end() ? nullptr : &it->second;
  };
  if (auto* user = answer("username")) store.user = user->reveal();
  if (auto* domain = answer("domain")) store.domain = domain->reveal();
  if (auto* password = answer("password")) store.setPassword(*password);
}

}  // namespace

std::optional<std::map<std::string, base::SecretString>> StoreRoad_readAnswers(const std::string& path,
                                                                                std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot be read";
    return std::nullopt;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  base::secureWipe(text);
  if (doc.is_discarded() || !doc.is_object()) {
    *why = "is not a JSON object of credential ids and values";
    return std::nullopt;
  }
  std::map<std::string, base::SecretString> answers;
  std::optional<std::string> bad;
  for (auto& [id, value] : doc.items()) {
    if (!value.is_string()) {
      if (!bad) bad = id;
      continue;
    }
    auto& v = value.get_ref<std::string&>();
    answers.emplace(id, base::SecretString(v));
    base::secureWipe(v);
  }
  if (bad) {
    *why = "has an answer for " + *bad + " that is not a string";
    return std::nullopt;
  }
  return answers;
}

std::string StoreRoad_formSnapshotPath(const std::string& snapshotPath, int n) {
  std::filesystem::path p(snapshotPath);
  std::string stem = p.extension() == ".png" ? p.stem().string() : p.filename().string();
  return (p.parent_path() / (stem + "-form-" + std::to_string(n) + ".png")).string();
}

std::vector<std::string> StoreRoad_treeLines(const MorvathAppTreeNode& root) {
  std::vector<std::string> lines;
  treeLines(root, 0, lines);
  return lines;
}

StoreRoadResult RunStoreRoad(ApplicationDelegate& app, const StoreRoadOptions& options, FILE* out) {
  StoreRoadResult result;
  std::mutex mu;
  // The closing line, once the worker is gone or before it starts: no lock.
  auto end = [&](int code, const std::string& message) { return LaunchOutcome_finish(result, out, {code, message}); };
  if (!app.window()) return end(8, "PortivoiPad: the application has no window to show the store's forms on");

  // The store for the address: the listed one of that very address (another
  // port or path on the same host is another store), or a new store-services
  // store that is listed (the logon saves it, as the editor's would be).
  auto& manager = StoreManager::sharedStoreManager();
  std::shared_ptr<Store> store = manager.storeForWholeAddress(options.address);
  if (store && !store->isBazarra() && !isAgentStore(*store)) store.reset();
  bool fresh = false;
  if (!store) {
    Store made;
    made.name = options.address;
    made.address = options.address;
    made.useDSService = true;
    manager.addStore(made);
    store = manager.storeForName(options.address);
    if (!store) return end(8, "PortivoiPad: no store could be made for " + options.address);
    fresh = true;
  }
  // The authentication manager works for the last used store.
  manager.setLastUsedStore(store);
  emit(out, mu, "store: " + options.address);

  std::atomic<bool> done{false};
  std::string launchText, failure;
  {
    Person person(*app.window(), options, result, out, mu);
    std::thread worker([&] {
      platform::setCurrentThreadName("StoreRoad");
      auto finish = [&](const std::string& why) {
        failure = why;
        done = true;
        platform::MainLoop::main().wake();
      };
      if (fresh) {
        // A new address is verified first: an agent service is told apart
        // there; anything else is taken for store services, whose logon
        // says what it finds.
        int32_t type = verifyAddress(options.address);
        if (type == kServerTypeFailed) return finish("PortivoiPad: the logon to " + options.address + " failed");
        if (type == kServerTypeMorvath || type == kServerTypeQrfMorvath) {
          store->useDSService = false;
          store->useWebInterface = false;
          store->useQuorAppFundamentals = type == kServerTypeQrfMorvath;
        }
      }
      if (isAgentStore(*store)) takeAgentAccount(*store, options.answers);
      if (!store->login()) return finish("PortivoiPad: the logon to " + options.address + " failed");
      if (!isAgentStore(*store) && !store->loginWithDeliveryServices(std::nullopt))
        return finish("PortivoiPad: the store-services logon to " + options.address + " failed");
      emit(out, mu, "store: logged on");
      auto client = store->storeService();
      auto tree = client ? client->retrieveAppTree(*store) : nullptr;
      if (!tree) return finish("PortivoiPad: the store gave no app tree");
      result.tree = StoreRoad_treeLines(*tree);
      for (auto& line : result.tree) emit(out, mu, "tree: " + line);
      if (!options.launchName.empty()) {
        auto resource = findResource(*tree, options.launchName);
        if (!resource) return finish("PortivoiPad: the store offers no " + options.launchName);
        auto text = store->loadRXPFile(resource);
        if (!text || text->empty()) return finish("PortivoiPad: the store gave no launch file for " + options.launchName);
        launchText = *text;
        emit(out, mu, "store: the launch file of " + options.launchName + " (" + std::to_string(text->size()) +
                          " bytes)");
      }
      finish({});
    });
    bool ended = platform::MainLoop::main().runUntil([&] { return done.load(); },
                                                     uint64_t(options.timeoutSeconds * 1000));
    if (!ended) {
      // A form still up is cancelled and the exchanges are stopped, so the
      // worker comes back; one that still does not is not waited for.
      person.giveUp();
      platform::NotificationCenter::defaultCenter().post(kCancelAsyncHTTP);
      if (!platform::MainLoop::main().runUntil([&] { return done.load(); }, kGiveUpMs)) {
        emit(out, mu, "PortivoiPad: the store road did not end within " + std::to_string(int(options.timeoutSeconds)) +
                          " s and does not stop");
        std::_Exit(6);
      }
    }
    worker.join();
    platform::MainLoop::main().runPending();
    person.readAlerts();
    if (!ended) return end(6, "PortivoiPad: the store road did not end within " +
                                   std::to_string(int(options.timeoutSeconds)) + " s");
  }
  manager.flushPendingWrite();
  if (!failure.empty()) return end(8, failure);
  if (options.launchName.empty()) return end(0, "PortivoiPad: the store's app tree was read");
  result.session = RunLaunchTextOnSdk(launchText, out, options.host);
  result.exitCode = result.session.exitCode;
  result.message = result.session.message;
  return result;
}
