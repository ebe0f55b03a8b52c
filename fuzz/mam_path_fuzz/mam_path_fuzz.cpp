// The names a managed-app record takes from the server, in arbitrary text:
// lines give appUrl, an address for the download progress, appWebSubDir,
// appArchiveName, bundleID and appIconFileName. The progress look-up must
// answer the record only for an address it may mean, and the download
// clean-up must leave everything outside the record's directory in place:
// files beside and above the webroot, and behind a link out of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/file_api.h"
#include "platform/host_paths.h"
#include "store/mobile_app_resource.h"
#include "store/mobile_app_url.h"
#include "store/store_links.h"
#include "store/store_manager.h"
#include "../support/scratch_root.h"

namespace fs = std::filesystem;

namespace {

fs::path gRoot;

// Names the file system refuses (too long, say) are not the product's
// business here: the harness just makes nothing for them.
void touch(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream(p) << "keep";
}

const std::vector<fs::path>& sentinels() {
  static const std::vector<fs::path> files = {gRoot / "keep", gRoot / "webroot" / "keep",
                                              gRoot / "outside" / "manifest.xml", gRoot / "outside" / "keep"};
  return files;
}

StoreManager& manager() {
  static StoreManager* m = [] {
    std::string dirPattern = fuzzsupport::scratchPattern("mam_path_fuzz.");
    char* dir = dirPattern.data();
    if (!mkdtemp(dir)) std::abort();
    gRoot = dir;
    platform::HostPaths::setRootForTesting(gRoot);
    fs::create_directories(gRoot / "webroot");
    fs::create_directory_symlink(gRoot / "outside", gRoot / "webroot" / "link");
    storeLinks().HttpServer_webrootPath = [](const std::optional<std::string>& c) {
      return std::optional<fs::path>(c ? gRoot / "webroot" / *c : gRoot / "webroot");
    };
    return new StoreManager;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& m = manager();
  std::vector<std::string> lines(6);
  size_t field = 0;
  for (size_t i = 0; i < size && field < lines.size(); ++i) {
    if (data[i] == '\n') {
      ++field;
    } else {
      lines[field] += char(data[i]);
    }
  }
  auto text = [&](size_t i) { return lines[i].empty() && i > 1 ? std::nullopt : std::optional<std::string>(lines[i]); };

  auto r = std::make_shared<MobileAppResource>();
  r->appID = "fuzz";
  r->appUrl = lines[0];
  r->appWebSubDir = text(2);
  r->appArchiveName = text(3);
  r->bundleID = text(4);
  r->appIconFileName = text(5);
  m.addMobileAppResource(r, false);

  auto found = m.updateMobileAppForAppUrl(lines[1], 7, 9);
  if (found && found != r) std::abort();
  if (found && lines[0].size() == lines[1].size() && !base::equalsIgnoringCase(lines[0], lines[1])) std::abort();
  if (found && r->currentFileLength != 7) std::abort();
  (void)parseUrlResource(lines[1]);
  (void)pathComponents(lines[1]);

  for (auto& s : sentinels()) touch(s);
  // A directory the names may clean, when they name one.
  if (r->appWebSubDir && platform::isSinglePathComponent(*r->appWebSubDir) && *r->appWebSubDir != "keep" &&
      *r->appWebSubDir != "link") {
    fs::path d = gRoot / "webroot" / *r->appWebSubDir;
    std::error_code made;
    fs::create_directories(d, made);
    for (auto& name : {r->appArchiveName, r->appIconFileName})
      if (name && platform::isSinglePathComponent(*name)) touch(d / *name);
  }
  m.CleanUpUnZipDir(r.get());
  for (auto& s : sentinels())
    if (!fs::exists(s)) std::abort();
  if (!fs::is_directory(gRoot / "webroot")) std::abort();
  // What a name may remove is below its own directory of the webroot.
  std::error_code ec;
  for (auto it = fs::directory_iterator(gRoot / "webroot", ec); !ec && it != fs::directory_iterator(); ++it)
    if (it->path().filename() != "keep" && it->path().filename() != "link") fs::remove_all(it->path(), ec);

  m.removeMobileAppResource(r.get(), false);
  return 0;
}
