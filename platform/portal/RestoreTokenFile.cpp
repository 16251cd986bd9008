#include "RestoreTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace quiverly {

namespace {

constexpr std::string_view kDirectory = "/quiverly";
constexpr std::string_view kFile = "/portal-restore-token";
// Portals hand out UUIDs; anything far longer is not theirs.
constexpr std::size_t kLongest = 512;

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Makes `directory` and what is missing above it, new ones for the user alone.
bool MakeDirectories(const std::string& directory) {
  if (directory.empty()) return true;
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (!MakeDirectories(DirectoryOf(directory))) return false;
  return ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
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
  const int descriptor = ::open(path_->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return {};
  std::string text;
  std::vector<char> buffer(kLongest + 2);
  while (text.size() <= kLongest + 1) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  if (text.empty() || text.back() != '\n') return {};
  text.pop_back();
  return Plausible(text) ? text : std::string();
}

bool RestoreTokenFile::Write(const std::string& token) const {
  if (!path_ || !Plausible(token) || !MakeDirectories(DirectoryOf(*path_))) return false;
  // A name of this writer's own, so that two instances never write one file.
  std::string temporary = *path_ + ".XXXXXX";
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool written =
      ::fchmod(descriptor, 0600) == 0 && WriteAll(descriptor, token + "\n") && ::fsync(descriptor) == 0;
  const bool closed = ::close(descriptor) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path_->c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace quiverly
