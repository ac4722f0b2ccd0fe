// Faults of the publisher's server met by a whole install: each ends the
// install with its own message and loses nothing (the records, the game
// folder and what the cache already held stay as they were, the part already
// received is kept), and the same install completes once the server behaves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_test_support.hpp"
#include "install/install_pipeline.hpp"
#include "manifest/fetch.hpp"
#include "manifest/manifest.hpp"
#include "state/sha256.hpp"
#include "support/log_lines.hpp"
#include "support/manifest_signer.hpp"
#include "support/publisher_server.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;
using qw::testing::Delivery;
using qw::testing::PublisherServer;
using qw::testing::read_file;
using qw::testing::ServedResponse;

constexpr std::size_t kCutAt = 20000;
// The stall window of the cases that need one short enough to wait out (the
// real one is 60 s); long enough that a loaded machine's slow start is no stall.
constexpr std::chrono::seconds kShortStallWindow{2};
constexpr std::size_t kMissingTail = 1000;

ServedResponse cut_short(const std::string& body, Delivery delivery) {
  ServedResponse response;
  response.body = body;
  response.delivery = delivery;
  response.drop_after_bytes = kCutAt;
  return response;
}

// A loop of two addresses that redirect to each other.
void serve_redirect_loop(PublisherServer& server, const std::string& path) {
  ServedResponse there;
  there.status = 302;
  there.redirect_to = server.url(path + ".elsewhere");
  server.serve(path, there);
  ServedResponse back;
  back.status = 302;
  back.redirect_to = server.url(path);
  server.serve(path + ".elsewhere", back);
}

// A redirect whose body never ends, to where the body is served.
void serve_behind_endless_redirect(PublisherServer& server, const std::string& path, const std::string& body) {
  ServedResponse moved;
  moved.status = 302;
  moved.redirect_to = server.url(path + ".moved");
  moved.endless = true;
  server.serve(path, moved);
  ServedResponse target;
  target.body = body;
  server.serve(path + ".moved", target);
}

// A redirect whose body trickles at one byte a second, to where the body is served.
void serve_behind_trickling_redirect(PublisherServer& server, const std::string& path, const std::string& body) {
  server.serve(path, qw::testing::trickling_redirect(server.url(path + ".moved")));
  ServedResponse target;
  target.body = body;
  server.serve(path + ".moved", target);
}

// Small pieces with pauses between them, for twice the short stall window in
// all: the transfer is slow throughout but never slower than the bound.
ServedResponse trickle(const std::string& body) {
  ServedResponse response;
  response.body = body;
  // Many short pauses rather than a few long ones: a loaded machine that
  // delays one piece still stays well inside the window.
  response.pieces.assign(8, body.size() / 9);
  response.piece_pause = std::chrono::milliseconds(500);
  return response;
}

enum class Outcome { TransferFailure, DigestMismatch, Completes };

struct ServerFault {
  std::string name;  // as a test name
  std::function<void(PublisherServer&, const std::string& path, const std::string& body)> serve;
  Outcome outcome = Outcome::TransferFailure;
  // The HTTP client's text, for a transfer failure.
  std::function<std::string(const std::string& body)> text;
  std::size_t kept = 0;       // bytes of the body in the package road's partial file
  bool short_window = false;  // needs the short stall window, which only the per-file road takes
  // What the server must have seen once the install completed.
  std::function<void(const PublisherServer&, const std::string& path)>
      check_server;  // Fails before the final response's head arrives (the per-file road then names no body read).
  bool before_head = false;
  bool prompt = false;  // completes well within kPromptFollow
};

std::string remaining_text(std::size_t bytes) {
  return "network error: Transferred a partial file: transfer closed with " + std::to_string(bytes) +
         " bytes remaining to read";
}

