// estimate_download: how much an install or update of the chosen package
// would download, by the sizes the manifest declares, never asked of the
// network. It takes the pipeline's road and, on the per-file road, its choice
// of files, with three differences: a blank install folder means the
// installed record's folder (or, without a record, every listed file); an
// installed version equal to the manifest's takes the full package even when
// a patch from it is listed; the download cache is not looked at, so what it
// already holds still counts. Reads installed.json and hashes the folder's
// files, writes nothing but one log line; blocking, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "manifest/records.hpp"

namespace qw::install {

struct DownloadEstimate {
  std::uint64_t bytes = 0;  // declared sizes added up, stopping at the largest value
  std::uint64_t files = 0;  // 1 for a package or patch, else the files to fetch
};

// Fails with the validation message of the manifest or its file manifest, or
// when the file manifest lists one file under two digests; no log line then.
// An unreadable installed record counts as none.
Result<DownloadEstimate> estimate_download(const manifest::LauncherManifest& manifest, const std::string& install_dir);

}  // namespace qw::install
