/*
 * Runs a headless sway of its own for each HeadlessSway, starts clients in it, and drives windows
 * and pointer over sway's IPC socket. The constructor makes a private runtime directory, launches
 * sway, finds its two sockets there and waits for it to answer; Start passes those sockets to
 * clients in their environment. Command and Window build on Request, which opens a new connection
 * per message, and the pointer and waiting calls build on those two. The test user and the stage
 * of copied files are set up once per process and shared. LineReader stands apart and reads lines
 * from a pipe against a deadline.
 */
#include "HeadlessSway.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One limit for both waits of the constructor: for the sockets to appear and for the first command
// to succeed.
constexpr milliseconds kStartTimeout{20000};

// Who runs the compositor and its clients.
struct TestUser {
  std::vector<std::string> prefix;  // what runs a command as that user
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  fs::path runtimeBase;  // where each compositor's runtime directory goes
};

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Worked out at the first call and then kept. Without root the current user runs everything and
// the prefix stays empty. As root, a script names the runtime base, and the prefix switches
// commands to quiverly-test.
const TestUser& User() {
  static const TestUser user = [] {
    TestUser u;
    if (geteuid() != 0) {
      u.uid = getuid();
      u.gid = getgid();
      const char* home = std::getenv("HOME");
      u.home = home != nullptr ? home : "/tmp";
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      // A variable set to nothing counts as unset; an empty base would put the runtime directories
      // under the current directory.
      u.runtimeBase = runtime != nullptr && *runtime != '\0' ? runtime : fs::temp_directory_path();
      return u;
    }
    FILE* script = popen(QUIVERLY_ENSURE_TEST_USER, "r");
    if (script == nullptr) throw std::runtime_error("cannot run ensure-test-user");
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, script) != nullptr;
    // pclose comes first in the condition, so the script is reaped even when it printed nothing.
    if (pclose(script) != 0 || !read) throw std::runtime_error("ensure-test-user failed");
    // fgets keeps the newline, which would otherwise become part of the path.
    u.runtimeBase = Trimmed(line);
    const passwd* entry = getpwnam("quiverly-test");
    if (entry == nullptr) throw std::runtime_error("no user quiverly-test");
    u.uid = entry->pw_uid;
    u.gid = entry->pw_gid;
    u.home = entry->pw_dir;
    // setpriv execs in place, so the process keeps the pid we kill; it also
    // sets the parent-death signal again after the change of user clears it.
    u.prefix = {"/usr/bin/setpriv",
                "--reuid=" + std::to_string(u.uid),
                "--regid=" + std::to_string(u.gid),
                "--init-groups",
                "--pdeathsig=KILL",
                "--"};
    return u;
  }();
  return user;
}

// Copies of the programs, readable by the test user wherever the build is.
class Stage {
 public:
  Stage() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/quiverly-stage-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // mkdtemp leaves the directory open to its owner alone, and the test user may be someone else.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  ~Stage() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path Put(const fs::path& file) {
    const fs::path copy = dir_ / file.filename();
    // Copies go by file name alone: a second file of the same name from elsewhere gets the first
    // one's copy, so staged names must differ.
    if (!fs::exists(copy)) fs::copy_file(file, copy);
    return copy;
  }
  // Writes over a file of the same name, as happens with sway.conf when a second compositor
  // starts.
  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path file = dir_ / name;
    std::ofstream(file) << text;
    // Set outright, so that the umask cannot keep the test user from reading the file.
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    return file;
  }

 private:
  fs::path dir_;
};

Stage& TheStage() {
  static Stage stage;
  return stage;
}

// The one output at the size the tests assume; no borders, so a window's
// rectangle is its surface; no X server.
constexpr const char* kConfig =
    "output HEADLESS-1 resolution 1280x1024 position 0 0\n"
    "xwayland disable\n"
    "default_border none\n"
    "default_floating_border none\n";

// A directory that cannot be opened gives an empty iteration and so the same answer as no match.
std::optional<fs::path> FindEntry(const fs::path& dir, const std::function<bool(const std::string&)>& wanted) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (wanted(entry.path().filename().string())) return entry.path();
  }
  return std::nullopt;
}