const std::vector<ServerFault>& server_faults() {
  static const std::vector<ServerFault> faults = {
      {"DroppedMidBody",
       [](PublisherServer& s, const std::string& p, const std::string& b) {
         s.serve(p, cut_short(b, Delivery::ContentLength));
       },
       Outcome::TransferFailure, [](const std::string& b) { return remaining_text(b.size() - kCutAt); }, kCutAt},
      {"DroppedMidChunkedBody",
       [](PublisherServer& s, const std::string& p, const std::string& b) {
         s.serve(p, cut_short(b, Delivery::Chunked));
       },
       Outcome::TransferFailure,
       [](const std::string&) {
         return std::string(
             "network error: Transferred a partial file: transfer closed with outstanding read data remaining");
       },
       kCutAt},
      // Without a length only the end of the connection ends the body: the cut looks like the end.
      {"DroppedMidBodyWithoutLength",
       [](PublisherServer& s, const std::string& p, const std::string& b) {
         s.serve(p, cut_short(b, Delivery::NoContentLength));
       },
       Outcome::DigestMismatch, nullptr, kCutAt},
      {"ContentLengthLongerThanTheBody",
       [](PublisherServer& s, const std::string& p, const std::string& b) {
         ServedResponse response;
         response.body = b + std::string(kMissingTail, '\0');
         response.drop_after_bytes = b.size();
         s.serve(p, response);
       },
       Outcome::TransferFailure, [](const std::string&) { return remaining_text(kMissingTail); }, SIZE_MAX},
      {"RedirectLoop", [](PublisherServer& s, const std::string& p, const std::string&) { serve_redirect_loop(s, p); },
       Outcome::TransferFailure,
       [](const std::string&) {
         return std::string("Number of redirects hit maximum amount: Maximum (10) redirects followed");
       },
       0, false, nullptr, true},
      {"StalledServer",
       [](PublisherServer& s, const std::string& p, const std::string& b) {
         ServedResponse response;
         response.body = b;
         response.stall_after_bytes = 0;  // headers, then silence: bytes just received would keep the speed up
         s.serve(p, response);
       },
       Outcome::TransferFailure,
       [](const std::string&) {
         return std::string(
             "request timed out: Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 2 "
             "seconds");
       },
       0, true},
      {"SlowTrickleAboveTheStallBound",
       [](PublisherServer& s, const std::string& p, const std::string& b) { s.serve(p, trickle(b)); },
       Outcome::Completes, nullptr, 0, true},
      {"RedirectWithAnEndlessBody", &serve_behind_endless_redirect, Outcome::Completes, nullptr, 0, false,
       &qw::testing::expect_endless_body_left_unread},
      {"RedirectWithATricklingBody", &serve_behind_trickling_redirect, Outcome::Completes, nullptr, 0, false, nullptr,
       false, true},
  };
  return faults;
}

// The install's message for the fault on the road.
std::string expected_message(const ServerFault& fault, Road road, const testing::PublishedClient& client,
                             const std::string& source) {
  const std::string expected_digest = state::sha256_hex(client.faulted_body);
  const std::string received_digest = state::sha256_hex(client.faulted_body.substr(0, kCutAt));
  if (road == Road::PerFile) {
    if (fault.outcome == Outcome::DigestMismatch) {
      return "Файл клиента не прошёл проверку: data/b.pak (ожидали " + expected_digest + ", получили " +
             received_digest + ")";
    }
    if (fault.before_head)
      return "Не удалось скачать data/b.pak: " + fault.text(client.faulted_body) + " (после 4 попыток)";
    return "Не удалось скачать data/b.pak: Ошибка чтения ответа " + source + ": " + fault.text(client.faulted_body) +
           " (после 4 попыток)";
  }
  if (fault.outcome == Outcome::DigestMismatch) {
    return "SHA256 не совпал. Ожидали " + expected_digest + ", получили " + received_digest;
  }
  return fault.text(client.faulted_body);
}

// One road's client on a publisher of its own, with a data folder and a game folder of its own.
struct Scene {
  explicit Scene(Road road) : road(road), client(server, road) {}

  Result<state::InstalledState> install(const manifest::LauncherManifest& manifest) {
    return install_update(sink, manifest, game.string(), options);
  }
  fs::path cache() const { return home.data_dir() / "Cache"; }
  // Where the faulted download lands while it arrives.
  fs::path partial() const { return cache() / (client.update_road().download.cache_name + ".download"); }
  fs::path cache_entry(const manifest::FileEntry& entry) const {
    return cache() / "files" / update_cache_name(entry.sha256, entry.path);
  }

  Road road;
  qw::testing::IsolatedDataHome home;
  PublisherServer server;
  qw::testing::TempFolder games;
  fs::path game = games / "Quenwick";
  testing::RecordingSink sink;
  testing::PublishedClient client;
  FileUpdateOptions options;
};

struct FaultOnRoad {
  Road road;
  const ServerFault* fault;
};

void PrintTo(const FaultOnRoad& c, std::ostream* out) { *out << testing::road_name(c.road) << ": " << c.fault->name; }

