/*
 * Checks how a libcurl result code and the detail from its error buffer become the message for a
 * failed transfer. The message is a kind keyword, then libcurl's text for the code, then the
 * detail after a colon. Most cases come from a JSON file that is shared with the page's own test
 * of the same texts. Inline tables cover trailing line ends and details that only repeat the
 * code's text.
 */
#include "platform/curl_transfer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace qw::platform {
namespace {

// Maps the kind names used in the JSON file to the enum. Any name other than these three falls to
// Other, so a misspelt name in the file shows up as a kind mismatch rather than as an error.
TransferFailureKind kind_named(const std::string& name) {
  if (name == "dns") return TransferFailureKind::Dns;
  if (name == "network") return TransferFailureKind::Network;
  if (name == "timed out") return TransferFailureKind::TimedOut;
  return TransferFailureKind::Other;
}

// The same texts feed the page's test of what the player sees for them.
TEST(TransferFailureText, PutsTheKeywordOfTheKindBeforeLibcurlsTextAndDetail) {
  // QW_TRANSFER_FAILURE_TEXTS is a path given at build time. The assertion prints it, so a missing
  // file shows where it was looked for.
  std::ifstream file(QW_TRANSFER_FAILURE_TEXTS);
  ASSERT_TRUE(file) << QW_TRANSFER_FAILURE_TEXTS;
  auto texts = nlohmann::json::parse(file)["texts"];
  // A floor of ten entries keeps an emptied or truncated file from passing with no checks at all.
  ASSERT_GE(texts.size(), 10u);
  for (const auto& entry : texts) {
    // The file holds the numeric code, which is cast straight to CURLcode, so its entries must
    // follow libcurl's numbering.
    auto code = static_cast<CURLcode>(entry["code"].get<int>());
    std::string detail = entry["detail"];
    // The whole entry is printed on a mismatch, so a failing row can be found in the file.
    EXPECT_EQ(transfer_failure_kind(code), kind_named(entry["kind"])) << entry.dump();
    EXPECT_EQ(transfer_failure_text(code, detail.c_str()), entry["text"].get<std::string>());
  }
}

// Any mix of CR and LF at the end of the detail is stripped before the detail is added, as the
// four inline cases show.
TEST(TransferFailureText, DropsTheLineEndsThatEndTheDetail) {
  const std::pair<const char*, const char*> cases[] = {
      {"Recv failure: Connection reset by peer\r\n", "Recv failure: Connection reset by peer"},
      {"Recv failure: Connection reset by peer\r", "Recv failure: Connection reset by peer"},
      {"Recv failure: Connection reset by peer\n", "Recv failure: Connection reset by peer"},
      {"Recv failure: Connection reset by peer\n\r\n\r", "Recv failure: Connection reset by peer"},
  };
  for (const auto& [detail, kept] : cases) {
    EXPECT_EQ(transfer_failure_text(CURLE_RECV_ERROR, detail),
              std::string("network error: Failure when receiving data from the peer: ") + kept)
        << detail;
  }
  // Nothing but line ends: no detail at all, and one that only repeats the text once its line end is gone.
  EXPECT_EQ(transfer_failure_text(CURLE_RECV_ERROR, "\r\n"),
            "network error: Failure when receiving data from the peer");
  // Once the detail is reduced to nothing, the message ends at libcurl's text, with no colon and
  // no empty tail.
  EXPECT_EQ(transfer_failure_text(CURLE_RECV_ERROR, "\r"), "network error: Failure when receiving data from the peer");
  // Once its CR is gone, this detail equals libcurl's own text for the code, so it is left out
  // rather than repeated.
  EXPECT_EQ(transfer_failure_text(CURLE_GOT_NOTHING, "Server returned nothing (no headers, no data)\r"),
            "network error: Server returned nothing (no headers, no data)");
}

TEST(TransferFailureText, LeavesOutADetailThatRepeatsTheText) {
  EXPECT_EQ(transfer_failure_text(CURLE_GOT_NOTHING, "Server returned nothing (no headers, no data)\n"),
            "network error: Server returned nothing (no headers, no data)");
  // An empty detail likewise adds nothing after libcurl's text.
  EXPECT_EQ(transfer_failure_text(CURLE_OPERATION_TIMEDOUT, ""), "request timed out: Timeout was reached");
}

}  // namespace
}  // namespace qw::platform
