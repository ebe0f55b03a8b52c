/*
 * Builds the surroundings the soft-token tests run in and wraps the stoken command line that
 * supplies their tokens and expected passcodes. SetUp fixes the wall clock, records the counter
 * callbacks and brings up a window, and TearDown undoes this before the base class cleans up.
 * issue() writes a token file and returns its path, which exportLink() and tokencode() pass back
 * to stoken. The three share one runner, which fails the test on a non-zero exit but still returns
 * the output.
 */
#include "soft_token_support.h"

#include <fstream>
#include <sstream>

#include "auth/softtoken/soft_token_host.h"
#include "platform/ui/alert.h"
#include "support/peer.h"
#include "support/pki.h"

using namespace platform::ui;

namespace {
// Quotes a string for the shell. A single quote inside closes the quoting, adds an escaped quote
// and opens it again, so a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

void SoftTokenTest::SetUp() {
  TempDirTest::SetUp();
  setWallSeconds(kNow);
  platform::setClock(&clock);
  setSoftTokenHost({[this](int32_t count) { counterValues.push_back(count); }, [this] { ++counterSaves; }});
  auto home = std::make_shared<ViewController>();
  home->setTitle("Settings");
  root = std::make_shared<NavigationController>(home);
  window.setRootViewController(root);
  window.makeKeyAndVisible();
  driver.runPending();
  PORTIVO_REQUIRE_PROGRAM("stoken");
}

void SoftTokenTest::TearDown() {
  // Answer what is left so that no alert keeps its owner alive.
  while (AlertView* a = driver.visibleAlert()) a->dismissWithClickedButtonIndex(-1, false);
  settle();
  // The host callbacks capture this fixture and the platform clock points at its member, so both
  // are detached before the fixture is destroyed. settle() comes first because it still advances
  // that clock.
  setSoftTokenHost({});
  platform::setClock(nullptr);
  TempDirTest::TearDown();
}

void SoftTokenTest::setWallSeconds(int64_t when) {
  // The manual clock's wall time runs on with its monotonic time.
  auto elapsed = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(clock.monotonicNs()));
  // With 5 s already run and 100 asked for, the base is set to 95, so the clock reads 100 now and
  // runs on from there.
  clock.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(when)) - elapsed);
}

void SoftTokenTest::settle() { driver.advance(kTransitionMs + kKeyboardAnimationMs); }

std::string SoftTokenTest::stoken(const std::string& arguments) {
  std::string out;
  std::string cmd = "HOME=" + quoted(tmp.path().string()) + " stoken " + arguments;
  int rc = testsupport::runCommand(cmd, &out);
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

std::string SoftTokenTest::issue(const std::string& name, const IssueOptions& o) {
  std::string header, token;
  if (!o.death.empty()) header += "<DefBirth>2019/01/01</DefBirth><DefDeath>" + o.death + "</DefDeath>";
  if (o.interval) header += "<DefInterval>" + std::to_string(o.interval) + "</DefInterval>";
  // For the PIN modes 0 is a real setting and gets written; -1 leaves the element out. The
  // interval above uses 0 for that instead.
  if (o.addPin >= 0) header += "<DefAddPIN>" + std::to_string(o.addPin) + "</DefAddPIN>";
  if (o.localPin >= 0) header += "<DefLocalPIN>" + std::to_string(o.localPin) + "</DefLocalPIN>";
  if (!o.serial.empty()) token += "<SN>" + o.serial + "</SN>";
  std::string args = "issue";
  if (!header.empty() || !token.empty()) {
    auto t = tmp.write(name + ".template.xml", "<?xml version=\"1.0\"?>\n<TKNBatch><TKNHeader>" + header +
                                                   "</TKNHeader><TKN>" + token + "</TKN></TKNBatch>\n");
    args += " --template=" + quoted(t.string());
  }
  if (!o.password.empty()) args += " --new-password=" + quoted(o.password);
  // stoken prints the new token on its output, and that text becomes the .sdtid file.
  auto file = tmp.write(name + ".sdtid", stoken(args));
  return file.string();
}

std::string SoftTokenTest::exportLink(const std::string& file, const std::string& newPassword,
                                      const std::string& devid) {
  std::string args = "export --iphone --file=" + quoted(file);
  if (!newPassword.empty()) args += " --new-password=" + quoted(newPassword);
  if (!devid.empty()) args += " --new-devid=" + quoted(devid);
  // The line end is cut off below, since it would otherwise count as part of the token string.
  std::string link = stoken(args);
  while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
  return link;
}

std::string SoftTokenTest::tokencode(const std::string& file, int64_t when, const std::string& pin) {
  std::string args = "tokencode --file=" + quoted(file) + " --use-time=" + std::to_string(when);
  if (!pin.empty()) args += " --pin=" + quoted(pin);
  std::string code = stoken(args);
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  return code;
}

std::string SoftTokenTest::read(const std::string& file) { return testsupport::TempDir::read(file); }

std::string SoftTokenTest::alertMessage() const {
  AlertView* a = driver.visibleAlert();
  // Without an alert the text is empty, so a comparison with an expected message fails instead of
  // crashing.
  if (!a) return "";
  std::string m = a->message();
  while (!m.empty() && m.back() == '\n') m.pop_back();
  return m;
}
