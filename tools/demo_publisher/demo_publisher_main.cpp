// qw_demo_publisher: a local game publisher to run the launcher against.
//
//   qw_demo_publisher --folder DIR [--port N] [--address-file FILE]
//                     [--rate RATE] [--changing-data SIZE]
//                     [--launcher-update FILE [--launcher-update-version V]
//                      [--launcher-update-required]]
//
// Builds release 0.1.0 (full package) into DIR, serves it signed with the test
// key on 127.0.0.1 (port 47651 unless given; 0 takes any free port) and prints
// the manifest address; --address-file also writes it to FILE once it is
// served. The line "next" on standard input, or SIGUSR1, publishes the next
// release, taking the roads patch, per-file and full package in turn; "next
// full", "next patch" and "next per-file" choose one. --rate (such as 2MiB/s,
// 500KB/s or 100000; "off" by default) sends the client's files through one
// line no faster than that, and --changing-data SIZE (such as 8MiB) adds level
// files of that size in all that every release changes, so each road takes a
// while and its progress can be watched.
// With --launcher-update every release offers FILE as the launcher's update.
// Runs until SIGTERM, SIGINT or SIGHUP; the end of standard input, or input
// that cannot be read (a background job reading its terminal), only stops the
// reading.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/demo_release.hpp"

