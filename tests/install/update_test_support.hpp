// What the per-file update, pipeline and fault tests share: the recording sink, small builders for file manifests whose
// digests match given contents, and a bare manifest.
#pragma once

#include <string>
#include <vector>

#include "manifest/records.hpp"
#include "support/publisher_server.hpp"
#include "support/recording_sink.hpp"

namespace qw::install::testing {

using qw::testing::event;
using qw::testing::ProgressEvent;
using qw::testing::RecordingSink;

// A plain 200 answer with this body.
qw::testing::ServedResponse body(std::string content);

// An entry whose digest is that of `content`.
manifest::FileEntry file_entry(std::string path, const std::string& content, std::string url = "");

// A manifest of `version` with entry point game.exe whose package is /client-<version>.zip on
// the server; its digest is zeros until a caller serves the package and sets it.
manifest::LauncherManifest bare_manifest(const qw::testing::PublisherServer& server, const std::string& version);

}  // namespace qw::install::testing
