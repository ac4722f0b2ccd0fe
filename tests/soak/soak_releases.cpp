/*
 * Builds and serves, for one of three update roads, a synthetic old and new client on a test
 * publisher server. The old client has 120 generated files, and update_of derives the new one by
 * keeping, changing or dropping files and adding 20. Each release is served as a zip archive, or
 * as single files on the per-file road, under a signed manifest; the patch road also serves an
 * archive of only the changed and added files. serve_road fails unless install::choose_road takes
 * the intended road from 1.0.0, and it records the bytes that road should download.
 */
#include "soak/soak_releases.hpp"

#include <fmt/format.h>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "manifest/manifest.hpp"
#include "state/sha256.hpp"
#include "support/manifest_signer.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace qw::soak {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOldVersion = "1.0.0";
constexpr const char* kNewVersion = "2.0.0";
constexpr const char* kEntryPoint = "game.exe";
constexpr int kOldFileCount = 120;
constexpr int kNewFileCount = 20;

// Incompressible bytes, the same for the same stream number.
std::string noise(std::uint64_t stream, std::size_t size) {
  // Each stream seeds its own state. The +1 keeps stream 0 from a zero seed, which the shift-xor
  // steps below would leave at zero.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL * (stream + 1);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Shift-xor steps; each byte is the top byte of the state after a step.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = static_cast<char>(state >> 56);
  }
  return bytes;
}

// Text that deflate shrinks, so both methods of the reader are used.
std::string text_lines(std::uint64_t stream, std::size_t size) {
  std::string text;
  // Lines are appended until the target size is reached or passed, then the text is cut, so the
  // last line may be partial; a size of 0 gives an empty string.
  for (std::uint64_t line = 0; text.size() < size; ++line) {
    text += fmt::format("{} line {} of a client text file\n", stream, line);
  }
  text.resize(size);
  return text;
}

// Index 0 is the entry point, and the rest spread over four folders by i mod 4: i = 5 gives
// data/pak005.pak and i = 7 gives assets/text/t007.txt.
std::string client_file_name(int i) {
  if (i == 0) return kEntryPoint;
  switch (i % 4) {
    case 0: return fmt::format("bin/lib{:03}.dll", i);
    case 1: return fmt::format("data/pak{:03}.pak", i);
    case 2: return fmt::format("data/maps/map{:03}.bin", i);
    default: return fmt::format("assets/text/t{:03}.txt", i);
  }
}

std::string client_file_content(const std::string& name, std::uint64_t stream, double scale) {
  // 4 KiB to 256 KiB before scaling, spread over the files.
  auto size = static_cast<std::size_t>(4096.0 * static_cast<double>(1 + (stream * 37) % 64) * scale);
  if (name.ends_with(".txt")) return text_lines(stream, size);
  return noise(stream, size);
}

ClientFiles old_client(Road road, double scale) {
  ClientFiles files;
  for (int i = 0; i < kOldFileCount; ++i) {
    std::string name = client_file_name(i);
    // Streams are road*100000 plus the index, so each road gets its own content; the new release's
    // streams start 50000 higher and do not reuse old ones.
    files[name] = client_file_content(name, static_cast<std::uint64_t>(road) * 100000 + i, scale);
  }
  return files;
}

// Every fifth old file changes and some go; the patch road drops none, since
// a patch only adds and replaces.
struct Update {
  ClientFiles new_files;
  ClientFiles changed_or_added;
  std::set<std::string> dropped;
};

Update update_of(Road road, const ClientFiles& old_files, double scale) {
  Update update;
  // i counts from 1 in the map's sorted name order, not by the index the file was made with.
  int i = 0;
  std::uint64_t base = static_cast<std::uint64_t>(road) * 100000 + 50000;
  for (const auto& [name, content] : old_files) {
    ++i;
    // Roads other than patch drop each file at a position of 3 mod 7 (3, 10, 17 and so on), except
    // the entry point. The drop test comes first, so position 10, though a multiple of 5, is
    // dropped rather than changed.
    if (name != kEntryPoint && road != Road::Patch && i % 7 == 3) {
      update.dropped.insert(name);
    } else if (name == kEntryPoint || i % 5 == 0) {
      std::string fresh = client_file_content(name, base + i, scale);
      update.new_files[name] = fresh;
      update.changed_or_added[name] = fresh;
    } else {
      update.new_files[name] = content;
    }
  }
  // The added files use streams base+1000+k, which stay clear of base+i because i never exceeds
  // 120.
  for (int k = 0; k < kNewFileCount; ++k) {
    std::string name = fmt::format("data/added/new{:02}.pak", k);
    std::string fresh = client_file_content(name, base + 1000 + k, scale);
    update.new_files[name] = fresh;
    update.changed_or_added[name] = fresh;
  }
  return update;
}

// Text is deflated (fast level) and the rest stored, so both methods of the reader are used.
Result<std::string> zip_of(const ClientFiles& files, const fs::path& archive) {
  std::vector<testing::ZipEntry> entries;
  for (const auto& [name, content] : files) {
    bool text = name.ends_with(".txt");
    entries.push_back({.name = name,
                       .data = content,
                       .method = text ? testing::ZipMethod::Deflate : testing::ZipMethod::Stored,
                       .level = 1});
  }
  // The written archive is read back, so the served bytes, their digest and their size are exactly
  // those of the file.
  if (Status written = testing::write_zip_archive(archive, entries); !written) return std::move(written).take_error();
  return testing::read_file(archive);
}

