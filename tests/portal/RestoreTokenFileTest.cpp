/*
 * Checks on a real file system where RestoreTokenFile keeps its token, what it reads there and how
 * it replaces it. The tests that touch the disk make a temporary directory, pass it to PathIn as
 * state home or home, put something in the token's way and then compare what Read and Write return
 * with what is on the disk afterwards. The helpers look at links themselves and not at their
 * targets, so a link that was followed or left standing shows up. The umask belongs to the whole
 * process, so it is changed for the length of one test and then put back.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "RestoreTokenFile.h"

using namespace quiverly;

namespace {

// Owns a directory and deletes it with all its contents. It cannot be copied, as two owners would
// delete the same tree. A constructor cannot use ASSERT, so a failure to make the directory shows
// as an empty Path().
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = ::testing::TempDir() + "quiverly-token-XXXXXX";
    // mkdtemp writes the name it chose over the six X's, so it needs a string it can change. It
    // returns null on failure.
    const char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  // Links are removed as links. What they point to, such as /etc/hostname in one case, stays.
  ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file when
// this returns. A file already there is emptied first.
void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Gives the permission bits with the sticky and set-id bits, of a link itself and not of its
// target. A missing path gives 0, which matches none of the modes the tests expect.
unsigned Mode(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// The names come in whatever order the directory gives them, so a caller expecting more than one
// must sort. A directory that cannot be opened gives the same empty list as an empty one.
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

// A relative state home counts as unset: "state" with home /home/u gives the place under
// /home/u/.local/state. When the home is missing or relative as well, there is no path at all.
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
  // Given the token's full path, whose folder exists by then, and puts there what the case is
  // about.
  std::function<void(const std::string& path)> make;
  // An empty text means that no token is found.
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
  // The home is never needed, as the state home is absolute. If it were used by mistake, the token
  // would not be in the folder checked below.
  const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), "/nonexistent"));

  EXPECT_EQ(file.Read(), GetParam().read);
  ASSERT_TRUE(file.Write("c0ffee-0001"));
  EXPECT_EQ(file.Read(), "c0ffee-0001");
  // A link left in place would show its own mode here rather than 0600.
  EXPECT_EQ(Mode(path), 0600U);
  // The token must be alone in the folder, so a temporary file left by the write fails the test.
  EXPECT_EQ(Names(directory), std::vector<std::string>{"portal-restore-token"});
}

// The newline at the end marks a token as complete: "8d1c-4e2a\n" reads as 8d1c-4e2a, while
// "8d1c-4e" without one counts as cut short and reads as none. NotText gives its length, 5,
// because the zero byte inside would otherwise end the string early.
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

// The umask in force while a test runs, and the one before it again after.
class Umask {
 public:
  // umask sets the new mask and returns the old one in a single call, which is the only way it
  // reports it.
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

struct Made {
  const char* name;
  mode_t umask;
  bool underHome;  // $HOME/.local/state, made too; else $XDG_STATE_HOME, there already

  friend void PrintTo(const Made& made, std::ostream* out) { *out << made.name; }
};

class RestoreTokenMade : public ::testing::TestWithParam<Made> {};

TEST_P(RestoreTokenMade, ForTheUserAloneWhateverTheUmask) {
  const TemporaryDirectory base;
  ASSERT_FALSE(base.Path().empty());
  // Comes after the temporary directory on purpose: under mask 0277 that directory would get mode
  // 0500 and nothing could be made in it. Being declared later it is also destroyed first, so the
  // old mask is back before the directory is removed.
  const Umask umask(GetParam().umask);
  const bool underHome = GetParam().underHome;
  // Just one of the two places is given. For the home, .local and .local/state do not exist yet,
  // so the write has to make them as well.
  const RestoreTokenFile file(
      RestoreTokenFile::PathIn(underHome ? nullptr : base.Path().c_str(), underHome ? base.Path().c_str() : nullptr));
  const std::string folder = base.Path() + (underHome ? "/.local/state/quiverly" : "/quiverly");
  EXPECT_EQ(file.Read(), "");
  ASSERT_TRUE(file.Write("c0ffee-0002"));
  // The modes must be exact under each mask. With 0277, a folder asked for as 0700 would come out
  // as 0500 and a file asked for as 0600 as 0400. With mask 0, any bits asked for beyond the
  // user's own would remain.
  EXPECT_EQ(Mode(folder), 0700U);
  EXPECT_EQ(Mode(folder + "/portal-restore-token"), 0600U);
  EXPECT_EQ(file.Read(), "c0ffee-0002");
}

INSTANTIATE_TEST_SUITE_P(, RestoreTokenMade,
                         ::testing::Values(Made{"Umask022", 022, false}, Made{"Umask000", 0, false},
                                           Made{"Umask277", 0277, false}, Made{"UnderHomeUmask022", 022, true}),
                         [](const ::testing::TestParamInfo<Made>& info) { return std::string(info.param.name); });

// Sets the access and modification times to `seconds` before now. A failed ASSERT here ends only
// this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void Age(const std::string& path, int seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= seconds;
  const std::array<timespec, 2> times{now, now};
  // For a link, the flag ages the link itself and leaves the times of its target alone.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Everything at and under `root`, links not followed: each entry's type,
// mode, owner, times and bytes, which a write through it would change.
std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> seen;
  const auto add = [&seen](const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      seen.push_back(path.string() + " gone");
      return;
    }
    // The modification time goes in down to the nanosecond, so that a write within the same second
    // still shows. The access time is left out, because reading the files for the snapshot may
    // change it.
    std::string line = path.string() + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) +
                       " " + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    if (S_ISREG(status.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      line += " " + std::string(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(status.st_mode)) {
      line += " -> " + std::filesystem::read_symlink(path).string();
    }
    seen.push_back(line);
  };
  // The iterator lists only what is below the root, so the root is added by itself. Its
  // modification time also gives away an entry that was made and removed again.
  add(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) add(entry.path());
  // The iterator promises no order, and two snapshots are compared line by line.
  std::sort(seen.begin(), seen.end());
  return seen;
}

// A token and a day-old leftover of a cut-off write, in `folder`.
void Plant(const std::string& folder) {
  WriteBytes(folder + "/portal-restore-token", "0ld-70k3n\n");
  // Has the form of a temporary file of the token's and is old enough to be cleared away. If it is
  // still there after a refused write, the clearing did not run in that folder either.
  WriteBytes(folder + "/portal-restore-token.Ab12Cd", "0ld-70k3n\n");
  ASSERT_NO_FATAL_FAILURE(Age(folder + "/portal-restore-token.Ab12Cd", 86400));
}

void PlantedFolder(const std::string& folder, mode_t mode) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(Plant(folder));
  // mkdir's mode is cut by the umask, so the wanted mode is set afterwards. By then the files are
  // in place, whatever the mode allows.
  ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

// The AnotherUsers case spells this number out in its expected text, so the two must change
// together.
constexpr uid_t kAnotherUser = 65534;

// What may stand where the token's folder belongs, none of it used.
struct Refusal {
  const char* name;
  // Given the path of the token's folder, where nothing exists yet.
  std::function<void(const std::string& folder)> make;
  const char* why;  // said after the folder's path

  friend void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }
};

class RestoreTokenRefused : public ::testing::TestWithParam<Refusal> {};

// Nothing is read from or written into what stands there, nor through it,
// and the write says why, naming the folder.
TEST_P(RestoreTokenRefused, NothingReadOrWrittenAndTheReasonSaid) {
  const TemporaryDirectory state;
  ASSERT_FALSE(state.Path().empty());
  const std::string folder = state.Path() + "/quiverly";
  // An ASSERT that fails inside the case's function only leaves that function. This carries the
  // failure on and ends the test.
  ASSERT_NO_FATAL_FAILURE(GetParam().make(folder));
  const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), nullptr));
  // Taken once the case is set up and before the first read. It covers the whole state directory,
  // so a link's target beside the folder is watched too.
  const std::vector<std::string> before = Snapshot(state.Path());

  EXPECT_EQ(file.Read(), "");
  const RestoreTokenFile::Stored stored = file.Write("c0ffee-0005");
  EXPECT_FALSE(stored.kept);
  EXPECT_EQ(stored.why, "Quiverly does not keep the desktop's permission: " + folder + " " + GetParam().why);
  // Read once more, because a refused write must not leave a token that later reads would find.
  EXPECT_EQ(file.Read(), "");
  EXPECT_EQ(Snapshot(state.Path()), before);
}

// The three folders with loose modes each let the group or others write, through bit 020 or 002.
// The sticky bit does not make up for that, and the reason shows it in the octal mode, as 1777.
INSTANTIATE_TEST_SUITE_P(
    , RestoreTokenRefused,
    ::testing::Values(Refusal{"ALinkToAFolderOfTheUsersOwn",
                              [](const std::string& folder) {
                                // The target would be accepted if it stood in the right place: the
                                // user's own, mode 0700, with a token in it. So the link itself is
                                // the reason for refusing.
                                ASSERT_NO_FATAL_FAILURE(PlantedFolder(folder + "-elsewhere", 0700));
                                ASSERT_EQ(::symlink((folder + "-elsewhere").c_str(), folder.c_str()), 0);
                              },
                              "is a symbolic link, not a folder of this user's own"},
                      Refusal{"ALinkToNothing",
                              [](const std::string& folder) {
                                // A write that followed this link could create the missing target,
                                // and the second snapshot would then have an entry more.
                                ASSERT_EQ(::symlink((folder + "-nowhere").c_str(), folder.c_str()), 0);
                              },
                              "is a symbolic link, not a folder of this user's own"},
                      Refusal{"AFile", [](const std::string& folder) { WriteBytes(folder, "0ld-70k3n\n"); },
                              "is not a folder"},
                      Refusal{"OpenToAll", [](const std::string& folder) { PlantedFolder(folder, 0777); },
                              "is not a folder of this user's own: other users may write in it (mode 0777)"},
                      Refusal{"WritableByItsGroup", [](const std::string& folder) { PlantedFolder(folder, 0730); },
                              "is not a folder of this user's own: other users may write in it (mode 0730)"},
                      Refusal{"OpenToAllSticky", [](const std::string& folder) { PlantedFolder(folder, 01777); },
                              "is not a folder of this user's own: other users may write in it (mode 1777)"},
                      // Root may write anywhere: only the owner check keeps it out.
                      Refusal{"AnotherUsers",
                              [](const std::string& folder) {
                                // Mode 0700 gives the mode check nothing to object to, which
                                // leaves the owner as the reason.
                                ASSERT_NO_FATAL_FAILURE(PlantedFolder(folder, 0700));
                                ASSERT_EQ(::chown(folder.c_str(), kAnotherUser, kAnotherUser), 0)
                                    << "giving the folder to another user takes root: " << std::strerror(errno);
                              },
                              "is not a folder of this user's own: it belongs to user 65534"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Reading the folder shows others no more than that a token is there: the
// token's own file is the user's alone. Such a folder is used as it is.
TEST(RestoreTokenFile, UsesAFolderOthersMayOnlyRead) {
  // None of these modes has the write bits 020 or 002 that the refused folders have. 0750 and 0755
  // let others list the folder, no more.
  for (const mode_t mode : {0700, 0750, 0755}) {
    // Names the round in failure messages. The number appears in decimal there, so 0750 shows as
    // 488.
    SCOPED_TRACE(mode);
    const TemporaryDirectory state;
    const std::string folder = state.Path() + "/quiverly";
    ASSERT_NO_FATAL_FAILURE(PlantedFolder(folder, mode));
    const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), nullptr));
    EXPECT_EQ(file.Read(), "0ld-70k3n");
    const RestoreTokenFile::Stored stored = file.Write("c0ffee-0006");
    EXPECT_TRUE(stored.kept) << stored.why;
    EXPECT_EQ(stored.why, "");
    EXPECT_EQ(file.Read(), "c0ffee-0006");
    // The write takes a folder that is already there with the mode it has and does not tighten it
    // to 0700.
    EXPECT_EQ(Mode(folder), mode);
  }
}

// What may be in the folder besides the token when it is written, and
// whether it is still there afterwards.
struct Entry {
  const char* name;
  enum Kind { File, Folder, Link } kind;
  // Counted back from the moment the entry is planted.
  int ageSeconds;
  bool kept;
};

// To be removed, an entry must be a regular file, be named after the token with a dot and exactly
// six letters or digits, and be old enough. Most entries that stay miss just one of these: abc is
// too short, a1B2c3d has seven characters, and a1-2_3 has six but not all letters or digits. By
// age, 20 seconds stays and 120 goes, so the limit lies between the two.
constexpr std::array kEntries{
    // Cut off between the write and the rename.
    Entry{"portal-restore-token.a1B2c3", Entry::File, 86400, false},
    Entry{"portal-restore-token.Zz9Yy8", Entry::File, 120, false},
    // Another instance's write under way.
    Entry{"portal-restore-token.Q7w8E9", Entry::File, 0, true},
    Entry{"portal-restore-token.k3J4h5", Entry::File, 20, true},
    // Not a temporary file of the token's.
    Entry{"portal-restore-token.abc", Entry::File, 86400, true},
    Entry{"portal-restore-token.a1B2c3d", Entry::File, 86400, true},
    Entry{"portal-restore-token.a1-2_3", Entry::File, 86400, true},
    Entry{"portal-restore-token-a1B2c3", Entry::File, 86400, true},
    Entry{"portal-restore-tokenXa1B2c3", Entry::File, 86400, true},
    Entry{"other.a1B2c3", Entry::File, 86400, true},
    Entry{"notes.txt", Entry::File, 86400, true},
    Entry{"portal-restore-token.D1r5aa", Entry::Folder, 86400, true},
    Entry{"portal-restore-token.L1nk5a", Entry::Link, 86400, true},
};

TEST(RestoreTokenFile, RemovesOnlyTheLeftoversOfCutOffWrites) {
  const TemporaryDirectory state;
  ASSERT_FALSE(state.Path().empty());
  const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), nullptr));
  // The first write makes the folder that the entries are then planted in.
  ASSERT_TRUE(file.Write("c0ffee-0007"));
  const std::string folder = state.Path() + "/quiverly";
  // An old file of the leftovers' name outside, which a followed link would reach.
  const std::string outside = state.Path() + "/portal-restore-token.0utsd1";
  WriteBytes(outside, "0ld-70k3n\n");
  ASSERT_NO_FATAL_FAILURE(Age(outside, 86400));
  std::vector<std::string> expected{"portal-restore-token"};
  for (const Entry& entry : kEntries) {
    const std::string path = folder + "/" + entry.name;
    switch (entry.kind) {
      case Entry::File:
        WriteBytes(path, "0ld-70k3n\n");
        break;
      case Entry::Folder:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
      case Entry::Link:
        ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        break;
    }
    // Must come after the entry is made, since making it sets its times to now.
    ASSERT_NO_FATAL_FAILURE(Age(path, entry.ageSeconds));
    if (entry.kept) expected.push_back(entry.name);
  }

  // This is the write under test: it stores the new token and clears the old leftovers in the same
  // folder.
  ASSERT_TRUE(file.Write("c0ffee-0008"));
  EXPECT_EQ(file.Read(), "c0ffee-0008");
  std::vector<std::string> found = Names(folder);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // Names gives an empty list for a missing folder too, but the comparison above has already shown
  // that this one is still there.
  EXPECT_EQ(Names(state.Path() + "/quiverly/portal-restore-token.D1r5aa"), std::vector<std::string>{});
  std::ifstream kept(outside);
  // If the file had been removed through the link, the stream would not open and the text would be
  // empty, so this checks both that it exists and that it is unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "0ld-70k3n\n");
}

// Two instances granted at once, and a third starting meanwhile: every read
// finds a whole token, one of the two, never none, and the last write wins
// with no temporary file left behind.
TEST(RestoreTokenFile, ReadersNeverFindItMissingOrHalfWritten) {
  const TemporaryDirectory state;
  const RestoreTokenFile file(RestoreTokenFile::PathIn(state.Path().c_str(), nullptr));
  // Long runs of a single letter, so that a token cut short or mixed from both writes equals
  // neither text.
  const std::string first(300, 'a');
  const std::string second(300, 'b');
  // Written before the threads start, so that a read finding no token is always a failure.
  ASSERT_TRUE(file.Write(first));
  // Counts the writers still at work. It starts at 2 before either thread exists, so the reading
  // loop cannot take a late start for the end.
  std::atomic<int> writing{2};
  std::atomic<int> failedWrites{0};
  const auto writer = [&](const std::string& token) {
    for (int round = 0; round < 200; ++round) {
      // Failures are counted here and checked once, after both threads have ended.
      if (!file.Write(token)) ++failedWrites;
    }
    --writing;
  };
  std::thread one(writer, first);
  std::thread other(writer, second);
  int reads = 0;
  int strays = 0;
  // Reads for as long as anyone writes, and at least 100 times even if both writers finish early.
  while (writing > 0 || reads < 100) {
    const std::string read = file.Read();
    if (read != first && read != second) ++strays;
    ++reads;
  }
  // Both threads must be joined before the test can return, as destroying a thread that is still
  // joinable ends the program. That is why no ASSERT stands between starting them and here.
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
  // A good token goes in first, so that the check after the loop can show that the refused ones
  // left it alone.
  ASSERT_TRUE(file.Write("c0ffee-0003"));
  // In turn: empty, with a space, with a line break, too long, and with bytes outside ASCII. A
  // newline inside could not be told from the one that ends the token in the file. The test with
  // two writers stores 300 characters, so the length limit lies somewhere from there up to 600.
  for (const std::string& token : {std::string(), std::string("two words"), std::string("line\nbreak"),
                                   std::string(600, 'a'), std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(file.Write(token)) << token;
  }
  EXPECT_EQ(file.Read(), "c0ffee-0003");
  EXPECT_EQ(file.Write("two words").why,
            "Quiverly does not keep the desktop's permission: the token the desktop gave is not one to keep");
  // Without a path there is nowhere to write. The write fails with a reason of its own, and
  // reading simply finds no token.
  const RestoreTokenFile::Stored nowhere = RestoreTokenFile(std::nullopt).Write("c0ffee-0004");
  EXPECT_FALSE(nowhere);
  EXPECT_EQ(nowhere.why,
            "Quiverly does not keep the desktop's permission: neither XDG_STATE_HOME nor HOME is an absolute path to "
            "keep it under");
  EXPECT_EQ(RestoreTokenFile(std::nullopt).Read(), "");
}

}  // namespace
