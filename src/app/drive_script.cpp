#include "app/drive_script.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/application.h"
#include "platform/main_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/controllers.h"
#include "platform/ui/scroll.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/text.h"

namespace ui = platform::ui;

namespace {

constexpr size_t kMaxLine = 4096;
constexpr double kMaxWaitSeconds = 3600;

bool splitWords(std::string_view line, std::vector<std::string>& words, std::string& why) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
            why = "only \\\" and \\\\ are escapes";
            return false;
          }
          c = line[i++];
        }
        w += c;
      }
      if (!closed) {
        why = "a quote is not closed";
        return false;
      }
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        why = "a quoted word runs into the next";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        if (line[i] == '"') {
          why = "a quote inside a word";
          return false;
        }
        w += line[i++];
      }
    }
    words.push_back(std::move(w));
  }
  return true;
}

// A snapshot is named, not placed: it stays in the screens folder.
bool goodSnapshotName(const std::string& n) {
  if (n.size() < 5 || n.size() > 255 || n.compare(n.size() - 4, 4, ".png") != 0) return false;
  if (n[0] == '.') return false;
  for (char c : n)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

std::optional<std::vector<DriveStep>> parseDriveScript(std::string_view text, std::string* error) {
  std::vector<DriveStep> steps;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<std::vector<DriveStep>> {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) return fail("longer than " + std::to_string(kMaxLine) + " bytes");
    if (line.find('\0') != std::string_view::npos) return fail("a NUL byte");
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::vector<std::string> w;
    std::string why;
    if (!splitWords(line, w, why)) return fail(why);
    DriveStep s{DriveStep::Kind::Quit, {}, 10, lineNo, std::string(line.substr(first))};
    const std::string& verb = w[0];
    size_t n = w.size() - 1;
    auto arity = [&](size_t lo, size_t hi) { return n >= lo && n <= hi; };
    if (verb == "tap" && arity(1, 1)) {
      s.kind = DriveStep::Kind::Tap;
    } else if (verb == "type" && arity(2, 2)) {
      s.kind = DriveStep::Kind::Type;
    } else if (verb == "alert" && arity(1, 1)) {
      s.kind = DriveStep::Kind::Alert;
    } else if (verb == "wait" && arity(1, 2)) {
      s.kind = DriveStep::Kind::Wait;
      if (n == 2) {
        double v = 0;
        auto [p, ec] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), v);
        if (ec != std::errc() || p != w[2].data() + w[2].size() || !std::isfinite(v) || v <= 0 ||
            v > kMaxWaitSeconds)
          return fail("wait takes seconds above 0 and up to 3600, not \"" + w[2] + "\"");
        s.seconds = v;
        w.pop_back();
      }
    } else if (verb == "snapshot" && arity(1, 1)) {
      s.kind = DriveStep::Kind::Snapshot;
      if (!goodSnapshotName(w[1])) return fail("a snapshot is a file name ending in .png, without folders");
    } else if (verb == "open" && arity(1, 1)) {
      s.kind = DriveStep::Kind::Open;
    } else if (verb == "quit" && arity(0, 0)) {
      s.kind = DriveStep::Kind::Quit;
    } else if (verb == "tap" || verb == "type" || verb == "alert" || verb == "wait" || verb == "snapshot" ||
               verb == "open" || verb == "quit") {
      return fail("wrong number of words for " + verb);
    } else {
      return fail("no step \"" + verb + "\"");
    }
    s.args.assign(w.begin() + 1, w.end());
    steps.push_back(std::move(s));
  }
  return steps;
}

