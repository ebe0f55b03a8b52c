#pragma once
// Free helpers every part of the documents model shares: size and date texts,
// file-type icons, the per-user folders under Documents/dox and their wipes,
// the edits of the favourites blob, node sorting and the e-mail check.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "documents/model/stowbox_error.h"
#include "platform/image.h"

class StowboxNode;
class StowboxModel;

std::string DOXUtility_sizeString(uint64_t bytes);
std::string DOXUtility_removeSpaces(const std::string& text);
platform::Image DOXUtility_scaledImage(const platform::Image& image, float width, float height);

// Creates the folder (0700, with missing parents) when nothing is there.
void DOXUtility_createLocalFolder(const std::filesystem::path& path);
std::filesystem::path DOXUtility_localRootFolder();
// Documents/dox/<userID>, created. The id comes from the service, so it must
// be one plain name: "", ".", "..", or anything with "/" gives nothing.
std::optional<std::filesystem::path> DOXUtility_localUserFolder(const std::string& userID);
// path/<name> when name is one plain component of the folder, else nothing.
std::optional<std::filesystem::path> DOXUtility_pathInFolder(const std::filesystem::path& folder,
                                                             const std::string& name);

// The resource name of the icon for a file extension or folder key, and the
// image itself (none when the resource is missing).
std::string DOXUtility_iconNameForType(const std::optional<std::string>& type);
std::shared_ptr<const platform::Image> DOXUtility_iconForType(const std::optional<std::string>& type);

std::string DOXUtility_dateText(int64_t unixSeconds);
std::string DOXUtility_lastModifiedText(int64_t unixSeconds);
// The date alone in the full style, the time alone in the long style.
std::string DOXUtility_fullDateText(int64_t unixSeconds);
std::string DOXUtility_longTimeText(int64_t unixSeconds);

// Nothing for text that is not JSON, or nests deeper than 512 levels.
std::optional<nlohmann::json> DOXUtility_parseJSONString(const std::string& text);
std::string DOXUtility_removeFromConfigBlob(const std::string& blob, const std::string& folderID);
std::string DOXUtility_addToConfigBlob(const std::string& blob, const std::string& folderID, const std::string& name);

// Each returns true on failure; a failed deletion does not stop the walk.
bool DOXUtility_clearFolder(const std::filesystem::path& path);
// Owner-only: 0600 / 0400 for files, 0700 / 0500 for folders.
void DOXUtility_setWritable(const std::filesystem::path& path, bool writable);
bool DOXUtility_performWipe(const std::string& userID);
bool DOXUtility_SSOWipe();
bool DOXUtility_performWipe_user(const std::string& userID);
bool DOXUtility_performWipe_otherUsers(const std::string& userID);

bool DOXUtility_isValidEmail(const std::string& text);

// A documents file that does not decode: kept aside as file.damaged (never
// replaced) so that nothing is lost in silence, and, the first time in the
// process, one alert posted on the main loop. The caller starts afresh (a
// cache is filled again by the next sync). Answers the name it was kept as,
// empty when it could not be moved.
std::filesystem::path DOXUtility_setAsideDamagedFile(const std::filesystem::path& file, const std::string& why);
// How many damage alerts were posted (one at most until the reset).
int DOXUtility_damageAlertsPosted();
void DOXUtility_resetDamageAlertForTesting();

// Sort modes: 0 newest first, 1 oldest first, 2 name descending, 3 name
// ascending. Nodes resolve through model; an unresolved node compares equal
// to everything.
std::vector<std::shared_ptr<StowboxNode>> DOXUtility_sortedNodes(int mode, bool foldersFirst,
                                                                 const std::vector<std::shared_ptr<StowboxNode>>& nodes,
                                                                 StowboxModel* model);

class StowboxController;
// A facade for the cached SDK user; without one the model logs on again and
// asks once more. Answers the error of that re-logon (kind 0 on success).
StowboxErrorRef DOXUtility_newStowboxController(StowboxModel* model, std::shared_ptr<StowboxController>* facade);
