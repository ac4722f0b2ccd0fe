// A stand-in for a launcher build in hand-over tests and for the game client
// of the demo releases. It appends one line per event to the file named by
// QW_STAND_IN_RECORD:
//   "<unix ms> start args=<count>" when it starts,
//   "<unix ms> pid <id>", then "<unix ms> arg <text>" for each argument in
//   order (a line feed in an argument written as \n),
//   "<unix ms> end" just before it ends.
// With the arguments "linger <ms>" it stays alive that long first, playing a
// launcher that has not ended yet. With the argument "--stay-until-ended"
// anywhere it plays a running game: it prints its arguments and stays until
// SIGTERM, SIGINT or SIGHUP ends it (a SIGKILL leaves no "end" line).
// With the argument "--list-descriptors" anywhere it first records
// "<unix ms> fd <n>" for each descriptor it was started with.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

long long unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void record(const std::string& line) {
  const char* path = std::getenv("QW_STAND_IN_RECORD");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%lld %s\n", unix_ms(), line.c_str());
    std::fclose(file);
  }
}

std::string one_line(std::string_view text) {
  std::string line;
  for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  return line;
}

void wait_until_ended() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  int received = 0;
  sigwait(&ending, &received);
}

// Every open descriptor but the one the listing itself reads.
std::vector<int> open_descriptors() {
  std::vector<int> descriptors;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return descriptors;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    int descriptor = std::atoi(entry->d_name);
    if (descriptor != ::dirfd(folder)) descriptors.push_back(descriptor);
  }
  ::closedir(folder);
  return descriptors;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before anything here opens a file.
  std::vector<int> inherited = open_descriptors();
  record("start args=" + std::to_string(argc - 1));
  record("pid " + std::to_string(::getpid()));
  bool stay = false;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    record("arg " + one_line(argv[i]));
    stay = stay || std::string_view(argv[i]) == "--stay-until-ended";
    list = list || std::string_view(argv[i]) == "--list-descriptors";
  }
  if (list) {
    for (int descriptor : inherited) record("fd " + std::to_string(descriptor));
  }
  if (stay) {
    std::printf("Quenwick stand-in client (pid %d) started with %d argument(s):\n", ::getpid(), argc - 1);
    for (int i = 1; i < argc; ++i) std::printf("  %s\n", argv[i]);
    std::printf("It runs until the launcher window closes.\n");
    std::fflush(stdout);
    wait_until_ended();
  } else if (argc == 3 && std::string_view(argv[1]) == "linger") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(argv[2])));
  }
  record("end");
  return 0;
}
