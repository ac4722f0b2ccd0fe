/*
 * Tests manifest validation on records built in memory: platform package choice, the ordered
 * checks of validate_manifest, the entry-point path filter, file-manifest checks and package
 * validation. A final test signs a text, then verifies, reads and validates it. Each table starts
 * from a valid fixture, applies one change and compares the first error verbatim, so the order of
 * checks is part of the tested behaviour. Platform keys come from platform_package_keys, so the
 * package cases follow the build's platform.
 */
#include "manifest/validation.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "manifest/signature.hpp"
#include "platform/environment.hpp"
#include "support/manifest_signer.hpp"

namespace qw::manifest {
namespace {

// A 64-digit hex digest; kUpperDigest is the same digits in upper case and shows that either case
// is accepted.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kUpperDigest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// Top-level fields that pass every check, with no packages, patches or launcher update, so
// choose_package falls back to them.
LauncherManifest valid_manifest() {
  LauncherManifest manifest;
  manifest.version = "1.2.0";
  manifest.package_url = "https://cdn.example/client.zip";
  manifest.package_sha256 = kDigest;
  manifest.package_size = 10;
  manifest.entry_point = "bin/client";
  manifest.launch_args = {"{gameDir}"};
  return manifest;
}

// A package entry with its archive fields set; the URL varies so tests can tell which entry was
// chosen.
LauncherPackage valid_package(std::string url = "https://cdn.example/p.zip") {
  LauncherPackage package;
  package.package_url = std::move(url);
  package.package_sha256 = kDigest;
  package.entry_point = "bin/client";
  return package;
}

// Neither file has its own URL, so both depend on base_url; the second uses the upper-case digest.
FileManifest valid_files() {
  FileManifest files;
  files.base_url = "https://cdn.example/files/";
  files.files = {{"bin/client", kDigest, 10, ""}, {"data/a.swf", kUpperDigest, 20, ""}};
  return files;
}

// "ok" for success, otherwise the exact message.
std::string outcome(const Status& status) { return status ? "ok" : status.error(); }

// Most specific and next key for this platform; index 2 is "default", as the first test checks.
const std::string kSpecific = platform_package_keys()[0];
const std::string kGeneral = platform_package_keys()[1];

TEST(PackageChoice, LooksUpThisPlatformsKeysMostSpecificFirst) {
  // The first key joins platform name and architecture with a hyphen; the second and third are
  // fixed, so the test expects the general key to be linux.
  EXPECT_EQ(platform_package_keys()[0],
            std::string(platform::kPlatformName) + "-" + std::string(platform::architecture_name()));
  EXPECT_EQ(platform_package_keys()[1], "linux");
  EXPECT_EQ(platform_package_keys()[2], "default");

  LauncherManifest manifest = valid_manifest();
  // Each more specific key added wins over those already present: default, then general, then
  // specific.
  manifest.packages["default"] = valid_package("d");
  EXPECT_EQ(choose_package(manifest)->get().package_url, "d");
  manifest.packages[kGeneral] = valid_package("g");
  EXPECT_EQ(choose_package(manifest)->get().package_url, "g");
  LauncherPackage specific = valid_package("s");
  specific.file_manifest = valid_files();
  specific.launch_args = {"-x"};
  manifest.packages[kSpecific] = specific;
  auto chosen = choose_package(manifest);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  // The specific entry comes back whole, with its file manifest and its own launch args.
  EXPECT_EQ(chosen->get(), specific);
}

TEST(PackageChoice, RefersToTheChosenEntryWithoutCopyingItsFileList) {
  LauncherManifest manifest = valid_manifest();
  LauncherPackage entry = valid_package("s");
  entry.file_manifest = valid_files();
  manifest.packages[kGeneral] = entry;
  auto chosen = choose_package(manifest);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  // Equal addresses show the result refers into manifest.packages, so it must not outlive the
  // manifest.
  EXPECT_EQ(&chosen->get(), &manifest.packages.at(kGeneral));
}

TEST(PackageChoice, DoesNotPassOverAFaultyEntry) {
  LauncherManifest manifest = valid_manifest();
  // The specific entry has a blank URL; choose_package reports it instead of moving on to the
  // valid general entry, and validate_manifest gives the same message.
  manifest.packages[kSpecific] = valid_package(" ");
  manifest.packages[kGeneral] = valid_package();
  EXPECT_EQ(choose_package(manifest).error(), "В manifest нет packageUrl для текущей платформы");
  EXPECT_EQ(outcome(validate_manifest(manifest)), "В manifest нет packageUrl для текущей платформы");
}

TEST(PackageChoice, FallsBackToTheTopLevelFieldsForOtherKeys) {
  LauncherManifest manifest = valid_manifest();
  // Keys match exactly, so other case, another platform and a trailing space are ignored; the
  // result is a package built from the top-level fields.
  manifest.packages["Linux"] = valid_package("other");
  manifest.packages["windows-x86_64"] = valid_package("other");
  manifest.packages[kSpecific + " "] = valid_package("other");
  auto chosen = choose_package(manifest);
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  LauncherPackage expected;
  expected.package_url = manifest.package_url;
  expected.package_sha256 = manifest.package_sha256;
  expected.package_size = 10;
  expected.entry_point = "bin/client";
  expected.launch_args = {"{gameDir}"};
  EXPECT_EQ(chosen->get(), expected);

  // The fallback is validated too, so an empty top-level digest fails with the per-platform digest
  // message.
  manifest.package_sha256 = "";
  EXPECT_EQ(choose_package(manifest).error(), "В manifest неверный packageSha256 для текущей платформы");
}

TEST(ManifestValidation, ChecksInItsOrderAndStopsAtTheFirstFault) {
  using Change = std::function<void(LauncherManifest&)>;
  // A patch with the given fromVersion, URL and digest, and 0 in its last field.
  auto bad_patch = [](std::string from, std::string url, std::string sha) {
    return LauncherPatch{std::move(from), std::move(url), std::move(sha), 0};
  };
  // Checks run in the order version, package URL, digest, entry point, each patch in list order,
  // then launcherUpdate; with two faults the earlier is reported. Text that is blank after
  // trimming fails, including the multi-byte sequences used here, while " 1 " passes. A digest
  // must be exactly 64 hex digits in either case, with no spaces.
  const std::pair<Change, std::string> cases[] = {
      {[](LauncherManifest&) {}, "ok"},
      {[](LauncherManifest& m) { m.version = "   "; }, "В manifest нет version"},
      {[](LauncherManifest& m) { m.version = "\xc2\xa0\xe3\x80\x80"; }, "В manifest нет version"},
      {[](LauncherManifest& m) { m.version = " 1 "; }, "ok"},
      {[](LauncherManifest& m) {
         m.version = "";
         m.package_url = "";
       },
       "В manifest нет version"},
      {[](LauncherManifest& m) { m.package_url = "\t\n"; }, "В manifest нет packageUrl для текущей платформы"},
      {[](LauncherManifest& m) { m.package_sha256 = kUpperDigest; }, "ok"},
      {[](LauncherManifest& m) { m.package_sha256 = kDigest.substr(1); },
       "В manifest неверный packageSha256 для текущей платформы"},
      {[](LauncherManifest& m) { m.package_sha256 = kDigest + "0"; },
       "В manifest неверный packageSha256 для текущей платформы"},
      {[](LauncherManifest& m) { m.package_sha256 = " " + kDigest.substr(1); },
       "В manifest неверный packageSha256 для текущей платформы"},
      {[](LauncherManifest& m) { m.package_sha256 = kDigest.substr(1) + "g"; },
       "В manifest неверный packageSha256 для текущей платформы"},
      {[](LauncherManifest& m) {
         m.package_sha256 = "";
         m.entry_point = "";
       },
       "В manifest неверный packageSha256 для текущей платформы"},
      {[](LauncherManifest& m) { m.entry_point = " "; }, "В manifest нет entryPoint для текущей платформы"},
      {[](LauncherManifest& m) { m.entry_point = "../client"; },
       "entryPoint должен быть относительным безопасным путём"},
      {[&](LauncherManifest& m) {
         m.entry_point = "..";
         m.patches = {bad_patch("", "", "")};
       },
       "entryPoint должен быть относительным безопасным путём"},
      {[&](LauncherManifest& m) {
         m.patches = {bad_patch("0.9", "u", kDigest), bad_patch(" ", "", "x")};
       },
       "В manifest patch нет fromVersion"},
      {[&](LauncherManifest& m) {
         m.patches = {bad_patch("0.9", "", "x"), bad_patch("", "u", kDigest)};
       },
       "В manifest patch нет patchUrl"},
      {[&](LauncherManifest& m) { m.patches = {bad_patch("0.9", "u", kDigest.substr(2))}; },
       "В manifest patch неверный patchSha256"},
      {[&](LauncherManifest& m) {
         m.patches = {bad_patch("0.9", "u", "")};
         m.launcher_update = LauncherUpdate{"", "", "", 0, false};
       },
       "В manifest patch неверный patchSha256"},
      {[](LauncherManifest& m) {
         m.launcher_update = LauncherUpdate{"2.0", "https://d", kDigest, 0, true};
       },
       "ok"},
      {[](LauncherManifest& m) {
         m.launcher_update = LauncherUpdate{"\xe2\x80\x83", "", "", 0, false};
       },
       "В launcherUpdate нет version"},
      {[](LauncherManifest& m) {
         m.launcher_update = LauncherUpdate{"2.0", " ", "", 0, false};
       },
       "В launcherUpdate нет downloadUrl"},
      {[](LauncherManifest& m) {
         m.launcher_update = LauncherUpdate{"2.0", "d", kDigest.substr(0, 40), 0, false};
       },
       "В launcherUpdate неверный sha256"},
  };
  for (const auto& [change, expected] : cases) {
    // A fresh valid manifest each time, so every case tests only its own change.
    LauncherManifest manifest = valid_manifest();
    change(manifest);
    EXPECT_EQ(outcome(validate_manifest(manifest)), expected) << expected;
  }
}

TEST(EntryPointCheck, RefusesOnlyAbsoluteWindowsPathsAndParentSegments) {
  // Refused: a ".." segment under either separator, drive-letter absolute paths, UNC and device
  // prefixes, and two leading separators of mixed kind.
  for (const char* unsafe :
       {"bin/../client.exe", "..\\client.exe", "..", "a/..", "C:\\Games\\client.exe", "C:/client.exe",
        "\\\\server\\share\\client.exe", "//server/share/c", "\\\\?\\C:\\c", "\\\\.\\device", "\\/x"}) {
    EXPECT_TRUE(is_unsafe_entry_point(unsafe)) << unsafe;
  }
  // Allowed: names that only contain dots, drive-relative C:client.exe, one leading separator,
  // doubled or "." segments, and a digit before a colon.
  for (const char* safe : {"bin/client.exe", "bin\\client.exe", "./client.exe", "..x/client.exe", ".../c",
                           "C:client.exe", "\\client.exe", "/client.exe", "a//b", "a/./b", "1:/c"}) {
    EXPECT_FALSE(is_unsafe_entry_point(safe)) << safe;
  }
}

TEST(FileManifestValidation, ChecksEveryEntryInOrder) {
  using Change = std::function<void(FileManifest&)>;
  // An empty list fails first; entries are then checked in list order. Backslash paths without
  // ".." pass, and digests are not trimmed. An entry's own url replaces base_url, and with neither
  // the message names the first entry lacking one.
  const std::pair<Change, std::string> cases[] = {
      {[](FileManifest&) {}, "ok"},
      {[](FileManifest& f) { f.files.clear(); }, "В fileManifest нет файлов"},
      {[](FileManifest& f) { f.files[1].path = "data\\..\\a.swf"; },
       "Небезопасный путь файла клиента: data\\..\\a.swf"},
      {[](FileManifest& f) { f.files[1].path = "C:\\a.swf"; }, "Небезопасный путь файла клиента: C:\\a.swf"},
      {[](FileManifest& f) {
         f.files[0].sha256 = "x";
         f.files[1].path = "/abs";
       },
       "В fileManifest неверный sha256 для bin/client"},
      {[](FileManifest& f) {
         f.files[1].path = "data\\a.swf";
         f.files[1].sha256 = kDigest + " ";
       },
       "В fileManifest неверный sha256 для data\\a.swf"},
      {[](FileManifest& f) { f.base_url = " "; }, "В fileManifest нет URL для bin/client"},
      {[](FileManifest& f) {
         f.base_url = "";
         f.files[0].url = "https://f/c";
       },
       "В fileManifest нет URL для data/a.swf"},
      {[](FileManifest& f) {
         f.base_url = "";
         for (auto& e : f.files) e.url = "https://f/" + e.path;
       },
       "ok"},
  };
  for (const auto& [change, expected] : cases) {
    FileManifest files = valid_files();
    change(files);
    EXPECT_EQ(outcome(validate_file_manifest(files)), expected) << expected;
  }
}

TEST(PackageValidation, TakesTheFileManifestInsteadOfTheArchiveFields) {
  // A valid file manifest stands in for the archive fields, so an empty package URL and digest
  // still pass.
  LauncherPackage package = valid_package("");
  package.package_sha256 = "";
  package.file_manifest = valid_files();
  EXPECT_EQ(outcome(validate_package(package)), "ok");

  package.file_manifest->files.clear();
  package.package_url = "https://cdn.example/p.zip";
  package.package_sha256 = kDigest;
  // Once a file manifest is present it is validated even though the archive fields are now valid,
  // so an empty file list fails.
  EXPECT_EQ(outcome(validate_package(package)), "В fileManifest нет файлов");

  package.file_manifest = valid_files();
  package.entry_point = "";
  // The entry point is still required alongside a file manifest.
  EXPECT_EQ(outcome(validate_package(package)), "В manifest нет entryPoint для текущей платформы");
}

TEST(SignedManifest, VerifiesReadsAndValidates) {
  // packageSize is written 1.0e0, launcherUpdate is null and news is an extra member; the file
  // size is an integer.
  auto text = testing::sign_manifest_text(R"({
    "version": "1.2.0", "packageUrl": "", "packageSha256": "", "entryPoint": "",
    "packages": {")" + kSpecific + R"(": {"packageUrl": "https://cdn.example/c.zip",
      "packageSha256": ")" + kDigest + R"(", "entryPoint": "bin/client", "packageSize": 1.0e0,
      "fileManifest": {"baseUrl": "https://cdn.example/f/", "files": [{"path": "bin/client", "sha256": ")" +
                                          kUpperDigest + R"(", "size": 10}]}}},
    "launcherUpdate": null, "news": [{"title": "Новости"}]})");
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_EQ(outcome(verify_manifest_signature(*text, testing::kTestManifestPublicKey)), "ok");
  auto manifest = read_launcher_manifest_text(*text);
  // packageSize 1.0 survives signing as a double, and a size must be an integer.
  ASSERT_FALSE(manifest.ok());
  // rfind at position 0 tests that the error starts with the reader's type message.
  EXPECT_EQ(manifest.error().rfind("invalid type: floating point `1.0`, expected u64", 0), 0u) << manifest.error();

  // The second document relies only on the specific entry's file manifest; every archive field is
  // empty.
  text = testing::sign_manifest_text(
      R"({"version": "1.2.0", "packageUrl": "", "packageSha256": "", "entryPoint": "", "packages": {")" + kSpecific +
      R"(": {"packageUrl": "", "packageSha256": "", "entryPoint": "bin/client", "fileManifest": {"baseUrl": "https://f/",
      "files": [{"path": "bin/client", "sha256": ")" +
      kUpperDigest + R"(", "size": 10}]}}}})");
  ASSERT_TRUE(text.ok()) << text.error();
  ASSERT_EQ(outcome(verify_manifest_signature(*text, testing::kTestManifestPublicKey)), "ok");
  manifest = read_launcher_manifest_text(*text);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // The reader keeps the base64 signature: 88 characters for 64 bytes.
  EXPECT_EQ(manifest->manifest_signature.size(), 88u);
  EXPECT_EQ(outcome(validate_manifest(*manifest)), "ok");
  auto chosen = choose_package(*manifest);
  ASSERT_TRUE(chosen.ok());
  // The file size comes through as the integer 10.
  EXPECT_EQ(chosen->get().file_manifest->files.at(0).size, 10u);
}

}  // namespace
}  // namespace qw::manifest
