#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "RestoreTokenFile.h"

using namespace quiverly;

namespace {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = ::testing::TempDir() + "quiverly-token-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

unsigned Mode(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  return names;
}

struct Place {
  const char* name;
  const char* stateHome;  // null: unset
  const char* home;
  std::optional<std::string> expected;

  friend void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }
};

class RestoreTokenPlace : public ::testing::TestWithParam<Place> {};

TEST_P(RestoreTokenPlace, FollowsTheBaseDirectorySpecification) {
  EXPECT_EQ(RestoreTokenFile::PathIn(GetParam().stateHome, GetParam().home), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , RestoreTokenPlace,
    ::testing::Values(Place{"StateHomeSet", "/run/state", "/home/u", "/run/state/quiverly/portal-restore-token"},
                      Place{"StateHomeUnset", nullptr, "/home/u", "/home/u/.local/state/quiverly/portal-restore-token"},
                      Place{"StateHomeEmpty", "", "/home/u", "/home/u/.local/state/quiverly/portal-restore-token"},
                      Place{"StateHomeRelativeIsIgnored", "state", "/home/u",
                            "/home/u/.local/state/quiverly/portal-restore-token"},
                      Place{"NeitherIsNowhere", nullptr, nullptr, std::nullopt},
                      Place{"RelativeHomeIsNowhere", "state", "home/u", std::nullopt}),
    [](const ::testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

// What is found where the token belongs, and what reading it gives.
struct Found {
  const char* name;
  std::function<void(const std::string& path)> make;
  const char* read;

  friend void PrintTo(const Found& found, std::ostream* out) { *out << found.name; }
};

class RestoreTokenFound : public ::testing::TestWithParam<Found> {};

// Each case read, then replaced by a grant's token, which reads back whole.
TEST_P(RestoreTokenFound, ReadsAsATokenOrNoneAndIsReplaced) {
  const TemporaryDirectory state;
  ASSERT_FALSE(state.Path().empty());
  const std::string directory = state.Path() + "/quiverly";
  const std::string path = directory + "/portal-restore-token";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  GetParam().make(path);
  const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), "/nonexistent"));

  EXPECT_EQ(file.Read(), GetParam().read);
  ASSERT_TRUE(file.Write("c0ffee-0001"));
  EXPECT_EQ(file.Read(), "c0ffee-0001");
  EXPECT_EQ(Mode(path), 0600U);
  EXPECT_EQ(Names(directory), std::vector<std::string>{"portal-restore-token"});
}

INSTANTIATE_TEST_SUITE_P(
    , RestoreTokenFound,
    ::testing::Values(
        Found{"Missing", [](const std::string&) {}, ""},
        Found{"AToken", [](const std::string& path) { WriteBytes(path, "8d1c-4e2a\n"); }, "8d1c-4e2a"},
        Found{"Empty", [](const std::string& path) { WriteBytes(path, ""); }, ""},
        Found{"CutShort", [](const std::string& path) { WriteBytes(path, "8d1c-4e"); }, ""},
        Found{"TwoLines", [](const std::string& path) { WriteBytes(path, "8d1c\n4e2a\n"); }, ""},
        Found{"NotText", [](const std::string& path) { WriteBytes(path, std::string("\xff\xfe\0\x01\n", 5)); }, ""},
        Found{"FarTooLong", [](const std::string& path) { WriteBytes(path, std::string(100000, 'a') + "\n"); }, ""},
        // A link is not followed, and is replaced, not what it names.
        Found{"ALink", [](const std::string& path) { ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0); }, ""},
        // A pipe with no writer would hang a reader that waits.
        Found{"APipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ""}),
    [](const ::testing::TestParamInfo<Found>& info) { return std::string(info.param.name); });

TEST(RestoreTokenFile, MakesItsDirectoriesForTheUserAlone) {
  const TemporaryDirectory home;
  ASSERT_FALSE(home.Path().empty());
  const RestoreTokenFile file(RestoreTokenFile::PathIn(nullptr, home.Path().c_str()));
  EXPECT_EQ(file.Read(), "");
  ASSERT_TRUE(file.Write("c0ffee-0002"));
  EXPECT_EQ(Mode(home.Path() + "/.local/state/quiverly"), 0700U);
  EXPECT_EQ(Mode(home.Path() + "/.local/state/quiverly/portal-restore-token"), 0600U);
  EXPECT_EQ(file.Read(), "c0ffee-0002");
}

// Two instances granted at once, and a third starting meanwhile: every read
// finds a whole token, one of the two, never none, and the last write wins
// with no temporary file left behind.
TEST(RestoreTokenFile, ReadersNeverFindItMissingOrHalfWritten) {
  const TemporaryDirectory state;
  const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), nullptr));
  const std::string first(300, 'a');
  const std::string second(300, 'b');
  ASSERT_TRUE(file.Write(first));
  std::atomic<int> writing{2};
  std::atomic<int> failedWrites{0};
  const auto writer = [&](const std::string& token) {
    for (int round = 0; round < 200; ++round) {
      if (!file.Write(token)) ++failedWrites;
    }
    --writing;
  };
  std::thread one(writer, first);
  std::thread other(writer, second);
  int reads = 0;
  int strays = 0;
  while (writing > 0 || reads < 100) {
    const std::string read = file.Read();
    if (read != first && read != second) ++strays;
    ++reads;
  }
  one.join();
  other.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(strays, 0) << "of " << reads << " reads";
  const std::string last = file.Read();
  EXPECT_TRUE(last == first || last == second);
  EXPECT_EQ(Names(state.Path() + "/quiverly"), std::vector<std::string>{"portal-restore-token"});
}

TEST(RestoreTokenFile, KeepsNothingThatIsNoToken) {
  const TemporaryDirectory state;
  const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), nullptr));
  ASSERT_TRUE(file.Write("c0ffee-0003"));
  for (const std::string& token : {std::string(), std::string("two words"), std::string("line\nbreak"),
                                   std::string(600, 'a'), std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(file.Write(token)) << token;
  }
  EXPECT_EQ(file.Read(), "c0ffee-0003");
  EXPECT_FALSE(RestoreTokenFile(std::nullopt).Write("c0ffee-0004"));
  EXPECT_EQ(RestoreTokenFile(std::nullopt).Read(), "");
}

}  // namespace
