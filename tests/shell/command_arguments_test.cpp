/*
 * Tests that CommandArguments reports a faulty argument in the form invalid args `name` for
 * command `command`: reason, where the reason comes from the reader. read takes a reader function
 * and record takes a schema. A missing key, a wrong element type and a null all surface this way,
 * while an unknown key such as other is ignored.
 */
#include "shell/command_arguments.hpp"

#include <gtest/gtest.h>

#include "manifest/records.hpp"
#include "state/settings.hpp"

namespace qw::shell {
namespace {

using nlohmann::json;

TEST(RecordArguments, NameTheArgumentAndTheCommandAroundTheReaderReason) {
  const json no_keys = json::object();
  EXPECT_EQ(
      CommandArguments("estimate_download", no_keys).read("manifest", manifest::launcher_manifest_from_value).error(),
      "invalid args `manifest` for command `estimate_download`: missing required key manifest");

  const json wrong_list = json::parse(R"({"manifest":[1]})");
  EXPECT_EQ(
      CommandArguments("install_update", wrong_list).read("manifest", manifest::launcher_manifest_from_value).error(),
      "invalid args `manifest` for command `install_update`: invalid type: integer `1`, expected a string");

  const json null_update = json::parse(R"({"update": null})");
  EXPECT_EQ(CommandArguments("download_launcher_update", null_update)
                .read("update", manifest::launcher_update_from_value)
                .error(),
            "invalid args `update` for command `download_launcher_update`: invalid type: null, expected struct "
            "LauncherUpdate");

  const json settings = json::parse(R"({"settings":{"installDir":"/g","manifestSource":""},"other":1})");
  auto read = CommandArguments("save_settings", settings).record("settings", state::settings_schema());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->install_dir, "/g");
  // An array has no keys, so the settings argument reads as missing.
  EXPECT_EQ(CommandArguments("save_settings", json::array()).record("settings", state::settings_schema()).error(),
            "invalid args `settings` for command `save_settings`: missing required key settings");
}

}  // namespace
}  // namespace qw::shell