struct ServedArchive {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

Result<ServedArchive> serve_zip(testing::PublisherServer& server, const std::string& path, const ClientFiles& files,
                                const fs::path& scratch) {
  auto bytes = zip_of(files, scratch / fs::path(path).filename());
  if (!bytes) return std::move(bytes).take_error();
  ServedArchive served{server.url(path), state::sha256_hex(*bytes), bytes->size()};
  testing::ServedResponse response;
  response.body = std::move(*bytes);
  server.serve(path, std::move(response));
  return served;
}

manifest::FileManifest serve_file_by_file(testing::PublisherServer& server, const std::string& folder,
                                          const ClientFiles& files) {
  // Each file is served at folder + name, so folder must end in '/'. Its entry carries the digest
  // and size of the raw content.
  manifest::FileManifest file_manifest{server.url(folder), {}};
  for (const auto& [name, content] : files) {
    file_manifest.files.push_back({name, state::sha256_hex(content), content.size(), ""});
    testing::ServedResponse response;
    response.body = content;
    server.serve(folder + name, std::move(response));
  }
  return file_manifest;
}

manifest::LauncherManifest manifest_for(const std::string& version, const manifest::LauncherPackage& package) {
  manifest::LauncherManifest m;
  m.version = version;
  m.package_url = package.package_url;
  m.package_sha256 = package.package_sha256;
  m.package_size = package.package_size;
  m.entry_point = package.entry_point;
  m.packages["default"] = package;
  return m;
}

Result<std::string> serve_signed(testing::PublisherServer& server, const std::string& path,
                                 const manifest::LauncherManifest& m) {
  nlohmann::json document = nlohmann::json::parse(manifest::launcher_manifest_json(m).dump());
  auto signed_document = testing::sign_manifest(std::move(document));
  if (!signed_document) return std::move(signed_document).take_error();
  server.serve_text(path, signed_document->dump(2));
  return server.url(path);
}

// The release's package: an archive, or per-file downloads with a placeholder archive.
Result<manifest::LauncherPackage> serve_package(Road road, testing::PublisherServer& server, const std::string& prefix,
                                                const std::string& version, const ClientFiles& files,
                                                const fs::path& scratch) {
  manifest::LauncherPackage package;
  package.entry_point = kEntryPoint;
  // On the per-file road the archive fields are placeholders and package_size is not set here, so
  // serve_road works out this road's download bytes separately.
  if (road == Road::PerFile) {
    package.package_url = server.url(prefix + "unused.zip");
    package.package_sha256 = std::string(64, '0');
    package.file_manifest = serve_file_by_file(server, prefix + "files/" + version + "/", files);
    return package;
  }
  auto archive = serve_zip(server, prefix + "QuenwickClient-" + version + ".zip", files, scratch);
  if (!archive) return std::move(archive).take_error();
  package.package_url = archive->url;
  package.package_sha256 = archive->sha256;
  package.package_size = archive->size;
  return package;
}

}  // namespace

// The name also forms the URL prefix of the road's files.
std::string road_name(Road road) {
  switch (road) {
    case Road::FullPackage: return "full";
    case Road::Patch: return "patch";
    case Road::PerFile: return "per-file";
  }
  // Reached only for a value outside the three roads.
  return "?";
}

Result<RoadReleases> serve_road(Road road, testing::PublisherServer& server, const fs::path& scratch, double scale) {
  const std::string prefix = "/" + road_name(road) + "/";
  RoadReleases releases{road, "", "", old_client(road, scale), {}, {}, 0};
  Update update = update_of(road, releases.old_files, scale);
  releases.new_files = update.new_files;
  releases.dropped = update.dropped;

  auto old_package = serve_package(road, server, prefix, kOldVersion, releases.old_files, scratch);
  if (!old_package) return std::move(old_package).take_error();
  auto new_package = serve_package(road, server, prefix, kNewVersion, releases.new_files, scratch);
  if (!new_package) return std::move(new_package).take_error();
  manifest::LauncherManifest new_manifest = manifest_for(kNewVersion, *new_package);
  // The full road downloads the whole new archive; the patch and per-file roads replace this
  // figure below.
  releases.download_bytes = new_package->package_size;
  if (road == Road::Patch) {
    auto patch = serve_zip(server, prefix + "QuenwickPatch-1.0.0-2.0.0.zip", update.changed_or_added, scratch);
    if (!patch) return std::move(patch).take_error();
    new_manifest.patches.push_back({kOldVersion, patch->url, patch->sha256, patch->size});
    // The patch road downloads only the patch archive.
    releases.download_bytes = patch->size;
  }
  if (road == Road::PerFile) {
    releases.download_bytes = 0;
    // Only changed and added files count, since unchanged ones match the old client; e.g. changes
    // of 4096 and 8192 bytes give 12288.
    for (const auto& [name, content] : update.changed_or_added) releases.download_bytes += content.size();
  }

  state::InstalledState old_record;
  old_record.version = kOldVersion;
  // The old record carries only the version, which is what the road choice is tested against here.
  if (install::choose_road(new_manifest, new_manifest.packages.at("default"), old_record, install::Asker::Install)
          .road != road) {
    return fail("the new release does not take the " + road_name(road) + " road from the old one");
  }

  // These paths spell out the versions; they must match kOldVersion and kNewVersion.
  auto old_url = serve_signed(server, prefix + "1.0.0/manifest.json", manifest_for(kOldVersion, *old_package));
  if (!old_url) return std::move(old_url).take_error();
  auto new_url = serve_signed(server, prefix + "2.0.0/manifest.json", new_manifest);
  if (!new_url) return std::move(new_url).take_error();
  releases.old_manifest_url = *old_url;
  releases.new_manifest_url = *new_url;
  return releases;
}

}  // namespace qw::soak
