/*
 * Checks that emit_progress turns one call into one "launcher-progress" event on the sink. The
 * payload is compact JSON with the keys phase, percent and message in that order. It also checks
 * that phase_word gives each phase its word. RecordingSink keeps what was sent, or fails with a
 * set text.
 */
#include "state/progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "support/recording_sink.hpp"

namespace qw::state {
namespace {

using qw::testing::RecordingSink;
using qw::testing::SentEvent;

TEST(EmitProgress, SendsTheCompactPayloadInKeyOrder) {
  RecordingSink sink;
  ASSERT_TRUE(emit_progress(sink, ProgressPhase::Done, 100, "Клиент установлен").ok());
  ASSERT_TRUE(emit_progress(sink, ProgressPhase::Download, 7, "").ok());
  ASSERT_TRUE(emit_progress(sink, ProgressPhase::LauncherUpdate, 0, "x").ok());
  const std::vector<SentEvent> expected = {
      {"launcher-progress", R"({"phase":"done","percent":100,"message":"Клиент установлен"})"},
      {"launcher-progress", R"({"phase":"download","percent":7,"message":""})"},
      {"launcher-progress", R"({"phase":"launcher-update","percent":0,"message":"x"})"},
  };
  EXPECT_EQ(sink.sent(), expected);
}

TEST(EmitProgress, MessageSurvivesEscapingUnchanged) {
  RecordingSink sink;
  const std::string message = "Файл \"a\\b.swf\"\n\x01";
  ASSERT_TRUE(emit_progress(sink, ProgressPhase::Verify, 42, message).ok());
  // Parsing the payload back shows that the quotes, the backslash, the line feed and the \x01 byte
  // are escaped reversibly.
  auto decoded = nlohmann::json::parse(sink.sent().at(0).payload_json);
  EXPECT_EQ(decoded.at("message"), message);
  EXPECT_EQ(decoded.at("phase"), "verify");
}

// The sink's error text comes back unchanged as the call's error.
TEST(EmitProgress, PassesTheSinksFailureOn) {
  RecordingSink sink;
  sink.fail_with("web view is gone");
  auto sent = emit_progress(sink, ProgressPhase::Extract, 50, "");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "web view is gone");
}

TEST(PhaseWord, NamesEveryPhase) {
  const std::pair<ProgressPhase, const char*> cases[] = {
      {ProgressPhase::Prepare, "prepare"},
      {ProgressPhase::Verify, "verify"},
      {ProgressPhase::Download, "download"},
      {ProgressPhase::Extract, "extract"},
      {ProgressPhase::Install, "install"},
      {ProgressPhase::Done, "done"},
      {ProgressPhase::LauncherUpdate, "launcher-update"},
  };
  // LauncherUpdate is the only two-word phase and is joined with a hyphen.
  for (const auto& [phase, word] : cases) EXPECT_EQ(phase_word(phase), word);
}

}  // namespace
}  // namespace qw::state
