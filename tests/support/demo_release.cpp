#include "support/demo_release.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "state/sha256.hpp"
#include "support/manifest_signer.hpp"
#include "support/zip_writer.hpp"

namespace qw::testing {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kEntryPoint = "QuenwickClient";
constexpr std::string_view kSwfName = "QuenwickStandalone.swf";
// The changing data's files: level-<n>.pak holds n tenths of it, so on the
// per-file road, with the files fetched side by side, one finishes after another.
constexpr std::size_t kLevelFiles = 4;
// A client file with this prefix is stored uncompressed in the zips.
constexpr std::string_view kLevelPrefix = "data/level-";
constexpr std::size_t kWorldPakBytes = 192 * 1024;
// At most this many news items go into a manifest, the newest first.
constexpr std::size_t kNewsItems = 3;

// The same bytes in every release, so the per-file road leaves the file alone.
std::string world_pak() {
  // A fixed seed and a linear congruential step give the same bytes on every call. world.pak is
  // therefore equal in all releases and never listed as changed.
  std::string bytes(kWorldPakBytes, '\0');
  std::uint32_t state = 20261216;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top 8 bits of each state become the byte.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Different bytes in every release and every file, seeded by both names.
std::string level_pak(const std::string& version, std::size_t level, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2166136261u;
  // The seed hashes "<version>/<level>" one character at a time with xor then multiply, so each
  // version and level gets its own stream. For example, 0.2.0/3 and 0.3.0/3 give different bytes.
  for (char c : version + "/" + std::to_string(level)) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::vector<std::pair<std::string, std::string>> client_files(const std::string& program, const std::string& version,
                                                              std::size_t changing_data_bytes) {
  std::vector<std::pair<std::string, std::string>> files{
      {std::string(kEntryPoint), program},
      {std::string(kSwfName), fmt::format("FWS Quenwick demo client {}\n", version)},
      {"data/release.txt", fmt::format("Quenwick demo release {}\n", version)},
      {"data/world.pak", world_pak()},
  };
  if (changing_data_bytes > 0) {
    // kTenths is 1+2+3+4 = 10, so level n gets n tenths of the total. With 1,000,003 bytes the
    // files are 100,000, 200,000, 300,000 and 400,001. Integer division can leave their sum
    // slightly below the total.
    constexpr std::size_t kTenths = kLevelFiles * (kLevelFiles + 1) / 2;
    for (std::size_t level = 1; level <= kLevelFiles; ++level) {
      files.emplace_back(fmt::format("{}{}.pak", kLevelPrefix, level),
                         level_pak(version, level, changing_data_bytes * level / kTenths));
    }
  }
  return files;
}

// A file is unchanged only if the previous release has the same name with the same content. With
// no previous release, every file counts as changed.
std::vector<std::string> changed_names(const std::vector<std::pair<std::string, std::string>>& files,
                                       const DemoRelease* previous) {
  std::vector<std::string> changed;
  for (const auto& [name, content] : files) {
    bool same = false;
    if (previous != nullptr) {
      for (const auto& [old_name, old_content] : previous->files)
        same = same || (old_name == name && old_content == content);
    }
    if (!same) changed.push_back(name);
  }
  return changed;
}

// Gives the current UTC date as YYYY-MM-DD, so each news item carries the day its release was
// built.
std::string today_utc() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// The doubled braces make fmt emit "{gameDir}" literally. The second argument is not formatted, so
// both placeholders reach the manifest as written.
json launch_args() {
  return json::array({fmt::format("{{gameDir}}/{}", kSwfName), "--launcher={launcherVersion}", "--stay-until-ended"});
}

// What the publisher tells the players about the release, as the page shows
// it: a greeting with the first release, then the news of each update in turn.
json news_item(std::size_t release_index, const std::string& version) {
  struct News {
    std::string_view title;
    std::string_view text;
  };
  static constexpr News kFirst{"Добро пожаловать в Quenwick",
                               "Клиент игры готов к установке. Выберите папку, нажмите «Установить / обновить» "
                               "— и до встречи в игре!"};
  static constexpr std::array<News, 3> kUpdates{{
      {"Обновление {}: исправления",
       "Исправили вылет при входе в гильдию и ускорили загрузку локаций. Спасибо всем, кто писал нам "
       "об ошибках!"},
      {"Обновление {}: новые задания",
       "В Старой гавани ждут новые задания и награды за них. Обновите клиент перед входом в игру."},
      {"Обновление {}: праздник в городе",
       "Город украшен к празднику: до конца недели ищите подарки на главной площади."},
  }};
  // Index 0 gets the greeting, and later releases cycle through the three updates: index 1 gets
  // the first update, index 4 the first again.
  const News& chosen = release_index == 0 ? kFirst : kUpdates[(release_index - 1) % kUpdates.size()];
  // The title's {} takes the version. fmt::runtime is needed because the title is not a
  // compile-time format string here.
  return {{"date", today_utc()},
          {"title", fmt::format(fmt::runtime(chosen.title), version)},
          {"text", std::string(chosen.text)}};
}

ServedResponse served(std::string body, std::string content_type) {
  ServedResponse response;
  response.body = std::move(body);
  response.content_type = std::move(content_type);
  return response;
}

}  // namespace

// Any value outside the three roads gives "unknown".
std::string_view road_name(ReleaseRoad road) {
  switch (road) {
    case ReleaseRoad::FullPackage: return "full package";
    case ReleaseRoad::Patch: return "patch";
    case ReleaseRoad::PerFile: return "per-file";
  }
  return "unknown";
}

// The two POST endpoints are fixed routes set before any release, so serve_all serves them again
// with every bring_up.
DemoPublisher::DemoPublisher(DemoPublisherOptions options) : options_(std::move(options)) {
  routes_["/launch-session"] =
      served(json{{"token", kDemoLaunchToken}, {"expiresAtUtc", nullptr}, {"launchArgs", json::array()}}.dump(),
             "application/json");
  routes_["/security-event"] = served("{}", "application/json");
}

DemoPublisher::~DemoPublisher() = default;

// The order matters. The client program is read before anything is served, and port_ gets the
// requested port before bring_up. The first release is published only once the server is up. On
// any failure the half-built publisher is destroyed and the error returned.
Result<std::unique_ptr<DemoPublisher>> DemoPublisher::start(DemoPublisherOptions options) {
  if (options.client_program.empty()) options.client_program = QW_DEMO_CLIENT_PROGRAM;
  // new is used because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<DemoPublisher> publisher(new DemoPublisher(options));
  auto program = platform::read_file_bytes(options.client_program);
  if (!program)
    return fail(fmt::format("cannot read the client program {}: {}", options.client_program.string(), program.error()));
  publisher->client_program_bytes_ = std::move(*program);
  if (Status created = platform::create_folders(options.folder); !created) return std::move(created).take_error();
  // Port 0 asks for any free port; bring_up then replaces port_ with the one actually bound.
  publisher->port_ = options.port;
  if (Status up = publisher->bring_up(); !up) return std::move(up).take_error();
  if (auto first = publisher->publish_next(options.first_release); !first) return std::move(first).take_error();
  return publisher;
}

std::string DemoPublisher::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string DemoPublisher::manifest_url() const { return url("/manifest.json"); }

std::string DemoPublisher::per_file_path(std::string_view name) const {
  return fmt::format("/releases/{}/files/{}", current().version, name);
}

namespace {

// A socket bound to 127.0.0.1:port and never listening; empty when the bind fails.
platform::FileHandle bound_without_listening(int port) {
  // SO_REUSEADDR lets the bind succeed on a port the server has just released. Since the socket
  // never listens, connections to the port are refused.
  platform::FileHandle socket_handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket_handle.is_open()) return socket_handle;
  int reuse = 1;
  ::setsockopt(socket_handle.descriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed bind returns a closed handle, so the port is simply not held.
  if (::bind(socket_handle.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return platform::FileHandle();
  }
  return socket_handle;
}

}  // namespace

// The dropped server's requests are saved first, because they go with it. The port is then held by
// a bound, non-listening socket.
void DemoPublisher::take_down() {
  if (!server_) return;
  auto seen = server_->requests();
  earlier_requests_.insert(earlier_requests_.end(), seen.begin(), seen.end());
  server_.reset();
  held_port_ = bound_without_listening(port_);
}

// The held socket is released just before the new server binds the same port. The port the server
// reports is kept, so a first start on port 0 fixes the port for later bring_ups.
Status DemoPublisher::bring_up() {
  if (server_) return success();
  (void)held_port_.close();
  // The server reports a failed start by throwing, which becomes a failed Status here.
  try {
    server_ = std::make_unique<PublisherServer>(port_);
  } catch (const std::exception& error) {
    return fail(fmt::format("cannot serve on 127.0.0.1:{}: {}", port_, error.what()));
  }
  port_ = server_->port();
  // The rate is set on each new server, before any route is served.
  server_->limit_paced_rate(options_.bytes_per_second);
  serve_all();
  return success();
}

void DemoPublisher::serve_all() {
  for (const auto& [path, response] : routes_) server_->serve(path, response);
}

// Requests of earlier servers come first, then those of the live server, so arrival order holds
// across take-downs.
std::vector<RecordedRequest> DemoPublisher::requests() const {
  auto all = earlier_requests_;
  if (server_) {
    auto now = server_->requests();
    all.insert(all.end(), now.begin(), now.end());
  }
  return all;
}

std::size_t DemoPublisher::request_count(const std::string& path) const {
  auto all = requests();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const RecordedRequest& r) { return r.path == path; }));
}

