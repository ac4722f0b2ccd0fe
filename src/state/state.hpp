// The launcher's own state: where it keeps its files (the data folder and the
// names in it), the user's settings and the installed-client record with
// their loaders, the per-installation folders and the device identity, the
// text log, the progress event, SHA-256 digests, and the rules that judge a
// path or source from outside before any file is touched.
//
// Everything here is free functions without shared state, callable from any
// thread; the log serialises its writers itself. Loaders move an unparsable
// file aside (quarantine) instead of failing on it. Failures are the one
// message string the caller logs or answers.
#pragma once

#include "state/data_folder.hpp"
#include "state/device_identity.hpp"
#include "state/event_sink.hpp"
#include "state/installed_state.hpp"
#include "state/launcher_log.hpp"
#include "state/launcher_version.hpp"
#include "state/progress.hpp"
#include "state/safe_paths.hpp"
#include "state/settings.hpp"
#include "state/sha256.hpp"
#include "state/state_file.hpp"
