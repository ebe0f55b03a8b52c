// Time from a load to the page's first snapshot in our web view (every
// request through the view's UrlSession, drawn offscreen, served by our main
// loop) beside the anchor: the engine's own view loading the same page with
// its own network stack, pumped by its own loop, in the same run. Both on a
// virtual display of their own, the page from nginx on loopback. Counters:
// PSS of this process and of the engine's processes with the page shown;
// and the program itself showing a store's site: its PSS and its engine's.

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host_paths.h"
#include "platform/main_loop.h"
#include "platform/ui/controllers.h"
#include "platform/ui/web_view.h"
#include "support/nginx.h"
#include "support/peer.h"
#include "support/test_store.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

const char* kPage = R"(<!doctype html><html><body style="background:#00ff00"><h1 id=h>Bench</h1>
<script>document.getElementById('h').textContent='Shown';</script></body></html>)";

struct World {
  fs::path dir;
  testsupport::XvfbDisplay display;
  testsupport::Nginx nginx;
  uint16_t port = 0;
  std::string error;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/index.html"; }
  World() {
    char tmpl[] = "/tmp/web-view-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      error = "no temporary folder";
      return;
    }
    dir = tmpl;
    platform::HostPaths::setRootForTesting(dir / "home");
    if (error = display.start(1024, 768); !error.empty()) return;
    setenv("DISPLAY", display.name().c_str(), 1);
    fs::create_directories(dir / "site");
    std::ofstream(dir / "site" / "index.html") << kPage;
    port = testsupport::reservedLoopbackPort();
    std::ostringstream http;
    http << "server { listen 127.0.0.1:" << port << "; root " << (dir / "site").string() << "; }\n";
    error = nginx.start(dir / "nginx", port, http.str());
  }
  ~World() {
    nginx.stop();
    display.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

World& world() {
  static World w;
  return w;
}

// PSS (kB) of a process and of its descendants.
long pssOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      break;
    }
  }
  return value;
}
void descendants(int pid, std::vector<int>& out) {
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    std::getline(st, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    if (ppid == pid) {
      out.push_back(std::stoi(name));
      descendants(std::stoi(name), out);
    }
  }
}
// PSS (kB) of the engine's processes under a process.
long enginePssUnder(int pid) {
  std::vector<int> kids;
  descendants(pid, kids);
  long engine = 0;
  for (int k : kids) {
    std::ifstream comm("/proc/" + std::to_string(k) + "/comm");
    std::string c;
    comm >> c;
    if (c.rfind("WebKit", 0) == 0) engine += pssOf(k);
  }
  return engine;
}
void countMemory(benchmark::State& state) {
  state.counters["pss_self_kB"] = double(pssOf(getpid()));
  state.counters["pss_engine_kB"] = double(enginePssUnder(getpid()));
}

void BM_OurWebViewFirstSnapshot(benchmark::State& state) {
  if (!world().error.empty()) return state.SkipWithError(world().error.c_str());
  ui::Window window;
  auto root = std::make_shared<ui::ViewController>();
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  for (auto _ : state) {
    auto view = std::make_shared<ui::WebView>();
    view->setLoadsPages(true);
    view->setFrame({0, 0, 400, 300});
    root->view().addSubview(view);
    view->loadRequest({world().url()});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (view->snapshotCount() == 0 && std::chrono::steady_clock::now() < end)
      platform::MainLoop::main().runUntil([&] { return view->snapshotCount() > 0; }, 20);
    if (view->snapshotCount() == 0) return state.SkipWithError("no snapshot");
    state.PauseTiming();
    countMemory(state);
    view->removeFromSuperview();
    view.reset();
    platform::MainLoop::main().runUntil([] { return false; }, 50);
    state.ResumeTiming();
  }
}

// The anchor: the engine's own view and network stack, its own loop.
void BM_AnchorEngineViewFirstSnapshot(benchmark::State& state) {
  if (!world().error.empty()) return state.SkipWithError(world().error.c_str());
  if (!ui::WebView::rendersPages()) return state.SkipWithError("no display");
  for (auto _ : state) {
    GtkWidget* win = gtk_offscreen_window_new();
    GtkWidget* web = webkit_web_view_new();
    gtk_widget_set_size_request(web, 400, 300);
    gtk_container_add(GTK_CONTAINER(win), web);
    bool damaged = false;
    g_signal_connect(win, "damage-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       *static_cast<bool*>(d) = true;
                       return FALSE;
                     }),
                     &damaged);
    gtk_widget_show_all(win);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), world().url().c_str());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!damaged && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    GdkPixbuf* pb = gtk_offscreen_window_get_pixbuf(GTK_OFFSCREEN_WINDOW(win));
    if (pb) g_object_unref(pb);
    state.PauseTiming();
    countMemory(state);
    gtk_widget_destroy(win);
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    state.ResumeTiming();
  }
}

// The program itself with a web-interface store's site shown in its window
// (the test store's desktop web site, opened from the account switcher as
// samples/web-interface-store.drive opens it): the time from its start to
// the drawn page's picture, and the PSS of PortivoiPad and of the engine's
// processes it started.
void BM_ProgramWithASitesPageShown(benchmark::State& state) {
  if (!world().error.empty()) return state.SkipWithError(world().error.c_str());
  const fs::path dir = world().dir / "program";
  fs::create_directories(dir);
  testsupport::TestStore store;
  testsupport::TestStoreOptions o;
  o.scenario = "markers";
  if (std::string e = store.start(o, dir); !e.empty()) return state.SkipWithError(e.c_str());
  std::ofstream(dir / "add.drive") << "wait \"Address\" 10\ntype \"Address\" \"" << store.httpBase()
                                   << "/k/desktop\"\ntap \"Next\"\nwait \"Save\" 30\ntap \"Save\"\n"
                                      "wait \"Learn More\" 30\n";
  std::ofstream(dir / "show.drive") << "wait \"Accounts\" 20\ntap \"Accounts\"\nwait \"My Desktops\" 10\n"
                                       "tap \"My Desktops\"\nwait \"Back\" 30\nsettle 10\nsnapshot shown.png\n"
                                       "pause 60\n";
  const std::string home = "PORTIVO_HOME=" + (dir / "home").string();
  const std::string add = "cd " + dir.string() + " && " + home + " " + PORTIVO_APP_BINARY +
                          " --headless --add-account --drive add.drive --screens . --timeout 120 >add.log 2>&1";
  if (std::system(add.c_str()) != 0) return state.SkipWithError("the store was not added (add.log)");
  for (auto _ : state) {
    testsupport::PeerProcess app;
    testsupport::PeerOptions p;
    p.argv = {PORTIVO_APP_BINARY, "--window", "1024x768", "--drive", "show.drive", "--screens", ".", "--timeout", "120"};
    p.workingDirectory = dir;
    p.extraEnv = {home};
    p.readyText = "PortivoiPad: screen written to";
    p.readyTimeout = std::chrono::milliseconds(60000);
    if (std::string e = app.start(p); !e.empty()) return state.SkipWithError(e.c_str());
    state.PauseTiming();
    state.counters["pss_program_kB"] = double(pssOf(app.pid()));
    state.counters["pss_engine_kB"] = double(enginePssUnder(app.pid()));
    app.stop();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_OurWebViewFirstSnapshot)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_AnchorEngineViewFirstSnapshot)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ProgramWithASitesPageShown)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
