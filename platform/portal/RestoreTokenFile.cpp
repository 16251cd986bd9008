#include "RestoreTokenFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace quiverly {

namespace {

constexpr std::string_view kDirectory = "/quiverly";
constexpr std::string_view kFile = "/portal-restore-token";
// Portals hand out UUIDs; anything far longer is not theirs.
constexpr std::size_t kLongest = 512;
// A temporary file is the token's name, a dot and six of these, as mkostemp names it.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSuffix = 6;
// A write takes milliseconds, its fsync on a busy disk seconds at most: a
// temporary file this old was cut off, not another instance's under way.
constexpr long kLeftoverSeconds = 60;
constexpr std::string_view kNotKept = "Quiverly does not keep the desktop's permission: ";

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  [[nodiscard]] int Get() const { return descriptor_; }
  [[nodiscard]] bool Open() const { return descriptor_ >= 0; }
  // Closes it, for the error that only close may report.
  bool Close() { return ::close(std::exchange(descriptor_, -1)) == 0; }

 private:
  int descriptor_;
};

// Makes `directory` and what is missing above it, new ones for the user
// alone. Links on the way are the user's own layout and are followed.
bool MakeDirectories(const std::string& directory) {
  if (directory.empty()) return true;
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (!MakeDirectories(DirectoryOf(directory))) return false;
  return ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

// The token's folder, open; or why it is not used.
struct Folder {
  Descriptor descriptor;
  std::string why;
};

Folder Refused(std::string why) { return {Descriptor(), std::move(why)}; }

// Opens the token's folder, made for the user alone when `make` and it is
// missing. Its own name is not followed, and what it is, is read from the
// descriptor that is then used for everything in it, so a link or another
// folder swapped in after the checks is never written through.
Folder OpenFolder(const std::string& folder, bool make) {
  const std::string above = DirectoryOf(folder);
  const std::string name = NameOf(folder);
  if (make && !MakeDirectories(above)) return Refused("cannot be made: " + ErrorText(errno));
  const Descriptor parent(::open(above.empty() ? "/" : above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Open()) return Refused("cannot be reached: " + ErrorText(errno));
  const bool made = make && ::mkdirat(parent.Get(), name.c_str(), 0700) == 0;
  if (make && !made && errno != EEXIST) return Refused("cannot be made: " + ErrorText(errno));
  const Descriptor found(::openat(parent.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!found.Open()) return Refused("cannot be opened: " + ErrorText(errno));
  struct stat status {};
  if (::fstat(found.Get(), &status) != 0) return Refused("cannot be read: " + ErrorText(errno));
  if (S_ISLNK(status.st_mode)) return Refused("is a symbolic link, not a folder of this user's own");
  if (!S_ISDIR(status.st_mode)) return Refused("is not a folder");
  if (status.st_uid != ::geteuid()) {
    return Refused("is not a folder of this user's own: it belongs to user " + std::to_string(status.st_uid));
  }
  Descriptor opened(::openat(found.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.Open()) return Refused("cannot be opened: " + ErrorText(errno));
  // mkdir's mode passes through the umask; the folder is 0700 whatever it is.
  if (made && ::fchmod(opened.Get(), 0700) != 0) return Refused("cannot be made private: " + ErrorText(errno));
  if (::fstat(opened.Get(), &status) != 0) return Refused("cannot be read: " + ErrorText(errno));
  // Write access lets another user remove, replace or plant the token
  // whatever the file's own mode; reading the folder shows no more than
  // the names and times of files that are readable by the user alone.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return Refused("is not a folder of this user's own: other users may write in it (mode " + std::string(mode.data()) +
                   ")");
  }
  return {std::move(opened), {}};
}

bool IsLeftoverName(std::string_view name, std::string_view file) {
  if (name.size() != file.size() + 1 + kSuffix || name.substr(0, file.size()) != file || name[file.size()] != '.') {
    return false;
  }
  return name.substr(file.size() + 1).find_first_not_of(kLetters) == std::string_view::npos;
}

// A kill between a temporary file's write and its rename leaves it holding a
// token. Those of the user's own that are old enough go; a newer one may be
// another instance's write under way, and nothing else here is touched.
void RemoveLeftovers(int folder, const std::string& file) {
  DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsLeftoverName(entry->d_name, file)) continue;
    struct stat status {};
    if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
    if (now.tv_sec - status.st_mtim.tv_sec < kLeftoverSeconds) continue;
    ::unlinkat(folder, entry->d_name, 0);
  }
  ::closedir(listing);
}

