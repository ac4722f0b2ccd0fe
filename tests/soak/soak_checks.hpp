// What must hold after every kill and after the re-run that follows it.
#pragma once

#include <string>
#include <vector>

#include "soak/page_session.hpp"
#include "soak/sandbox.hpp"
#include "soak/soak_releases.hpp"

namespace qw::soak {

// installed.json, settings.json and every device.json are whole and readable
// by the launcher's own readers, and nothing was moved aside as broken.
std::vector<std::string> state_file_problems(const Sandbox& sandbox);

// The update answered, the scan found the client sound, the record and every
// file are those of the new release and the dropped files are gone.
std::vector<std::string> finished_update_problems(const Sandbox& sandbox, const RoadReleases& releases,
                                                  const SessionOutcome& session);

// Files in the game folder that neither the release nor the launcher put there.
std::vector<std::string> stray_files(const Sandbox& sandbox, const RoadReleases& releases);

}  // namespace qw::soak