// The file is written to disk before it is served. routes_ is updated even while the server is
// down, so a later bring_up serves it too. Publishing a path again replaces its earlier response.
Status DemoPublisher::publish_file(const std::string& relative, std::string bytes, std::string content_type,
                                   Paced paced) {
  fs::path target = options_.folder / relative;
  if (Status created = platform::create_folders(target.parent_path()); !created) return created;
  if (Status written = platform::replace_file_atomically(target, bytes); !written) return written;
  std::string path = "/" + relative;
  ServedResponse response = served(std::move(bytes), std::move(content_type));
  response.paced = paced == Paced::AtTheRate;
  if (server_) server_->serve(path, response);
  routes_[path] = std::move(response);
  return success();
}

// The version comes from the count of releases: the first is 0.1.0 and the third 0.3.0. previous
// points into releases_, which is left unchanged until the end, so the pointer stays valid
// throughout.
Result<DemoRelease> DemoPublisher::publish_next(const PublishOptions& options) {
  const DemoRelease* previous = releases_.empty() ? nullptr : &releases_.back();
  // A patch with no previous release fails before anything is written.
  if (options.road == ReleaseRoad::Patch && previous == nullptr) return fail("a patch needs a previous release");

  DemoRelease release;
  release.version = fmt::format("0.{}.0", releases_.size() + 1);
  release.road = options.road;
  release.files = client_files(client_program_bytes_, release.version, options_.changing_data_bytes);
  release.changed_files = changed_names(release.files, previous);
  const std::string folder = "releases/" + release.version + "/";

  // The archives are built in the folder first and served from what was written.
  auto publish_zip = [&](const std::string& name, const std::vector<std::string>& members) -> Result<json> {
    // Only files named in members go in, in the order of release.files. The hash and size come
    // from the archive as read back from disk, the same bytes that are then served.
    std::vector<ZipEntry> entries;
    for (const auto& [file, content] : release.files) {
      if (std::find(members.begin(), members.end(), file) == members.end()) continue;
      // The client program gets the Unix execute bits.
      mode_t mode = S_IFREG | (file == kEntryPoint ? 0755 : 0644);
      // Random bytes do not shrink: the large file is stored, not deflated for nothing.
      ZipMethod method = file.starts_with(kLevelPrefix) ? ZipMethod::Stored : ZipMethod::Deflate;
      entries.push_back({.name = file, .data = content, .method = method, .unix_mode = mode});
    }
    fs::path archive = options_.folder / folder / name;
    if (Status made = platform::create_folders(archive.parent_path()); !made) return std::move(made).take_error();
    if (Status written = write_zip_archive(archive, entries); !written) return std::move(written).take_error();
    auto bytes = platform::read_file_bytes(archive);
    if (!bytes) return std::move(bytes).take_error();
    json described{{"url", url("/" + folder + name)}, {"sha256", state::sha256_hex(*bytes)}, {"size", bytes->size()}};
    if (Status served_zip = publish_file(folder + name, std::move(*bytes), "application/zip", Paced::AtTheRate);
        !served_zip) {
      return std::move(served_zip).take_error();
    }
    return described;
  };

  std::vector<std::string> all_names;
  for (const auto& [name, content] : release.files) all_names.push_back(name);
  // Every release has a full package with all files, whatever its road.
  auto package = publish_zip(fmt::format("QuenwickClient-{}.zip", release.version), all_names);
  if (!package) return std::move(package).take_error();

  json manifest{
      {"version", release.version},
      {"packageUrl", (*package)["url"]},
      {"packageSha256", (*package)["sha256"]},
      {"packageSize", (*package)["size"]},
      {"entryPoint", kEntryPoint},
      {"launchArgs", launch_args()},
      {"releaseNotes", fmt::format("Сборка {}.", release.version)},
      {"launchSessionUrl", url("/launch-session")},
      {"securityEventUrl", url("/security-event")},
      {"patches", json::array()},
  };

  // The patch holds only changed_files. From 0.1.0 to 0.2.0 without level files, the .swf and
  // release.txt change while the program and world.pak stay, so the patch holds two files.
  if (options.road == ReleaseRoad::Patch) {
    auto patch =
        publish_zip(fmt::format("QuenwickPatch-{}-{}.zip", previous->version, release.version), release.changed_files);
    if (!patch) return std::move(patch).take_error();
    manifest["patches"].push_back({{"fromVersion", previous->version},
                                   {"patchUrl", (*patch)["url"]},
                                   {"patchSha256", (*patch)["sha256"]},
                                   {"patchSize", (*patch)["size"]}});
  }

  // On this road every client file is served under files/, changed or not, with its hash taken
  // from the in-memory content.
  if (options.road == ReleaseRoad::PerFile) {
    json entries = json::array();
    for (const auto& [name, content] : release.files) {
      entries.push_back({{"path", name}, {"sha256", state::sha256_hex(content)}, {"size", content.size()}});
      if (Status file = publish_file(folder + "files/" + name, content, "application/octet-stream", Paced::AtTheRate);
          !file) {
        return std::move(file).take_error();
      }
    }
    manifest["packages"]["default"] = {
        {"packageUrl", (*package)["url"]},
        {"packageSha256", (*package)["sha256"]},
        {"packageSize", (*package)["size"]},
        {"entryPoint", kEntryPoint},
        {"launchArgs", launch_args()},
        {"fileManifest", {{"baseUrl", url("/" + folder + "files/")}, {"files", entries}}},
    };
  }

  if (const auto& offer = options.launcher_update) {
    auto program = platform::read_file_bytes(offer->program);
    if (!program)
      return fail(fmt::format("cannot read the launcher update {}: {}", offer->program.string(), program.error()));
    // The launcher file keeps the default Paced::No, so it never waits for the rate.
    std::string name = offer->file_name.empty() ? "QuenwickLauncher-" + offer->version : offer->file_name;
    manifest["launcherUpdate"] = {{"version", offer->version},
                                  {"downloadUrl", url("/launcher/" + name)},
                                  {"sha256", state::sha256_hex(*program)},
                                  {"size", program->size()},
                                  {"required", offer->required}};
    if (Status file = publish_file("launcher/" + name, std::move(*program), "application/octet-stream"); !file) {
      return std::move(file).take_error();
    }
  }

  // Newest first; the page shows them as they are.
  json news = json::array();
  // releases_.size() is this release's index, because the release is added to releases_ only at
  // the end.
  news.push_back(news_item(releases_.size(), release.version));
  // Older items are copied from the previous manifest, newest first. On the fifth release, for
  // example, the list holds its own item plus the two newest before it.
  if (previous != nullptr) {
    for (const auto& item : previous->manifest["news"]) {
      if (news.size() < kNewsItems) news.push_back(item);
    }
  }
  manifest["news"] = std::move(news);

  // The signed JSON is both kept in the release and served, dumped with an indent of 2.
  auto signed_manifest = sign_manifest(std::move(manifest));
  if (!signed_manifest) return std::move(signed_manifest).take_error();
  release.manifest = std::move(*signed_manifest);
  // Last, so no fetch sees a manifest whose files are not served yet.
  if (Status file = publish_file("manifest.json", release.manifest.dump(2), "application/json"); !file) {
    return std::move(file).take_error();
  }
  // The release is recorded only after every step succeeds. A failure before this point leaves
  // releases_ and the served manifest at the previous release.
  releases_.push_back(release);
  return release;
}

}  // namespace qw::testing
