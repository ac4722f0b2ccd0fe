// estimate_download: how much the install pipeline's road would download, by
// the sizes the manifest declares. It hashes the installed files on the
// per-file road, so it runs as a task like the long commands: the window
// stays responsive while a large client is read.
#include "install/download_estimate.hpp"
#include "json/json_reader.hpp"
#include "manifest/records.hpp"
#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"

namespace qw::shell {

CommandResult estimate_download_command(const LauncherContext&, nlohmann::json&& arguments) {
  CommandArguments args("estimate_download", arguments);
  auto manifest = manifest_argument(args);
  if (!manifest) return std::move(manifest).take_error();
  auto install_dir = args.text("installDir");
  if (!install_dir) return std::move(install_dir).take_error();
  release_arguments(arguments);
  auto estimate = install::estimate_download(*manifest, *install_dir);
  if (!estimate) return std::move(estimate).take_error();
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["bytes"] = estimate->bytes;
  answer["files"] = estimate->files;
  return json::to_compact_text(answer);
}

}  // namespace qw::shell