std::string RandomSuffix() {
  std::array<unsigned char, kSuffix> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Unique enough with O_EXCL to catch the rare clash.
    static std::atomic<unsigned> count{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 20) ^
                          (static_cast<unsigned long>(++count) << 40);
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(mixed);
      mixed >>= 7;
    }
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix.push_back(kLetters[byte % kLetters.size()]);
  return suffix;
}

// A new file of this writer's own in the folder, for the user alone, as
// mkostemp makes one but beside the folder's descriptor; its name in `name`.
Descriptor MakeTemporary(int folder, const std::string& file, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = file + "." + RandomSuffix();
    Descriptor made(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.Open() || errno != EEXIST) return made;
  }
  errno = EEXIST;
  return Descriptor();
}

bool WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

RestoreTokenFile::Stored NotKept(const std::string& why) { return {false, std::string(kNotKept) + why}; }

}  // namespace

std::optional<std::string> RestoreTokenFile::PathIn(const char* stateHome, const char* home) {
  std::string base;
  if (Absolute(stateHome)) {
    base = stateHome;
  } else if (Absolute(home)) {
    base = std::string(home) + "/.local/state";
  } else {
    return std::nullopt;
  }
  return base + std::string(kDirectory) + std::string(kFile);
}

std::optional<std::string> RestoreTokenFile::DefaultPath() {
  return PathIn(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

bool RestoreTokenFile::Plausible(const std::string& token) {
  if (token.empty() || token.size() > kLongest) return false;
  for (const char letter : token) {
    if (letter <= ' ' || letter > '~') return false;
  }
  return true;
}

std::string RestoreTokenFile::Read() const {
  if (!path_) return {};
  const Folder folder = OpenFolder(DirectoryOf(*path_), false);
  if (!folder.descriptor.Open()) return {};
  const Descriptor file(
      ::openat(folder.descriptor.Get(), NameOf(*path_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.Open()) return {};
  std::string text;
  std::vector<char> buffer(kLongest + 2);
  while (text.size() <= kLongest + 1) {
    const ssize_t got = ::read(file.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (text.empty() || text.back() != '\n') return {};
  text.pop_back();
  return Plausible(text) ? text : std::string();
}

RestoreTokenFile::Stored RestoreTokenFile::Write(const std::string& token) const {
  if (!path_) return NotKept("neither XDG_STATE_HOME nor HOME is an absolute path to keep it under");
  if (!Plausible(token)) return NotKept("the token the desktop gave is not one to keep");
  const std::string directory = DirectoryOf(*path_);
  const Folder folder = OpenFolder(directory, true);
  if (!folder.descriptor.Open()) return NotKept(directory + " " + folder.why);
  const int at = folder.descriptor.Get();
  const std::string file = NameOf(*path_);
  RemoveLeftovers(at, file);
  // A name of this writer's own, so that two instances never write one file.
  std::string temporary;
  Descriptor written = MakeTemporary(at, file, temporary);
  if (!written.Open()) return NotKept(directory + " takes no new file: " + ErrorText(errno));
  const bool whole =
      ::fchmod(written.Get(), 0600) == 0 && WriteAll(written.Get(), token + "\n") && ::fsync(written.Get()) == 0;
  const int error = errno;
  if (!whole || !written.Close() || ::renameat(at, temporary.c_str(), at, file.c_str()) != 0) {
    const int reported = whole ? errno : error;
    ::unlinkat(at, temporary.c_str(), 0);
    return NotKept(*path_ + " cannot be written: " + ErrorText(reported));
  }
  // The rename itself kept across a crash.
  ::fsync(at);
  return {true, {}};
}

}  // namespace quiverly
