/*
 * Loads plug-in channels from bundles on disk, keeps them in a registry keyed by channel number,
 * and carries packets and control calls between them and the driver. Loading tries a configured
 * name in the search folders, asks the driver for a number and stores the opened instance under
 * it. Inbound packets go from the driver's hook to the channel's serial queue, while outbound ones
 * go straight to the winstation driver. Number lookups copy a shared pointer out under lock_, so
 * the channel can be called after the lock is dropped. The free functions at the end fill the
 * driver's hook table, where an init record is fetched, copied and released through a handle.
 */
#include "sdk/plugins/vc_controller.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <ctime>

#include "engine/core/message_loop.h"
#include "engine/core/ncs.h"
#include "platform/host_paths.h"
#include "platform/install_layout.h"
#include "sdk/plugins/rxp_configuration.h"
#include "sdk/plugins/rxp_packets.h"
#include "sdk/plugins/vc_records.h"
#include "sdk/plugins/vc_security.h"
#include "sdk/sdk_log.h"
#include "wd/wdrxp/wd.h"

namespace {

// These answers tell the caller which step failed: no init record to hand out, no channel under
// that number, a channel that takes no set calls, or no channel of that name. A call that reaches
// the channel returns the channel's own answer instead.
constexpr int32_t kNoPacket = 1000;
constexpr int32_t kUnknownChannel = 1022;
constexpr int32_t kNotOffered = 1043;
constexpr int32_t kUnknownName = 1056;

// Code runs only from what root or this user owns and no one else may
// change; checked on the open descriptor, so a swapped path cannot slip in.
bool trusted(int fd, bool wantDirectory, std::string* why) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // The descriptor may have been opened on something other than what the caller expects, so the
  // kind is checked too: folders for the two outer levels, a regular file for the code.
  if (wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    *why = wantDirectory ? "not a folder" : "not a regular file";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *why = "owned by another user";
    return false;
  }
  // One write bit for group or others is enough to refuse. Mode 0755 passes, while 0775 has the
  // group bit 0020 set and fails, even when the group has no other members.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "writable by others";
    return false;
  }
  return true;
}

// Owns one descriptor and closes it at the end of the scope, so the early returns of openBundle
// need no cleanup of their own. It must not be copied, as both copies would close the same number.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // Leaves -1 behind, so the destructor skips the close and the caller becomes the owner.
  int release() { return std::exchange(fd, -1); }
};

// Whether the object the loader mapped for `library` is the file open as
// `fd`: the device and inode of the mapping that holds its dynamic section
// against the file's. The loader knows objects by name, and a name of
// "/proc/self/fd/N" another library already had gives that library back.
bool loadedFrom(void* library, int fd, std::string* why) {
  struct link_map* map = nullptr;
  struct stat st {};
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || fstat(fd, &st) != 0) {
    *why = "the loaded object cannot be checked";
    return false;
  }
  // l_ld is the address of the object's dynamic section in memory, so it lies inside one of the
  // mappings that the loader made for this object.
  const auto at = reinterpret_cast<uintptr_t>(map->l_ld);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    char perms[8] = {};
    // Seven fields are enough: the path that may follow the inode is not read, since the
    // comparison rests on device and inode. A line that does not parse in full is passed over.
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %x:%x %lu", &from, &to, perms, &offset, &major, &minor, &inode) != 7)
      continue;
    // The end address is exclusive: for a mapping 1000-2000, address 1fff is inside and 2000
    // belongs to the next one. The first mapping that holds the address settles the answer either
    // way.
    if (at < from || at >= to) continue;
    if (makedev(major, minor) == st.st_dev && ino_t(inode) == st.st_ino) return true;
    *why = "another library was loaded in its place";
    return false;
  }
  *why = "the loaded object is in no mapped file";
  return false;
}

}  // namespace

// ---- instance ----

RXPVirtualChannelInstance::RXPVirtualChannelInstance(std::unique_ptr<RXPVirtualChannel> channel, void* library,
                                                     int code)
    : channel_(std::move(channel)),
      queue_(std::make_unique<platform::SerialQueue>("com.orvane.portivo.vc." + channel_->name())),
      library_(library),
      code_(code) {}