// Every fault on every road, but the ones that need the shortened stall bounds only where they can be set.
std::vector<FaultOnRoad> faults_on_roads() {
  std::vector<FaultOnRoad> cases;
  for (Road road : {Road::FullPackage, Road::Patch, Road::PerFile}) {
    for (const ServerFault& fault : server_faults()) {
      if (!fault.short_window || road == Road::PerFile) cases.push_back({road, &fault});
    }
  }
  return cases;
}

class ServerFaults : public ::testing::TestWithParam<FaultOnRoad> {
 protected:
  qw::testing::NoProxyEnvironment no_proxy_;
};

TEST_P(ServerFaults, EndsTheInstallWithItsMessageLosesNothingAndTheRetryCompletes) {
  const Road road = GetParam().road;
  const ServerFault& fault = *GetParam().fault;
  Scene scene(road);
  if (fault.short_window) scene.options.limits.stall_time = kShortStallWindow;
  ASSERT_TRUE(scene.install(scene.client.first).ok());
  testing::save_settings_for(scene.home.data_dir(), scene.game);
  const auto state_before = testing::StateFiles::read(scene.home.data_dir());
  const auto game_before = testing::folder_digests(scene.game);
  const auto cache_before = testing::folder_digests(scene.cache());

  fault.serve(scene.server, scene.client.faulted_path, scene.client.faulted_body);
  const auto started = std::chrono::steady_clock::now();
  auto faulted = scene.install(scene.client.second);
  const auto took = std::chrono::steady_clock::now() - started;
  if (fault.prompt) {
    EXPECT_LT(took, qw::testing::kPromptFollow);
  }
  if (fault.outcome == Outcome::Completes) {
    ASSERT_TRUE(faulted.ok()) << faulted.error();
    testing::expect_installed(scene.game, scene.client.second, scene.client.second_files);
    if (fault.check_server) fault.check_server(scene.server, scene.client.faulted_path);
    return;
  }
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error(), expected_message(fault, road, scene.client, scene.server.url(scene.client.faulted_path)));
  testing::expect_state_files_whole(scene.home.data_dir(), state_before);
  EXPECT_EQ(testing::folder_digests(scene.game), game_before);
  auto cache_after = testing::folder_digests(scene.cache());
  for (const auto& [name, digest] : cache_before) EXPECT_EQ(cache_after[name], digest) << name;

  // What arrived is kept: the package's received part, the per-file road's finished entries.
  std::set<std::string> cached_paths;
  if (road == Road::PerFile) {
    for (const auto& entry : scene.client.second.packages.at("default").file_manifest->files) {
      if (fs::exists(scene.cache_entry(entry))) cached_paths.insert(entry.path);
    }
    // A wrong digest ends the update at once, perhaps before the other file is in.
    if (fault.outcome == Outcome::TransferFailure) {
      EXPECT_TRUE(cached_paths.contains("data/a.pak")) << "the file fetched beside the failing one was dropped";
    }
    EXPECT_FALSE(cached_paths.contains("data/b.pak"));
  } else if (fault.kept == 0) {
    EXPECT_FALSE(fs::exists(scene.partial()));
  } else {
    EXPECT_TRUE(read_file(scene.partial()) == scene.client.faulted_body.substr(0, fault.kept));
  }

  scene.client.repair();
  std::map<std::string, std::size_t> requests_before;
  for (const auto& [name, content] : scene.client.second_files) {
    requests_before[name] = scene.server.request_count("/files/2.0.0/" + name);
  }
  auto retried = scene.install(scene.client.second);
  ASSERT_TRUE(retried.ok()) << retried.error();
  testing::expect_installed(scene.game, scene.client.second, scene.client.second_files);
  if (road == Road::PerFile) {
    for (const auto& name : {"data/a.pak", "data/b.pak"}) {
      EXPECT_EQ(scene.server.request_count(std::string("/files/2.0.0/") + name) - requests_before[name],
                cached_paths.contains(name) ? 0u : 1u)
          << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ServerFaults, ::testing::ValuesIn(faults_on_roads()), [](const auto& info) {
  std::string road = testing::road_name(info.param.road);
  std::erase(road, ' ');
  std::erase(road, '-');
  return road + "_" + info.param.fault->name;
});

// The package roads keep the stall bounds of every transfer, which no caller
// can shorten: this one waits out the real 60 s window once.
TEST(ServerFaultsWithRealBounds, AStalledPackageDownloadEndsAfterTheStallWindowAndLosesNothing) {
  qw::testing::NoProxyEnvironment no_proxy;
  Scene scene(Road::FullPackage);
  ASSERT_TRUE(scene.install(scene.client.first).ok());
  testing::save_settings_for(scene.home.data_dir(), scene.game);
  const auto state_before = testing::StateFiles::read(scene.home.data_dir());
  const auto game_before = testing::folder_digests(scene.game);
  ServedResponse stalled;
  stalled.body = scene.client.faulted_body;
  stalled.stall_after_bytes = kCutAt;
  scene.server.serve(scene.client.faulted_path, stalled);

  auto faulted = scene.install(scene.client.second);
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error(),
            "request timed out: Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 60 "
            "seconds");
  testing::expect_state_files_whole(scene.home.data_dir(), state_before);
  EXPECT_EQ(testing::folder_digests(scene.game), game_before);
  EXPECT_TRUE(read_file(scene.partial()) == scene.client.faulted_body.substr(0, kCutAt));
  scene.client.repair();
  ASSERT_TRUE(scene.install(scene.client.second).ok());
  testing::expect_installed(scene.game, scene.client.second, scene.client.second_files);
}