// Searches sway's tree depth first and returns the first node with this app_id. The two out
// pointers may be null and are written only when a window is found.
std::optional<Rect> FindWindow(const QJsonObject& node, const QString& appId, bool floating, bool* isFloating,
                               bool* focused) {
  if (node.value(QStringLiteral("app_id")).toString() == appId) {
    const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
    if (isFloating != nullptr) *isFloating = floating;
    if (focused != nullptr) *focused = node.value(QStringLiteral("focused")).toBool();
    return Rect{rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()};
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    // Handed down to the children, so whatever lies below a floating container counts as floating
    // too.
    const bool inFloating = floating || std::strcmp(children, "floating_nodes") == 0;
    for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) {
      if (auto found = FindWindow(child.toObject(), appId, inFloating, isFloating, focused)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

LineReader::LineReader() {
  int fds[2];
  // Both ends close at exec; a child keeps one only if ChildProcess is told to pass it on.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  readFd_ = fds[0];
  writeFd_ = fds[1];
}

LineReader::~LineReader() {
  close(readFd_);
  CloseWriteEnd();
}

// While this process holds the write end, Next cannot notice that the writer is gone and waits out
// its timeout. The -1 lets the destructor call this again without closing a reused descriptor.
void LineReader::CloseWriteEnd() {
  if (writeFd_ >= 0) close(writeFd_);
  writeFd_ = -1;
}

std::optional<std::string> LineReader::Next(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer comes before the clock and the pipe: one read may bring several lines, and those
    // are handed out even when no time is left.
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd waitFor{readFd_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the deadline decides.
    if (poll(&waitFor, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(readFd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;  // the writer is gone
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string HeadlessSway::Staged(const std::string& program) { return TheStage().Put(program).string(); }

HeadlessSway::HeadlessSway() {
  const TestUser& user = User();
  std::string pattern = (user.runtimeBase / "sway-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + user.runtimeBase.string());
  runtimeDir_ = pattern;
  // When root runs the tests the directory belongs to root, and sway, running as the test user,
  // could not create its sockets there.
  if (chown(runtimeDir_.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("chown failed");
  chmod(runtimeDir_.c_str(), 0700);

  std::vector<std::string> argv = user.prefix;
  argv.insert(argv.end(), {"/usr/bin/sway", "-c", TheStage().Write("sway.conf", kConfig).string()});
  // The headless backend, no input devices and the pixman renderer let sway run without screen or
  // GPU. The variables taken away would point it at the desktop the tests are started from.
  sway_ = std::make_unique<ChildProcess>(
      argv,
      std::vector<std::string>{"HOME=" + user.home, "XDG_RUNTIME_DIR=" + runtimeDir_.string(), "WLR_BACKENDS=headless",
                               "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
      std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "I3SOCK", "DBUS_SESSION_BUS_ADDRESS",
                               "XDG_SESSION_TYPE"});

  const auto deadline = Clock::now() + kStartTimeout;
  std::optional<fs::path> display;
  std::optional<fs::path> ipc;
  while ((!display || !ipc) && Clock::now() < deadline) {
    // Doubles as the pause between two looks at the directory.
    if (sway_->Wait(milliseconds(50)).exited) throw std::runtime_error("sway ended at start");
    // The lock file beside the socket shares its prefix and must not be taken for it.
    display = FindEntry(
        runtimeDir_, [](const std::string& name) { return name.starts_with("wayland-") && !name.ends_with(".lock"); });
    ipc = FindEntry(runtimeDir_, [](const std::string& name) { return name.starts_with("sway-ipc."); });
  }
  if (!display || !ipc) throw std::runtime_error("sway did not open its sockets");
  waylandDisplay_ = display->filename().string();
  ipcSocket_ = *ipc;
  // The IPC socket can be there a moment before sway listens on it.
  while (!Command("nop") && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(50));
}

HeadlessSway::~HeadlessSway() {
  // Sway has to be gone before its directory is, or it could still be using files there.
  sway_->Kill();
  std::error_code ignored;
  fs::remove_all(runtimeDir_, ignored);
}

std::unique_ptr<ChildProcess> HeadlessSway::Start(const std::vector<std::string>& argv, bool captureStderr,
                                                  int passFd) const {
  const TestUser& user = User();
  std::vector<std::string> command = user.prefix;
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<std::string> set{"HOME=" + user.home, "XDG_RUNTIME_DIR=" + runtimeDir_.string(),
                               "WAYLAND_DISPLAY=" + waylandDisplay_, "SWAYSOCK=" + ipcSocket_.string(),
                               "XDG_SESSION_TYPE=wayland"};
  // A sanitized build reads its leak suppressions as the test user too.
  if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
    std::string options = lsan;
    const std::string key = "suppressions=";
    // With "suppressions=/a/b.supp:x=1" the path runs from after the "=" to the ":", and only that
    // part is replaced by the staged copy; without a ":" it runs to the end.
    if (const auto at = options.find(key); at != std::string::npos) {
      const auto start = at + key.size();
      const auto end = options.find(':', start);
      const std::string file = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
      options.replace(start, file.size(), Staged(file));
    }
    set.push_back("LSAN_OPTIONS=" + options);
  }
  // With these removed, a client finds no X display, other bus or forced Qt platform and goes by
  // the Wayland display set above.
  return std::make_unique<ChildProcess>(
      command, set, std::vector<std::string>{"DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "I3SOCK"},
      captureStderr, passFd);
}

// Sway's IPC: "i3-ipc", payload length, message type, payload; the reply
// has the same form.
std::string HeadlessSway::Request(std::uint32_t type, const std::string& payload) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so stopping one short of the array keeps a terminating null.
  std::strncpy(address.sun_path, ipcSocket_.c_str(), sizeof address.sun_path - 1);
  // Ten seconds without data end a read, so a silent sway cannot hang the test.
  const timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string message = "i3-ipc";
    // The protocol uses the machine's own byte order, so the numbers go out as they lie in memory.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    if (write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size())) {
      std::string received;
      char chunk[65536];
      // The header is 6 bytes of "i3-ipc" and two numbers of 4 bytes. Once it is in, the length at
      // offset 6 raises the goal: a payload of 20 bytes makes it 34.
      std::size_t wanted = 14;
      while (received.size() < wanted) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
        if (received.size() >= 14) {
          std::uint32_t length = 0;
          std::memcpy(&length, received.data() + 6, sizeof length);
          wanted = 14 + length;
        }
      }
      // A reply cut short is dropped whole, so callers do not parse half a document.
      if (received.size() >= wanted) reply = received.substr(14, wanted - 14);
    }
  }
  close(fd);
  return reply;
}

// Type 0 runs commands. Sway answers with one result per command in a list separated by
// semicolons, and all must have succeeded; a failed request gives no results and counts as
// failure.
bool HeadlessSway::Command(const std::string& command) {
  const QJsonArray results = QJsonDocument::fromJson(QByteArray::fromStdString(Request(0, command))).array();
  if (results.isEmpty()) return false;
  for (const QJsonValue result : results) {
    if (!result.toObject().value(QStringLiteral("success")).toBool()) return false;
  }
  return true;
}

// Type 4 asks for the layout tree. A failed request parses to an empty object, which looks like a
// window that is not there.
std::optional<Rect> HeadlessSway::Window(const std::string& appId, bool* floating, bool* focused) {
  const QJsonObject tree = QJsonDocument::fromJson(QByteArray::fromStdString(Request(4, {}))).object();
  return FindWindow(tree, QString::fromStdString(appId), false, floating, focused);
}

std::optional<Rect> HeadlessSway::WaitForWindow(const std::string& appId, milliseconds timeout, bool* floating) {
  // Sway maps a floating window and then centres it: the place counts once
  // it holds still.
  const auto deadline = Clock::now() + timeout;
  std::optional<Rect> last;
  for (;;) {
    const auto found = Window(appId, floating);
    // Two looks in a row, 200 ms apart, must show the same rectangle, so even a window already at
    // rest costs one pause.
    const bool still = found && last && found->width > 0 && found->x == last->x && found->y == last->y &&
                       found->width == last->width && found->height == last->height;
    // At the deadline the latest look is returned as it is: empty, or a window that may still be
    // moving.
    if (still || Clock::now() >= deadline) return found;
    last = found;
    std::this_thread::sleep_for(milliseconds(200));
  }
}

namespace {

std::string CursorTo(int x, int y) { return "seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y); }

}  // namespace

void HeadlessSway::PointerTo(int x, int y) { Command(CursorTo(x, y)); }

// Moving, pressing, releasing and moving away travel as one request, so no other call of this
// class can come between press and release.
void HeadlessSway::ClickAt(int x, int y, int thenX, int thenY, int button) {
  const std::string name = "button" + std::to_string(button);
  Command(CursorTo(x, y) + "; seat seat0 cursor press " + name + "; seat seat0 cursor release " + name + "; " +
          CursorTo(thenX, thenY));
}