namespace {

using qw::testing::DemoPublisher;
using qw::testing::ReleaseRoad;

struct Arguments {
  std::string folder;
  int port = qw::testing::kDemoPublisherPort;
  std::string address_file;
  std::size_t bytes_per_second = 0;
  std::size_t changing_data_bytes = 0;
  std::optional<qw::testing::LauncherUpdateOffer> launcher_update;
};

constexpr std::string_view kUsage =
    "usage: qw_demo_publisher --folder DIR [--port N] [--address-file FILE] [--rate RATE] [--changing-data SIZE]\n"
    "                         [--launcher-update FILE [--launcher-update-version V] [--launcher-update-required]]\n"
    "  RATE: bytes a second, such as 2MiB/s, 500KB/s or 100000, or off; SIZE: bytes, such as 8MiB\n";

// "8MiB", "500KB", "100000": a count of bytes with an optional unit (B, KB, MB,
// KiB, MiB); nullopt for anything else.
std::optional<std::size_t> byte_count(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 6> kUnits{
      {{"MiB", 1024 * 1024}, {"KiB", 1024}, {"MB", 1000 * 1000}, {"KB", 1000}, {"kB", 1000}, {"B", 1}}};
  std::size_t unit = 1;
  for (const auto& [suffix, size] : kUnits) {
    if (text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      unit = size;
      break;
    }
  }
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoull(std::string(text)) * unit;
}

// A byte count a second ("2MiB/s", "/s" optional); "off" and 0 send at full speed.
std::optional<std::size_t> byte_rate(std::string_view text) {
  if (text == "off") return 0;
  if (text.ends_with("/s")) text.remove_suffix(2);
  return byte_count(text);
}

void say(const std::string& line) {
  std::fputs(("demo publisher: " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::optional<Arguments> read_arguments(int argc, char** argv) {
  Arguments arguments;
  std::string update_version = "1.0.1";
  bool required = false;
  std::string update_file;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    std::optional<std::string> given;
    if (args[i] == "--launcher-update-required") {
      required = true;
      continue;
    }
    std::string_view option = args[i];
    if (!(given = value())) return std::nullopt;
    if (option == "--folder") {
      arguments.folder = *given;
    } else if (option == "--port") {
      try {
        arguments.port = std::stoi(*given);
      } catch (...) {
        return std::nullopt;
      }
      if (arguments.port < 0 || arguments.port > 65535) return std::nullopt;
    } else if (option == "--address-file") {
      arguments.address_file = *given;
    } else if (option == "--rate") {
      auto rate = byte_rate(*given);
      if (!rate) return std::nullopt;
      arguments.bytes_per_second = *rate;
    } else if (option == "--changing-data") {
      auto size = byte_count(*given);
      if (!size) return std::nullopt;
      arguments.changing_data_bytes = *size;
    } else if (option == "--launcher-update") {
      update_file = *given;
    } else if (option == "--launcher-update-version") {
      update_version = *given;
    } else {
      return std::nullopt;
    }
  }
  if (arguments.folder.empty()) return std::nullopt;
  if (!update_file.empty()) arguments.launcher_update = {update_version, update_file, required, ""};
  return arguments;
}

std::string describe(const qw::testing::DemoRelease& release, const DemoPublisher& publisher) {
  std::string road(qw::testing::road_name(release.road));
  if (release.road == ReleaseRoad::Patch) {
    road += " from " + publisher.releases()[publisher.releases().size() - 2].version;
  }
  std::string text =
      fmt::format("published {} by {}; changed: {}", release.version, road, fmt::join(release.changed_files, ", "));
  if (release.manifest.contains("launcherUpdate")) {
    const auto& update = release.manifest["launcherUpdate"];
    text += fmt::format("; launcher update {}{}", update["version"].get<std::string>(),
                        update["required"].get<bool>() ? " (required)" : "");
  }
  return text;
}

class Publishing {
 public:
  Publishing(DemoPublisher& publisher, std::optional<qw::testing::LauncherUpdateOffer> update)
      : publisher_(publisher), update_(std::move(update)) {}

  void next(std::optional<ReleaseRoad> road) {
    // Patch, per-file, full package, patch, ... after the first full release.
    static constexpr std::array kTurns{ReleaseRoad::Patch, ReleaseRoad::PerFile, ReleaseRoad::FullPackage};
    ReleaseRoad chosen = road.value_or(kTurns[(publisher_.releases().size() - 1) % kTurns.size()]);
    auto release = publisher_.publish_next({chosen, update_});
    say(release ? describe(*release, publisher_) : "cannot publish: " + release.error());
  }

  // One line of standard input.
  void command(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) return;
    if (line == "next") return next(std::nullopt);
    if (line == "next full") return next(ReleaseRoad::FullPackage);
    if (line == "next patch") return next(ReleaseRoad::Patch);
    if (line == "next per-file") return next(ReleaseRoad::PerFile);
    say("commands: next, next full, next patch, next per-file");
  }

 private:
  DemoPublisher& publisher_;
  std::optional<qw::testing::LauncherUpdateOffer> update_;
};

// Whole or not at all: a reader never sees half an address.
bool write_address_file(const std::string& path, const std::string& address) {
  const std::string partial = path + ".part";
  std::FILE* file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) return false;
  bool written = std::fputs((address + "\n").c_str(), file) >= 0;
  written = std::fclose(file) == 0 && written;
  return written && std::rename(partial.c_str(), path.c_str()) == 0;
}

// Serves until an ending signal; false when the signals cannot be watched.
bool serve(Publishing& publishing, int signals) {
  bool reading = true;
  std::string pending;
  while (true) {
    std::array<pollfd, 2> watched{{{signals, POLLIN, 0}, {reading ? STDIN_FILENO : -1, POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof(info)) != sizeof(info)) return false;
      if (info.ssi_signo != SIGUSR1) return true;
      publishing.next(std::nullopt);
    }
    if (watched[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      char buffer[512];
      ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // A terminal this process may not read (it runs in the background) gives EIO.
        if (got < 0)
          say(fmt::format("standard input cannot be read; to publish the next release: kill -USR1 {}", ::getpid()));
        reading = false;
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        publishing.command(std::string_view(pending).substr(0, end));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = read_arguments(argc, argv);
  if (!arguments) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  // A background job that reads its terminal (or writes it, with stty tostop)
  // would be stopped for good; with these ignored, a read fails instead and the
  // publisher goes on serving.
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
  // Blocked before the server starts its threads, so only the descriptor hears them.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("qw_demo_publisher: signalfd");
    return 1;
  }

  auto publisher = DemoPublisher::start({.folder = arguments->folder,
                                         .port = arguments->port,
                                         .first_release = {ReleaseRoad::FullPackage, arguments->launcher_update},
                                         .changing_data_bytes = arguments->changing_data_bytes,
                                         .bytes_per_second = arguments->bytes_per_second});
  if (!publisher) {
    std::fprintf(stderr, "qw_demo_publisher: %s\n", publisher.error().c_str());
    return 1;
  }
  // Written before the lines below, so whoever waits for either finds the file.
  if (!arguments->address_file.empty() && !write_address_file(arguments->address_file, (*publisher)->manifest_url())) {
    std::fprintf(stderr, "qw_demo_publisher: cannot write %s\n", arguments->address_file.c_str());
    return 1;
  }
  say(fmt::format("manifest at {} (folder {})", (*publisher)->manifest_url(), arguments->folder));
  say(describe((*publisher)->current(), **publisher));
  say(fmt::format("to publish the next release: type \"next\" here, or kill -USR1 {}", ::getpid()));
  Publishing publishing(**publisher, arguments->launcher_update);
  bool watched = serve(publishing, signals);
  say("stopped");
  return watched ? 0 : 1;
}