class ManifestServerFaults : public ::testing::Test {
 protected:
  Result<manifest::LauncherManifest> fetch(const std::string& path, const manifest::FetchOptions& options) {
    return manifest::fetch_manifest_task(server_.url(path), options);
  }

  qw::testing::NoProxyEnvironment no_proxy_;
  qw::testing::IsolatedDataHome home_;
  PublisherServer server_;
};

TEST_F(ManifestServerFaults, EachFaultEndsTheFetchWithItsMessageAndTheStateFilesStayWhole) {
  // An installed client and its settings, which a failed fetch must leave alone.
  testing::PublishedClient client(server_, Road::PerFile);
  testing::RecordingSink sink;
  qw::testing::TempFolder game;
  ASSERT_TRUE(install_update(sink, client.first, game.path().string()).ok());
  testing::save_settings_for(home_.data_dir(), game.path());
  const auto state_before = testing::StateFiles::read(home_.data_dir());

  auto signed_document = qw::testing::sign_manifest(manifest::launcher_manifest_json(client.second));
  ASSERT_TRUE(signed_document.ok()) << signed_document.error();
  const std::string text = signed_document->dump(2);
  manifest::FetchOptions options;
  options.public_key_base64 = std::string(qw::testing::kTestManifestPublicKey);

  // One byte over the real bound: white space after the document, so only the bound can refuse it.
  ServedResponse huge;
  huge.body = text + std::string(manifest::manifest_fetch_limits().max_body_bytes + 1 - text.size(), ' ');
  server_.serve("/huge.json", huge);
  server_.serve("/dropped.json", cut_short(text + std::string(kCutAt, ' '), Delivery::ContentLength));
  ServedResponse longer;
  longer.body = text + std::string(kMissingTail, ' ');
  longer.drop_after_bytes = text.size();
  server_.serve("/longer.json", longer);
  serve_redirect_loop(server_, "/loop.json");
  server_.serve("/trickle.json", trickle(text));
  serve_behind_endless_redirect(server_, "/endless-redirect.json", text);
  serve_behind_trickling_redirect(server_, "/trickling-redirect.json", text);

  struct Case {
    std::string path;
    std::string error;  // empty: the fetch succeeds
    bool short_window = false;
    bool prompt = false;  // well within kPromptFollow
  };
  const std::vector<Case> cases = {
      {"/huge.json", "Maximum file size exceeded"},
      {"/dropped.json", remaining_text(text.size())},
      {"/longer.json", remaining_text(kMissingTail)},
      {"/loop.json", "Number of redirects hit maximum amount: Maximum (10) redirects followed"},
      {"/trickle.json", "", true},
      {"/endless-redirect.json", ""},
      {"/trickling-redirect.json", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    options.limits.stall_time = c.short_window ? kShortStallWindow : manifest::manifest_fetch_limits().stall_time;
    const auto started = std::chrono::steady_clock::now();
    auto fetched = fetch(c.path, options);
    if (c.prompt) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, qw::testing::kPromptFollow);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(fetched.ok()) << fetched.error();
      EXPECT_EQ(fetched->version, "2.0.0");
    } else {
      ASSERT_FALSE(fetched.ok());
      EXPECT_EQ(fetched.error(), c.error);
      EXPECT_EQ(qw::testing::logged_messages(home_.data_dir()).back(),
                "fetch_manifest_error source=" + server_.url(c.path) + " err=" + c.error);
    }
    testing::expect_state_files_whole(home_.data_dir(), state_before);
  }
  qw::testing::expect_endless_body_left_unread(server_, "/endless-redirect.json");
}

}  // namespace
}  // namespace qw::install
