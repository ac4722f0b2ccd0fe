// The release manifest: its records and readers, the canonical text it is
// signed over, the signature check, validation with the package choice, and
// the fetch that runs them all for a source.
//
// A fetched text goes through verify_manifest_signature, then
// read_launcher_manifest_text, then validate_manifest and choose_package
// (fetch_manifest_task does all of it and writes the log lines); a manifest the
// page sends back is read with launcher_manifest_from_value and validated
// again, never verified. Apart from the fetch, everything here is a pure
// function of its input: no state, no log lines, callable from any thread.
// Failures are the one message string the caller logs or answers.
#pragma once

#include "manifest/canonical_json.hpp"
#include "manifest/fetch.hpp"
#include "manifest/records.hpp"
#include "manifest/signature.hpp"
#include "manifest/validation.hpp"
