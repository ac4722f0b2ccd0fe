// Where the single instance keeps its lock and socket, and whom a later start
// hands its arguments to. Rows that need another user run only as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "build_settings.hpp"
#include "shell/window/single_instance.hpp"
#include "support/forked_call.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell::window {
namespace {

namespace fs = std::filesystem;

// A uid other than the test's own. Only root can chown to it or setuid to it, so the cases that
// use it are marked as needing root.
constexpr uid_t kStranger = qw::testing::kOtherUser;

// chmod after creation sets the exact mode whatever the umask allows, and a group of -1 leaves the
// group unchanged. An ASSERT failure here leaves only this helper, not the calling test.
void make_folder(const fs::path& path, mode_t mode, uid_t owner = ::getuid()) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  ASSERT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

struct Places {
  fs::path runtime;  // what XDG_RUNTIME_DIR names
  fs::path temp;     // the temp folder
  fs::path own;      // the launcher's own folder under it
};

// Variable is what choose_folder gets for the runtime variable: nothing, an empty string, or the
// runtime path. Chosen is the expected answer: the runtime folder, the own folder, or no folder.
enum class Variable { Unset, Empty, Runtime };
enum class Chosen { Runtime, Own, None };

struct FolderCase {
  const char* name;
  Variable variable;
  std::function<void(const Places&)> prepare;
  Chosen chosen;
  bool needs_root = false;
};

// The table shows the rule. The runtime folder is taken only as a real directory of the user that
// neither group nor others may write, so 0755 passes but 0770 and 0702 do not. Anything else falls
// back to the own folder under temp. An existing own folder must already be a private 0700
// directory of the user: a 0755 one, a link, a file or a foreign owner gives no folder at all,
// rather than being repaired.
TEST(SingleInstanceFolder, UsesOnlyAFolderThatNoOtherUserMayWrite) {
  const FolderCase cases[] = {
      {"runtime folder of the user, 0700", Variable::Runtime, [](const Places& p) { make_folder(p.runtime, 0700); },
       Chosen::Runtime},
      {"runtime folder 0755", Variable::Runtime, [](const Places& p) { make_folder(p.runtime, 0755); },
       Chosen::Runtime},
      {"runtime folder the group may write", Variable::Runtime, [](const Places& p) { make_folder(p.runtime, 0770); },
       Chosen::Own},
      {"runtime folder anyone may write", Variable::Runtime, [](const Places& p) { make_folder(p.runtime, 0702); },
       Chosen::Own},
      {"runtime folder is a link to a private folder", Variable::Runtime,
       [](const Places& p) {
         // The link's target is private and the user's own, so a refusal can only come from the
         // runtime path being a link.
         make_folder(p.temp / "target", 0700);
         fs::create_symlink(p.temp / "target", p.runtime);
       },
       Chosen::Own},
      {"runtime folder of another user", Variable::Runtime,
       [](const Places& p) { make_folder(p.runtime, 0700, kStranger); }, Chosen::Own, true},
      {"runtime folder missing", Variable::Runtime, [](const Places&) {}, Chosen::Own},
      {"runtime variable unset", Variable::Unset, [](const Places&) {}, Chosen::Own},
      {"runtime variable empty", Variable::Empty, [](const Places&) {}, Chosen::Own},
      {"own folder already there, 0700", Variable::Unset, [](const Places& p) { make_folder(p.own, 0700); },
       Chosen::Own},
      {"own folder 0755", Variable::Unset, [](const Places& p) { make_folder(p.own, 0755); }, Chosen::None},
      {"own folder anyone may write", Variable::Unset, [](const Places& p) { make_folder(p.own, 0777); }, Chosen::None},
      {"own folder is a link to a private folder", Variable::Unset,
       [](const Places& p) {
         make_folder(p.temp / "target", 0700);
         fs::create_symlink(p.temp / "target", p.own);
       },
       Chosen::None},
      {"own folder name taken by a file", Variable::Unset, [](const Places& p) { qw::testing::write_file(p.own, "x"); },
       Chosen::None},
      {"own folder of another user", Variable::Unset, [](const Places& p) { make_folder(p.own, 0700, kStranger); },
       Chosen::None, true},
      {"temp folder missing", Variable::Unset, [](const Places& p) { fs::remove_all(p.temp); }, Chosen::None},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::getuid() != 0) continue;
    qw::testing::TempFolder root;
    // The own path is built as the prefixed name plus the numeric uid, which is where
    // choose_folder is expected to create or accept it.
    const Places places{root / "runtime", root / "tmp", root / "tmp" / ("quenwick-" + std::to_string(::getuid()))};
    fs::create_directories(places.temp);
    c.prepare(places);
    std::optional<std::string> variable;
    if (c.variable == Variable::Empty) variable = "";
    if (c.variable == Variable::Runtime) variable = places.runtime.string();

    // For the Own case the result is also checked with lstat, which does not follow links, so a
    // link at that path fails the directory check.
    std::optional<fs::path> chosen = SingleInstance::choose_folder(variable, places.temp);
    switch (c.chosen) {
      case Chosen::Runtime: EXPECT_EQ(chosen, std::optional<fs::path>(places.runtime)); break;
      case Chosen::Own: {
        EXPECT_EQ(chosen, std::optional<fs::path>(places.own));
        struct stat info {};
        ASSERT_EQ(::lstat(places.own.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask 07777 keeps the setuid, setgid and sticky bits too, so any of them, not just
        // wrong rwx bits, fails the check.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        break;
      }
      case Chosen::None: EXPECT_EQ(chosen, std::nullopt); break;
    }
  }
}

// The own folder is made 0700 whatever the umask lets through.
TEST(SingleInstanceFolder, OwnFolderIsMadePrivateUnderAnyUmask) {
  qw::testing::TempFolder temp;
  // With umask 0, a folder created with a wide mode would keep it, so a 0700 result shows the mode
  // does not come from the umask. The umask is restored before any ASSERT can end the test early.
  mode_t previous = ::umask(0);
  std::optional<fs::path> chosen = SingleInstance::choose_folder(std::nullopt, temp.path());
  ::umask(previous);
  ASSERT_TRUE(chosen.has_value());
  struct stat info {};
  ASSERT_EQ(::lstat(chosen->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A listener in another process, bound in the folder and then listening as
// `uid`; it answers like a first instance and reports how many bytes it got.
class ForeignListener {
 public:
  // The parent blocks on the ready pipe until the child writes 'r' after listen succeeds. If the
  // child exits with 2 first, its write end closes, the read returns 0, and ready_ stays false.
  ForeignListener(const fs::path& socket_path, uid_t uid) {
    int ready[2], report[2];
    // If a pipe fails, no child is forked, and the test stops at its ASSERT on ready().
    if (::pipe(ready) != 0 || ::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(report[0]);
      serve(socket_path, uid, ready[1], report[1]);
    }
    ::close(ready[1]);
    ::close(report[1]);
    char byte = 0;
    ready_ = ::read(ready[0], &byte, 1) == 1 && byte == 'r';
    ::close(ready[0]);
    report_ = report[0];
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  bool ready() const { return ready_; }
  // Bytes the listener received on its one connection.
  long received() {
    long count = -1;
    if (::read(report_, &count, sizeof count) != sizeof count) return -1;
    return count;
  }

 private:
  // bind runs before setuid, so the socket file belongs to the test's user while listen, and so
  // the peer credentials, carry uid. A check on the file's owner alone would not tell them apart.
  [[noreturn]] static void serve(const fs::path& socket_path, uid_t uid, int ready, int report) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most the size minus 1 leaves the zeroed last byte as the terminator.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // The peer's credentials are those of the listen call.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (uid != ::getuid() && ::setuid(uid) != 0) || ::listen(fd, 4) != 0) {
      ::_exit(2);
    }
    (void)!::write(ready, "r", 1);
    int peer = ::accept(fd, nullptr, nullptr);
    long count = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) {
      count += n;
      // The first chunk that holds a line feed ends the message. Bytes after the line feed in that
      // chunk still count.
      if (std::memchr(buffer, '\n', static_cast<std::size_t>(n))) break;
    }
    (void)::send(peer, "\n", 1, MSG_NOSIGNAL);
    (void)!::write(report, &count, sizeof count);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  bool ready_ = false;
  int report_ = -1;
};

TEST(SingleInstanceHandOver, ArgumentsGoOnlyToAListenerOfTheSameUser) {
  struct Case {
    const char* name;
    uid_t listener;
    SingleInstance::Role role;
    bool sent;
  };
  // A socket whose listener has another uid must be treated as no first instance: the role is
  // Alone and nothing may be sent to it.
  const Case cases[] = {
      {"listener of this user", ::getuid(), SingleInstance::Role::HandedOver, true},
      {"listener of another user counts as absent", kStranger, SingleInstance::Role::Alone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.listener != ::getuid() && ::getuid() != 0) continue;
    qw::testing::TempFolder folder;
    // Whoever runs holds the lock, so the start must ask the socket.
    int lock = ::open((folder / "qw-test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // Holding the lock here means claim finds it taken and must turn to the socket instead of
    // becoming First.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    ForeignListener listener(folder / "qw-test.socket", c.listener);
    ASSERT_TRUE(listener.ready());

    SingleInstance::Role role = SingleInstance::Role::First;
    auto claimed = SingleInstance::claim(folder.path(), "qw-test", {{"launcher", "secret"}, "/work"}, role, 5000);
    ASSERT_TRUE(claimed.ok()) << claimed.error();
    EXPECT_EQ(role, c.role);
    // In both cases this start gets no instance object: neither a hand-over nor the Alone role
    // gives it a listener of its own.
    EXPECT_EQ(*claimed, nullptr);
    // received() blocks until the listener reports, so it must come after claim is done with the
    // connection.
    long received = listener.received();
    if (c.sent) {
      EXPECT_GT(received, 0);
    } else {
      EXPECT_EQ(received, 0);
    }
    ::close(lock);
  }
}

// Each application id has a lock and socket of its own, so two builds with
// different ids never hand over to each other.
TEST(SingleInstanceHandOver, ADifferentNameInTheSameFolderIsAFirstInstanceOfItsOwn) {
  qw::testing::TempFolder folder;
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto installed = SingleInstance::claim(folder.path(), "com.quenwick.launcher", {}, role);
  ASSERT_TRUE(installed.ok());
  ASSERT_EQ(role, SingleInstance::Role::First);
  role = SingleInstance::Role::HandedOver;
  // A second id in the same folder finds its own lock free and becomes First, so the lock and
  // socket are tied to the id, not the folder.
  auto demo = SingleInstance::claim(folder.path(), "com.quenwickdemo.launcher", {}, role, 300);
  ASSERT_TRUE(demo.ok()) << demo.error();
  EXPECT_EQ(role, SingleInstance::Role::First);
}

// The demo build must not meet an installed launcher, whose id is the default.
TEST(ApplicationId, TheDemoBuildHasAnIdOfItsOwnInTheLauncherForm) {
  // If the presets file fails to parse, parse with exceptions off gives a discarded value, which
  // is not an object, so the ASSERT ends the test. The demo preset's id falls back to the default
  // when it sets none, and then fails the last check.
  std::ifstream file(QW_PRESETS_FILE);
  nlohmann::json presets = nlohmann::json::parse(file, nullptr, false);
  ASSERT_TRUE(presets.is_object());
  std::optional<std::string> demo_id;
  for (const auto& preset : presets["configurePresets"]) {
    if (preset.value("name", "") != "demo") continue;
    demo_id = preset["cacheVariables"].value("QW_APPLICATION_ID", std::string(kApplicationId));
  }
  ASSERT_TRUE(demo_id.has_value());
  // "com.example.launcher" matches; "Com.example.launcher" and "com.example.app" do not.
  const std::regex form("[a-z][a-z0-9]*\\.[a-z][a-z0-9]*\\.launcher");
  EXPECT_TRUE(std::regex_match(*demo_id, form)) << *demo_id;
  EXPECT_TRUE(std::regex_match(std::string(kApplicationId), form)) << kApplicationId;
  EXPECT_NE(*demo_id, kApplicationId);
}

}  // namespace
}  // namespace qw::shell::window
