// fetch_manifest: fetch, verify, read and validate the release manifest from
// the page's source, and answer the record with every key present.
#include "manifest/manifest.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"

namespace qw::shell {

CommandResult fetch_manifest_command(const LauncherContext& context, nlohmann::json&& arguments) {
  auto source = CommandArguments("fetch_manifest", arguments).text("source");
  if (!source) return std::move(source).take_error();
  manifest::FetchOptions options;
  options.public_key_base64 = context.manifest_public_key;
  auto fetched = manifest::fetch_manifest_task(*source, options);
  if (!fetched) return std::move(fetched).take_error();
  return manifest::launcher_manifest_text(*fetched);
}

}  // namespace qw::shell
