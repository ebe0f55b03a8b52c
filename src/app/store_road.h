#pragma once
// The executable's road through a store-services or agent-service store on
// the started application: the store for the address is made (or the
// listed one reused; a new address is verified as the editor does it, and
// an agent service takes its account from the answers "username", "domain"
// and "password") and becomes the last used store, it logs on (its logon,
// then for store services the store-services logon) while a person types
// the server's login forms from
// an answers file (credential id -> value) through platform::ui::TestDriver,
// its app tree is fetched and printed, and for a named resource the launch
// file is fetched (Store::loadRXPFile) and the session run on the SDK as a
// file would be (sdk_host).
//
// Lines: "store: " for the road's steps, "form N: " per form answered (and
// the PNG written beside the snapshot as OUT-form-N.png), "alert: TITLE:
// MESSAGE" per alert met before the session (then dismissed), "tree: " per
// node, then the session's lines. Exit status: the session's, 8 when the
// road failed before it (logon, app tree, no such resource, no launch
// file), 6 when it did not end in time.

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sdk_host.h"
#include "base/secure.h"

class ApplicationDelegate;
class MorvathAppTreeNode;

struct StoreRoadOptions {
  std::string address;
  // Credential id -> what the person types (passwords among them); ids
  // without an answer are left as the form fills them.
  std::map<std::string, base::SecretString> answers;
  // The resource to launch (its name in the tree); empty: no launch.
  std::string launchName;
  // snapshotPath also places the form PNGs.
  SdkHostOptions host;
  // How long the store's part may take.
  double timeoutSeconds = 300;
};

struct StoreRoadResult {
  int exitCode = 0;
  std::string message;               // the closing line
  std::vector<std::string> forms;    // the form PNGs written
  std::vector<std::string> tree;     // the printed tree lines, without "tree: "
  std::vector<std::string> alerts;   // "TITLE: MESSAGE" of the alerts met before the session
  SdkHostResult session;
};

// Reads an answers file: a JSON object whose values are strings. None, with
// why, for a file that cannot be used.
std::optional<std::map<std::string, base::SecretString>> StoreRoad_readAnswers(const std::string& path, std::string* why);

// The file name of form n beside the snapshot: OUT.png -> OUT-form-N.png.
std::string StoreRoad_formSnapshotPath(const std::string& snapshotPath, int n);

// The tree's lines, depth first, two spaces per level: a folder "NAME/",
// a resource "NAME [ID]".
std::vector<std::string> StoreRoad_treeLines(const MorvathAppTreeNode& root);

StoreRoadResult RunStoreRoad(ApplicationDelegate& app, const StoreRoadOptions& options, FILE* out);