namespace {

ui::TextField* firstTextField(ui::View* root, const std::string& placeholder = {}) {
  std::vector<ui::View*> todo{root};
  while (!todo.empty()) {
    ui::View* v = todo.back();
    todo.pop_back();
    if (auto* f = dynamic_cast<ui::TextField*>(v); f && (placeholder.empty() || f->placeholder() == placeholder))
      return f;
    for (auto it = v->subviews().rbegin(); it != v->subviews().rend(); ++it) todo.push_back(it->get());
  }
  return nullptr;
}

// The titled bar button of the screen on top (its navigation bar, then its
// toolbar); null when it shows none of that title.
ui::BarButtonItem* findBarItem(ui::Window& window, const std::string& title) {
  ui::ViewController* top = window.rootViewController();
  while (top && top->presentedViewController()) top = top->presentedViewController();
  auto* nav = dynamic_cast<ui::NavigationController*>(top);
  ui::ViewController* screen = nav ? nav->topViewController() : top;
  if (!screen) return nullptr;
  auto& item = screen->navigationItem();
  for (auto* items : {&item.rightBarButtonItems, &item.leftBarButtonItems, &screen->toolbarItems()})
    for (auto& i : *items)
      if (i && i->title() == title) return i.get();
  return nullptr;
}

ui::View* findField(ui::TestDriver& d, ui::Window& window, const std::string& name) {
  if (ui::View* v = d.findByAccessibilityId(name)) return v;
  if (ui::View* v = d.findByLabel(name)) {
    if (dynamic_cast<ui::TextField*>(v)) return v;
    // A row's label names the field beside it: the field of the cell.
    for (ui::View* up = v->superview(); up; up = up->superview()) {
      if (dynamic_cast<ui::TableViewCell*>(up)) {
        if (auto* f = firstTextField(up)) return f;
        break;
      }
    }
    return v;
  }
  return firstTextField(&window, name);
}

}  // namespace

DriveResult runDriveScript(const std::vector<DriveStep>& steps, ui::Window& window,
                           const std::filesystem::path& screensDir, FILE* out) {
  DriveResult r;
  ui::TestDriver driver(window);
  auto& loop = platform::MainLoop::main();
  auto say = [&](const std::string& line) {
    if (!out) return;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  };
  auto failed = [&](const DriveStep& s, const std::string& why) {
    r.exitCode = 7;
    r.message = "PortivoiPad: drive line " + std::to_string(s.line) + " (" + s.text + ") failed: " + why;
    return r;
  };
  for (const DriveStep& s : steps) {
    loop.runPending();
    window.layoutPass();
    if (s.kind != DriveStep::Kind::Alert && driver.visibleAlert())
      return failed(s, "an alert awaits an answer: \"" + driver.visibleAlert()->title() + "\" (" +
                           driver.visibleAlert()->message() + ")");
    say("drive: " + s.text);
    bool ok = true;
    std::string why;
    switch (s.kind) {
      case DriveStep::Kind::Tap:
        if (ui::View* v = driver.findByLabel(s.args[0]))
          ok = driver.tap(v);
        else if (ui::BarButtonItem* item = findBarItem(window, s.args[0]))
          ok = driver.tapItem(*item);
        else
          ok = false;
        if (!ok) why = "nothing labelled \"" + s.args[0] + "\" to tap";
        break;
      case DriveStep::Kind::Type: {
        ui::View* f = findField(driver, window, s.args[0]);
        ok = f && driver.type(f, s.args[1]);
        if (!ok) why = "no field \"" + s.args[0] + "\" takes text";
        break;
      }
      case DriveStep::Kind::Alert:
        ok = driver.visibleAlert() && driver.chooseAlertButton(s.args[0]);
        if (!ok) why = driver.visibleAlert() ? "the alert has no button \"" + s.args[0] + "\"" : "no alert is shown";
        break;
      case DriveStep::Kind::Wait:
        ok = loop.runUntil(
            [&] {
              window.layoutPass();
              return driver.findByLabel(s.args[0]) != nullptr;
            },
            uint64_t(s.seconds * 1000));
        if (!ok) why = "\"" + s.args[0] + "\" did not show";
        break;
      case DriveStep::Kind::Snapshot: {
        std::filesystem::path file = screensDir / s.args[0];
        why = ui::writeSnapshot(window, file);
        ok = why.empty();
        if (ok) {
          r.snapshots.push_back(file);
          say("PortivoiPad: screen written to " + file.string());
        }
        break;
      }
      case DriveStep::Kind::Open:
        ok = platform::Application::shared().deliverOpenURL(s.args[0]);
        if (!ok) why = "the application did not take the URL";
        break;
      case DriveStep::Kind::Quit:
        r.message = "PortivoiPad: the drive ended at line " + std::to_string(s.line);
        return r;
    }
    if (!ok) return failed(s, why);
  }
  loop.runPending();
  if (ui::AlertView* a = driver.visibleAlert()) {
    r.exitCode = 7;
    r.message = "PortivoiPad: the drive ended with an alert awaiting an answer: \"" + a->title() + "\"";
    return r;
  }
  r.message = "PortivoiPad: the drive ran " + std::to_string(steps.size()) + " steps";
  return r;
}
