// A stand-in for a launcher build in hand-over tests. It appends one line per
// event to the file named by QW_STAND_IN_RECORD:
//   "<unix ms> start args=<count>" when it starts,
//   "<unix ms> end" just before it ends.
// With the arguments "linger <ms>" it stays alive that long first, playing a
// launcher that has not ended yet.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
  record("start args=" + std::to_string(argc - 1));
  if (argc == 3 && std::string_view(argv[1]) == "linger") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(argv[2])));
  }
  record("end");
  return 0;
}