// The order matters. Queued tasks hold a bare pointer to the channel, so the queue must end first;
// the channel's destructor is code inside the library, so the library must outlast the channel.
// The descriptor goes last because it reserves the number in the library's name. A channel
// registered without a bundle has a null library and code -1, and both steps are skipped.
RXPVirtualChannelInstance::~RXPVirtualChannelInstance() {
  queue_.reset();  // runs what is queued for the channel, joins
  channel_.reset();
  if (library_) dlclose(library_);
  if (code_ >= 0) close(code_);
}

// A sync call from the queue's own thread would wait for itself and hang, so a call already on the
// queue runs directly. In both cases the call has finished on return, which lets callers capture
// locals by reference.
void RXPVirtualChannelInstance::runOnQueue(const std::function<void()>& call) {
  if (queue_->isCurrent()) call();
  else queue_->sync(call);
}

// ---- controller ----

namespace {

// A refused bundle is the user's to mend: the log has it, and so does the
// error output, whatever the log's level or place.
void refuse(const std::string& where, const std::string& why) {
  SDK_LOG(2, "Virtual Channel found bundle (%s) but could not load it (%s)", where.c_str(), why.c_str());
  std::fprintf(stderr, "Plug-in channel bundle %s refused: %s\n", where.c_str(), why.c_str());
}

}  // namespace

// The object is made on first use and is not deleted, so no channel is torn down by static
// destructors while the process exits.
RXPVirtualChannelController& RXPVirtualChannelController::sharedController() {
  static RXPVirtualChannelController* shared = new RXPVirtualChannelController();
  return *shared;
}

// The order is a priority: the loader stops at the first folder whose bundle opens. Folders that
// do not exist may stay in the list, as openBundle passes over them without a message.
std::vector<std::filesystem::path> RXPVirtualChannelController::defaultSearchDirectories() {
  std::vector<std::filesystem::path> out;
  if (auto exe = platform::executableDirectory(); !exe.empty()) {
    out.push_back(exe / "PlugIns");
    out.push_back(exe / ".." / "PlugIns");
  }
  if (platform::HostPaths::rootKnown())
    out.push_back(platform::HostPaths::library() / "Application Support/Orvane/PlugIns");
  out.push_back("/usr/local/share/Orvane/PlugIns");
  return out;
}

void RXPVirtualChannelController::setSearchDirectoriesForTesting(std::vector<std::filesystem::path> directories) {
  searchDirectories_ = std::move(directories);
}

// Puts the object straight into the registry. Unlike the loader it neither calls openChannel on
// the new channel nor closeChannel on one that already has the number.
void RXPVirtualChannelController::registerChannelForTesting(std::unique_ptr<RXPVirtualChannel> channel,
                                                            int32_t number) {
  channel->setChannelId(number);
  auto inst = std::make_shared<RXPVirtualChannelInstance>(std::move(channel), nullptr);
  std::lock_guard<std::mutex> g(lock_);
  virtualChannels_[number] = std::move(inst);
}

void RXPVirtualChannelController::setModuleDayForTesting(int year, int month, int day) {
  moduleDay_ = std::array<int, 3>{year, month, day};
}

// Opens one bundle step by step and returns null on failure, which makes the loader try the next
// folder. A missing folder or bundle is silent; a bundle that exists but fails a check is reported
// through refuse. Failures after dlopen must unload the library again, and where a channel object
// exists it has to be destroyed before that.
std::shared_ptr<RXPVirtualChannelInstance> RXPVirtualChannelController::openBundle(const std::string& name,
                                                                                 const std::filesystem::path& dir) {
  std::string why;
  // O_NOFOLLOW applies to the last path component, so a PlugIns folder that is itself a link is
  // not opened, while links or ".." earlier in the path still work. The next two opens go through
  // the parent's descriptor, so they stay within the folder and bundle already opened here.
  Fd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) return nullptr;  // no such folder: the next, silently
  const std::string bundleName = name + ".bundle";
  Fd bundle(openat(folder.fd, bundleName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (bundle.fd < 0) return nullptr;  // no bundle here
  Fd code(openat(bundle.fd, (name + ".so").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const std::string where = (dir / bundleName).string();
  if (code.fd < 0 || !trusted(folder.fd, true, &why) || !trusted(bundle.fd, true, &why) ||
      !trusted(code.fd, false, &why)) {
    // A failed check fills why. It is still empty when the code file could not be opened, because
    // the condition stops there before a check runs, and then errno gives the reason.
    if (why.empty()) why = std::strerror(errno);
    refuse(where, why);
    return nullptr;
  }
  // The very file checked above, by its descriptor.
  std::string byFd = "/proc/self/fd/" + std::to_string(code.fd);
  // RTLD_NOW makes unresolved functions fail here, where the bundle can be refused, and not at a
  // later call. RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of
  // libraries loaded after it.
  void* library = dlopen(byFd.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* e = dlerror();
    refuse(where, e ? e : "");
    return nullptr;
  }
  if (!loadedFrom(library, code.fd, &why)) {
    refuse(where, why);
    dlclose(library);
    return nullptr;
  }
  auto factory = reinterpret_cast<RXPVirtualChannelFactory>(dlsym(library, kRXPVirtualChannelFactorySymbol));
  if (!factory) {
    refuse(where, "no " + std::string(kRXPVirtualChannelFactorySymbol) + " in it");
    dlclose(library);
    return nullptr;
  }
  std::unique_ptr<RXPVirtualChannel> channel(factory());
  if (!channel) {
    refuse(where, "its factory made no channel");
    dlclose(library);
    return nullptr;
  }
  base::Error error;
  error.code = 0;
  // A channel may decline to open. With an error set this is logged; without one it is dropped
  // quietly and the search goes on.
  if (!channel->openChannel(&error, this, &RXPConfiguration::sharedConfiguration())) {
    if (!error.domain.empty() || error.code) SDK_LOG(2, "Virtual channel %s did not open: %s", name.c_str(), error.description().c_str());
    // The destructor lives in the library, so the object has to go before dlclose unmaps that
    // code.
    channel.reset();
    dlclose(library);
    return nullptr;
  }
  // The instance takes over the library and the code descriptor. The folder and bundle descriptors
  // are no longer needed and close on return.
  return std::make_shared<RXPVirtualChannelInstance>(std::move(channel), library, code.release());
}

// A number reserved for the name is preferred, and a new one is assigned when there is none. The
// result stays -1 without a driver instance, or when neither call writes a number.
int32_t RXPVirtualChannelController::numberChannel(const std::string& name) {
  WdData* wd = Wd_instance();
  int16_t number = -1;
  if (!wd) return -1;
  if (!ReservedVirtualChannel(wd, name.c_str(), &number)) AssignVirtualChannel(wd, name.c_str(), &number);
  return number;
}

// Returns true whatever was loaded, so a name without a usable bundle does not stop the others.
// The hooks are installed first, even when no names are configured.
bool RXPVirtualChannelController::loadAndOpenVirtualChannels() {
  VcController_installDriverHooks();
  const std::vector<std::string>& names = RXPConfiguration::sharedConfiguration().virtualChannelNames();
  // A list set for testing replaces the default folders entirely; an empty one means that nothing
  // is searched.
  std::vector<std::filesystem::path> dirs = searchDirectories_ ? *searchDirectories_ : defaultSearchDirectories();
  for (const std::string& name : names) {
    for (const auto& dir : dirs) {
      std::shared_ptr<RXPVirtualChannelInstance> inst = openBundle(name, dir);
      if (!inst) continue;
      // The number belongs to the name the channel reports for itself, which may differ from the
      // configured name that located the bundle.
      int32_t number = numberChannel(inst->virtualChannel()->name());
      // Set before the instance enters the registry, so other threads that find the channel there
      // see its number.
      inst->virtualChannel()->setChannelId(number);
      std::shared_ptr<RXPVirtualChannelInstance> replaced;
      {
        std::lock_guard<std::mutex> g(lock_);
        auto& slot = virtualChannels_[number];
        // Two channels with the same number share one slot, and the later one takes it. The
        // earlier one is moved out so that it can be closed and destroyed after the lock is
        // released.
        replaced = std::move(slot);
        slot = std::move(inst);
      }
      // closeChannel runs plug-in code that may call back into the controller. lock_ is not
      // recursive, so holding it here could hang.
      if (replaced) replaced->virtualChannel()->closeChannel();
      SDK_LOG(4, "Virtual channel %s opened from %s as %d", name.c_str(), dir.c_str(), int(number));
      break;
    }
  }
  return true;
}

// The registry is emptied in one swap, so lookups from then on find nothing, and the channels are
// closed without holding lock_. Clearing the map drops its references; an instance that another
// thread is still using is destroyed when that thread lets go.
void RXPVirtualChannelController::closeAndUnloadVirtualChannels() {
  std::map<int32_t, std::shared_ptr<RXPVirtualChannelInstance>> gone;
  {
    std::lock_guard<std::mutex> g(lock_);
    gone.swap(virtualChannels_);
  }
  for (auto& [number, inst] : gone) inst->virtualChannel()->closeChannel();
  gone.clear();
}

// Returns a shared reference, not a bare pointer, so the instance outlives a concurrent unload for
// as long as the caller holds it. Null means that no channel has the number.
std::shared_ptr<RXPVirtualChannelInstance> RXPVirtualChannelController::instance(int32_t channel) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = virtualChannels_.find(channel);
  return it == virtualChannels_.end() ? nullptr : it->second;
}

// True means that the packet was queued, not that the channel has handled it. Packets of one
// channel are processed in the order they were queued.
bool RXPVirtualChannelController::recvPacket(std::vector<uint8_t> data, int32_t channel) {
  std::shared_ptr<RXPVirtualChannelInstance> inst = instance(channel);
  if (!inst) return false;
  RXPPacket packet{channel, std::move(data)};
  // The instance drains its queue before the channel goes, so the task
  // needs no reference of its own (holding one could end the queue on itself).
  RXPVirtualChannel* vc = inst->virtualChannel();
  inst->dispatchQueue().async([vc, packet = std::move(packet)] { vc->processPacket(packet); });
  return true;
}

bool RXPVirtualChannelController::sendPacket(std::vector<uint8_t> data, int32_t channel) {
  // Short packets are logged but still sent.
  if (data.size() <= 2) SDK_LOG(6, "Channel %d, short packet:%zu bytes.", int(channel), data.size());
  return RXPWinstationDriver::sharedDriver().sendPacket(RXPPacket{channel, std::move(data)});
}

// Builds the init record and appends the channel's own driver data. The channel is asked on the
// calling thread, not on its queue. An unknown number or an error from driverInfo yields no
// record.
std::optional<std::vector<uint8_t>> RXPVirtualChannelController::infoPacketForChannel(int32_t channel,
                                                                                      uint32_t numLeftToSend) {
  std::shared_ptr<RXPVirtualChannelInstance> inst = instance(channel);
  if (!inst) return std::nullopt;
  RXPVirtualChannel* vc = inst->virtualChannel();
  base::Error error;
  std::vector<uint8_t> driverData = vc->driverInfo(&error);
  if (!error.domain.empty() || error.code) return std::nullopt;
  int year, month, day;
  if (moduleDay_) {
    year = (*moduleDay_)[0], month = (*moduleDay_)[1], day = (*moduleDay_)[2];
  } else {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // localtime_r counts years from 1900 and months from 0: March 2024 comes as 124 and 2 and
    // becomes 2024 and 3.
    year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
  }
  uint32_t mask = uint8_t(channel) < 32 && channel >= 0 ? 1u << channel : 0;
  // The byte count is passed as 0 because the record has to exist before its size can be asked
  // for. numLeftToSend lands in the moduleCount field.
  RXPVirtualChannelInitResponse r(mask, uint8_t(vc->flowBandwidthQuota()), vc->flowType(), uint32_t(vc->flowParam1()),
                                  uint32_t(vc->flowParam2()), 0, uint8_t(numLeftToSend), 3, uint8_t(vc->minVersion()),
                                  uint8_t(vc->maxVersion()), vc->moduleName(), vc->hostModuleName(),
                                  RXPDosDate(year, month, day), kRXPModuleTime, 0);
  // The count covers the driver data as well, and it must be set before data() writes the record
  // out.
  r.byteCount = uint16_t(r.totalSize() + driverData.size());
  std::vector<uint8_t> out = r.data();
  out.insert(out.end(), driverData.begin(), driverData.end());
  return out;
}

uint32_t RXPVirtualChannelController::numberOfChannels() {
  std::lock_guard<std::mutex> g(lock_);
  return uint32_t(virtualChannels_.size());
}

// A walk starts at -1, so a channel kept under -1 cannot be one of its
// steps (it would be found again and again); it gets no init record, as the
// host could never address it.
bool RXPVirtualChannelController::nextChannelId(int32_t* channel) {
  if (!channel) return false;
  std::lock_guard<std::mutex> g(lock_);
  if (*channel < 0) {
    auto first = virtualChannels_.lower_bound(0);
    if (first == virtualChannels_.end()) return false;
    *channel = first->first;
    return true;
  }
  auto it = virtualChannels_.find(*channel);
  // The walk also ends when the current number has been removed since the last step, as there is
  // then no position to go on from.
  if (it == virtualChannels_.end() || ++it == virtualChannels_.end()) return false;
  *channel = it->first;
  return true;
}

bool RXPVirtualChannelController::ownsChannelWithId(int32_t channel) { return instance(channel) != nullptr; }

int32_t RXPVirtualChannelController::channelIdForName(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  // Compares the names the channels report and takes the first match by number. A match kept under
  // -1 answers -1, which callers treat like an unknown name.
  for (auto& [number, inst] : virtualChannels_)
    if (inst->virtualChannel()->name() == name) return inst->virtualChannel()->channelId();
  return -1;
}

int32_t RXPVirtualChannelController::queryWinstation(int32_t infoClass, void* information, uint32_t infoLength) {
  return RXPWinstationDriver::sharedDriver().query(infoClass, information, infoLength);
}

// Runs on the channel's queue, behind packets already waiting there, and blocks until the answer
// is in. An unknown channel and one that answers no queries both give 0.
uint32_t RXPVirtualChannelController::queryInformationAndChannel(void* buffer, uint32_t maxSize, int32_t infoClass,
                                                                 int32_t channel) {
  std::shared_ptr<RXPVirtualChannelInstance> inst = instance(channel);
  if (!inst || !inst->virtualChannel()->hasQueryInformation()) return 0;
  uint32_t answer = 0;
  inst->runOnQueue([&] { answer = inst->virtualChannel()->queryInformation(buffer, maxSize, infoClass); });
  return answer;
}

int32_t RXPVirtualChannelController::setInformationAndChannel(const void* buffer, uint32_t size, int32_t infoClass,
                                                              int32_t channel) {
  std::shared_ptr<RXPVirtualChannelInstance> inst = instance(channel);
  // The two refusals differ so that the caller can tell a missing channel from one that takes no
  // settings.
  if (!inst) return kUnknownChannel;
  if (!inst->virtualChannel()->hasSetInformation()) return kNotOffered;
  int32_t answer = 0;
  inst->runOnQueue([&] { answer = inst->virtualChannel()->setInformation(buffer, size, infoClass); });
  return answer;
}

uint32_t RXPVirtualChannelController::queryInformationAndChannelNamed(void* buffer, uint32_t maxSize,
                                                                      int32_t infoClass, const std::string& name) {
  int32_t channel = channelIdForName(name);
  if (channel < 0) {
    SDK_LOG(6, "Channel %s not found.", name.c_str());
    return 0;
  }
  return queryInformationAndChannel(buffer, maxSize, infoClass, channel);
}

// The name is resolved first and the call made by number afterwards. A channel that goes away in
// between gives kUnknownChannel, not kUnknownName.
int32_t RXPVirtualChannelController::setInformationAndChannelNamed(const void* buffer, uint32_t size,
                                                                   int32_t infoClass, const std::string& name) {
  int32_t channel = channelIdForName(name);
  if (channel < 0) {
    SDK_LOG(2, "Channel %s not found.", name.c_str());
    return kUnknownName;
  }
  return setInformationAndChannel(buffer, size, infoClass, channel);
}

RXPVirtualChannelSecurityController& RXPVirtualChannelController::securityController() {
  // The lock covers the creation, so two first callers get the same object. It is released on
  // return, before the access request itself runs.
  std::lock_guard<std::mutex> g(lock_);
  if (!securityController_) securityController_ = std::make_unique<RXPVirtualChannelSecurityController>();
  return *securityController_;
}

void RXPVirtualChannelController::requestSecurityAccess(int32_t type, const void*) {
  if (type == 0) securityController().requestAudioSecurityAccess();
  else SDK_LOG(2, "Unsupported security access type: %d.", int(type));
}

void RXPVirtualChannelController::resetSecurityAccess(int32_t type) {
  if (type == 0) securityController().resetAudioSecurityAccess();
  else SDK_LOG(2, "Unsupported security access type: %d.", int(type));
}

platform::SerialQueue* RXPVirtualChannelController::queueForChannel(int32_t channel) {
  std::shared_ptr<RXPVirtualChannelInstance> inst = instance(channel);
  if (!inst) {
    SDK_LOG(2, "Virtual channel instance for channel %d not found.", int(channel));
    return nullptr;
  }
  return &inst->dispatchQueue();
}

platform::SerialQueue* RXPVirtualChannelController::queueForChannelNamed(const std::string& name) {
  int32_t channel = channelIdForName(name);
  if (channel < 0) {
    SDK_LOG(2, "Channel %s not found.", name.c_str());
    return nullptr;
  }
  return queueForChannel(channel);
}

// A synchronous block has finished on return; otherwise true means that it was queued. A block may
// dispatch synchronously to its own channel, because runOnQueue then runs it in place.
bool RXPVirtualChannelController::dispatchToChannel(int32_t channel, bool synchronously, std::function<void()> block) {
  std::shared_ptr<RXPVirtualChannelInstance> inst = instance(channel);
  if (!inst) {
    SDK_LOG(2, "Virtual channel instance for channel %d not found.", int(channel));
    return false;
  }
  if (synchronously) inst->runOnQueue(block);
  else inst->dispatchQueue().async(std::move(block));
  return true;
}

bool RXPVirtualChannelController::dispatchToChannelNamed(const std::string& name, bool synchronously,
                                                         std::function<void()> block) {
  int32_t channel = channelIdForName(name);
  if (channel < 0) {
    SDK_LOG(2, "Channel %s not found.", name.c_str());
    return false;
  }
  return dispatchToChannel(channel, synchronously, std::move(block));
}

RXPVirtualChannel* RXPVirtualChannelController::objectForChannel(int32_t channel) {
  std::shared_ptr<RXPVirtualChannelInstance> inst = instance(channel);
  return inst ? inst->virtualChannel() : nullptr;
}

// An unknown name reaches no channel, not the one kept under -1.
RXPVirtualChannel* RXPVirtualChannelController::objectForChannelNamed(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& [number, inst] : virtualChannels_)
    if (inst->virtualChannel()->name() == name) return inst->virtualChannel();
  return nullptr;
}

int32_t RXPVirtualChannelController::sendStatusMessage(int32_t code) {
  // The status procedure belongs to the engine, whose queue runs the driver.
  platform::SerialQueue& q = GetEngineMessage_dispatch_queue();
  int32_t rc = 0;
  // A sync call from the engine's own queue would wait for itself. In the other branch, capturing
  // rc by reference works because sync returns after the block has run.
  if (q.isCurrent()) rc = RXPWinstationDriver::sharedDriver().sendStatusMessage(code);
  else q.sync([&] { rc = RXPWinstationDriver::sharedDriver().sendStatusMessage(code); });
  return rc;
}

bool RXPVirtualChannelController::processPacket(const RXPPacket&, RXPVirtualChannelQueue*) {
  SDK_LOG(2, "Asked to process packet from unknown queue!");
  return false;
}

nlohmann::json RXPVirtualChannelController::channelDebugInformation() {
  nlohmann::json out = nlohmann::json::object();
  // The lock is held while the channels describe themselves, so their debugInformation must not
  // call controller methods that take it.
  std::lock_guard<std::mutex> g(lock_);
  for (auto& [number, inst] : virtualChannels_) {
    RXPVirtualChannel* vc = inst->virtualChannel();
    std::optional<nlohmann::json> own = vc->debugInformation();
    // What the channel reports replaces the standard fields entirely. Keys are the numbers as
    // text, so channel 3 appears under "3".
    out[std::to_string(number)] = own ? *own
                                      : nlohmann::json{{"Name", vc->name()},
                                                       {"ModuleName", vc->moduleName()},
                                                       {"HostModuleName", vc->hostModuleName()},
                                                       {"MinVersion", vc->minVersion()},
                                                       {"MaxVersion", vc->maxVersion()},
                                                       {"FlowBandwidthQuota", vc->flowBandwidthQuota()},
                                                       {"FlowType", vc->flowType()},
                                                       {"FlowParam1", vc->flowParam1()},
                                                       {"FlowParam2", vc->flowParam2()}};
  }
  return out;
}

std::vector<std::string> RXPVirtualChannelController::virtualChannelDescriptions() {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> g(lock_);
  for (auto& [number, inst] : virtualChannels_)
    out.push_back(inst->virtualChannel()->description() + " (" + std::to_string(inst->virtualChannel()->channelId()) + ")");
  return out;
}

std::string RXPVirtualChannelController::description() {
  std::string s;
  // Gives text such as "{a (3)}{b (7)}", or an empty string without channels. The list is made
  // under the lock by the callee, so this method must not take it as well.
  for (const std::string& d : virtualChannelDescriptions()) s += "{" + d + "}";
  return s;
}

// ---- entry points ----

void VcControllerLoadAndOpenChannels() { RXPVirtualChannelController::sharedController().loadAndOpenVirtualChannels(); }

bool VcControllerRecvPacket(int32_t channel, const uint8_t* data, uint32_t length) {
  // Null data is accepted with length 0, as an empty packet. The bytes are copied because the
  // channel reads them later on its queue, when the caller's buffer may be gone.
  if (!data && length) return false;
  return RXPVirtualChannelController::sharedController().recvPacket(std::vector<uint8_t>(data, data + length), channel);
}

uint32_t VcControllerNumberOfChannels() { return RXPVirtualChannelController::sharedController().numberOfChannels(); }

bool VcControllerNextChannelId(int32_t* channel) {
  return RXPVirtualChannelController::sharedController().nextChannelId(channel);
}

// On success the caller owns the handle and must give it to VcControllerReleaseInfoPacket. Both
// outputs are cleared first, so after kNoPacket there is nothing to release. A null length is
// accepted, a null handle is not.
int32_t VcControllerGetInfoPacket(int32_t channel, uint32_t numLeftToSend, void** handle, uint32_t* length) {
  if (handle) *handle = nullptr;
  if (length) *length = 0;
  auto packet = RXPVirtualChannelController::sharedController().infoPacketForChannel(channel, numLeftToSend);
  if (!packet || !handle) return kNoPacket;
  if (length) *length = uint32_t(packet->size());
  *handle = new std::vector<uint8_t>(std::move(*packet));
  return 0;
}

int32_t VcControllerCopyInfoPacket(void* handle, uint8_t* destination, uint32_t length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(handle);
  // Copies the smaller of the two sizes: a 40-byte record into a 16-byte buffer gives its first 16
  // bytes. The answer is 0 even then, so the buffer should be sized from the length reported with
  // the handle.
  if (bytes && destination) std::memcpy(destination, bytes->data(), std::min<size_t>(length, bytes->size()));
  return 0;
}

// Clears the caller's handle, so a second release does nothing.
void VcControllerReleaseInfoPacket(void** handle) {
  if (!handle || !*handle) return;
  delete static_cast<std::vector<uint8_t>*>(*handle);
  *handle = nullptr;
}

bool VcControllerOwnsChannel(int32_t channel) {
  return RXPVirtualChannelController::sharedController().ownsChannelWithId(channel);
}

// returnedLength is overwritten with the answer, and is 0 when the channel is unknown or answers
// no queries.
void VcControllerQueryInformation(int32_t channel, VcInformation* information) {
  if (!information) return;
  information->returnedLength = RXPVirtualChannelController::sharedController().queryInformationAndChannel(
      information->buffer, information->length, information->infoClass, channel);
}

int32_t VcControllerSetInformation(int32_t channel, VcInformation* information) {
  if (!information) return kNotOffered;
  return RXPVirtualChannelController::sharedController().setInformationAndChannel(
      information->buffer, information->length, information->infoClass, channel);
}

void VcControllerSessionEnded() {
  RXPWinstationDriver::sharedDriver().emptySendQueue();
  RXPVirtualChannelController::sharedController().closeAndUnloadVirtualChannels();
}

void VcController_installDriverHooks() {
  // The driver is handed a pointer, so the table is static and outlives this call. The entries are
  // matched by position and must keep the order of the struct's fields.
  static const WdPluginChannelHooks hooks = {VcControllerRecvPacket,     VcControllerNumberOfChannels,
                                             VcControllerNextChannelId,  VcControllerGetInfoPacket,
                                             VcControllerCopyInfoPacket, VcControllerReleaseInfoPacket,
                                             VcControllerSessionEnded};
  Wd_setPluginChannelHooks(&hooks);
}
