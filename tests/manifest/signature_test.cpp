/*
 * Tests verify_manifest_signature from start to finish. A manifest is signed with the test signer
 * helpers. The signature is inserted as a top-level manifestSignature member, and verify() reduces
 * each result to "ok" or the exact error text. The cases show that the signature covers the
 * canonical JSON of the document without that member, so key order, whitespace and escapes do not
 * matter while any change of value or number type does. Parse failures, missing signatures, base64
 * faults and public-key faults each have their own message, and the key is checked before the
 * signature. Crafted signatures, the signer tool and a fixture signed by hand check the
 * verification equation itself.
 */
#include "manifest/signature.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include "base/base64.hpp"
#include "json/json_reader.hpp"
#include "manifest/canonical_json.hpp"
#include "manifest/records.hpp"
#include "support/manifest_signer.hpp"
#include "support/temp_folder.hpp"

namespace qw::manifest {
namespace {

using testing::kTestManifestPublicKey;

// Expected text when the signature decodes but does not match the canonical text; it is compared
// verbatim, so a change to the library's message must be mirrored here.
const char* const kMismatch = "Manifest signature не прошла проверку. Возможна подмена manifest.";
// Expected text whenever there is no string-valued top-level manifestSignature, including for
// documents that are not objects.
const char* const kUnsigned = "Manifest не подписан: нет manifestSignature";

const char* const kManifest = R"({
  "version": "1.2.0",
  "packageUrl": "https://cdn.example/client-1.2.0.zip",
  "packageSha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
  "packageSize": 1,
  "entryPoint": "bin/client",
  "releaseNotes": "caf\u00e9 / notes",
  "packages": {"linux-x86_64": {"packageUrl": "u", "packageSha256": "s", "entryPoint": "e", "manifestSignature": "x"}},
  "channel": {"ratio": 0.5, "weights": [1, -2, 1e3]}
})";

// Signs kManifest with the test helper; on failure the EXPECT records the error and an empty
// string is returned instead of dereferencing a failed result.
std::string signed_manifest() {
  auto text = testing::sign_manifest_text(kManifest);
  EXPECT_TRUE(text.ok()) << text.error();
  return text ? *text : "";
}

// Parses the document and has the test signer produce the base64 signature of its canonical form;
// tests reuse it against altered texts to see which changes still verify.
std::string signature_of(std::string_view document) {
  auto value = json::parse_json_text(document);
  EXPECT_TRUE(value.ok());
  auto signature = testing::manifest_signature_for(*value);
  EXPECT_TRUE(signature.ok());
  return *signature;
}

// The document with "manifestSignature" set to a given text, as the first member.
std::string with_signature(std::string_view document, std::string_view signature) {
  std::string text(document);
  // The new member goes right after the first '{', ahead of every existing member. Without a '{',
  // find gives npos, npos + 1 wraps to 0, and the whole text follows the prefix. The signature is
  // pasted unescaped, so inputs such as \\n reach the base64 decoder as real control characters.
  return "{\"manifestSignature\": \"" + std::string(signature) + "\", " + text.substr(text.find('{') + 1);
}

// Flattens the result into one comparable string: "ok" on success, otherwise the library's message
// verbatim.
std::string verify(std::string_view text, std::string_view key = kTestManifestPublicKey) {
  auto verified = verify_manifest_signature(text, key);
  return verified ? "ok" : verified.error();
}

TEST(ManifestSignature, HoldsOverTheCanonicalTextNotTheBytes) {
  const std::string signature = signature_of(kManifest);
  EXPECT_EQ(verify(signed_manifest()), "ok");
  // The same signature, placed by hand as the first member, verifies, so the member's position is
  // irrelevant.
  EXPECT_EQ(verify(with_signature(kManifest, signature)), "ok");

  // Reordered, reformatted, escapes rewritten: the same canonical text.
  const std::string same = R"({"channel":{"weights":[1,-2,1E+3],"ratio":5e-1},"packageSize":1,
      "entryPoint":"bin\/client","packages":{"linux-x86_64":{"manifestSignature":"x","entryPoint":"e",
      "packageSha256":"s","packageUrl":"u"}},"releaseNotes":"café \/ notes","version":"\u0031.2.0",
      "packageSha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "packageUrl":"https://cdn.example/client-1.2.0.zip"})";
  EXPECT_EQ(verify(with_signature(same, signature)), "ok");
}

TEST(ManifestSignature, FailsForAnyChangeOfContent) {
  const std::string signature = signature_of(kManifest);
  // Edits the first occurrence of from in kManifest but keeps the signature of the unedited
  // document.
  auto changed = [&](std::string from, std::string to) {
    std::string text = kManifest;
    text.replace(text.find(from), from.size(), to);
    return with_signature(text, signature);
  };
  // The edits change a number's form (1 to 1.0, 1e3 to 1000), a value, a string, add a null
  // member, remove a member, and change the nested manifestSignature. So integer and floating
  // spellings are distinct, and only the top-level member is left out of the signed text.
  const std::string cases[] = {
      changed("\"packageSize\": 1", "\"packageSize\": 1.0"),
      changed("\"packageSize\": 1", "\"packageSize\": 2"),
      changed("1.2.0\"", "1.2.1\""),
      changed("\"channel\"", "\"extra\": null, \"channel\""),
      changed(",\n  \"channel\": {\"ratio\": 0.5, \"weights\": [1, -2, 1e3]}", ""),
      changed("1e3", "1000"),
      changed("\"manifestSignature\": \"x\"", "\"manifestSignature\": \"y\""),
  };
  for (const auto& text : cases) EXPECT_EQ(verify(text), kMismatch) << text;
}

TEST(ManifestSignature, KeepsTheLaterValueOfARepeatedTopLevelKey) {
  const std::string signature = signature_of(kManifest);
  std::string repeated = with_signature(kManifest, signature);
  // A zero-length replace inserts an earlier version member; the parser keeps the later, original
  // value, so the canonical text and the signature still match.
  repeated.replace(repeated.find("\"version\""), 0, "\"version\": \"0.0.1\", ");
  EXPECT_EQ(verify(repeated), "ok");

  // manifestSignature twice: the later one is checked.
  EXPECT_EQ(verify(with_signature(with_signature(kManifest, signature), "AAAA")), "ok");
}

TEST(ManifestSignature, RejectsUnreadableAndUnsignedDocuments) {
  const std::string signature = signature_of(kManifest);
  const std::pair<std::string, std::string> cases[] = {
      {"\xef\xbb\xbf" + with_signature(kManifest, signature),
       "Manifest JSON не читается: expected value at line 1 column 1"},
      {with_signature(kManifest, signature) + " {}",
       "Manifest JSON не читается: trailing characters at line 10 column 3"},
      {"<html>Not Found</html>", "Manifest JSON не читается: expected value at line 1 column 1"},
      {"[]", kUnsigned},
      {"\"text\"", kUnsigned},
      {"null", kUnsigned},
      {kManifest, kUnsigned},
      {R"({"manifestSignature": null, "version": "1"})", kUnsigned},
      {R"({"manifestSignature": 5, "version": "1"})", kUnsigned},
      {R"({"manifestSignature": ["x"], "version": "1"})", kUnsigned},
      {R"({"ManifestSignature": "x", "version": "1"})", kUnsigned},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(verify(text), message) << text;
}

TEST(ManifestSignature, NamesTheBase64FaultOfTheSignature) {
  const std::string good = signature_of(kManifest);
  // 64 bytes need 22 four-character groups, 88 characters; 64 = 21 * 3 + 1 leaves one byte in the
  // last group, hence "==".
  ASSERT_EQ(good.size(), 88u);
  ASSERT_EQ(good.substr(86), "==");
  const std::string prefix = "manifest signature: base64 не читается: ";
  // Empty decodes to zero bytes and fails only on length. Missing padding, an escaped LF or CR, or
  // a leading space fails decoding with the byte value and its index. Well-formed base64 of 63 or
  // 65 bytes fails only on length.
  const std::pair<std::string, std::string> cases[] = {
      {"", "manifest signature: ожидали 64 байт, получили 0"},
      {good.substr(0, 86), prefix + "invalid padding"},
      {good.substr(0, 40) + "\\n" + good.substr(40), prefix + "invalid symbol 10 at position 40"},
      {good.substr(0, 40) + "\\r\\n" + good.substr(40), prefix + "invalid symbol 13 at position 40"},
      {" " + good, prefix + "invalid symbol 32 at position 0"},
      {good + "\\n", prefix + "invalid symbol 10 at position 88"},
      {good + "\\r\\n", prefix + "invalid symbol 13 at position 88"},
      {testing::base64_text(std::string(63, 'a')), "manifest signature: ожидали 64 байт, получили 63"},
      {testing::base64_text(std::string(65, 'a')), "manifest signature: ожидали 64 байт, получили 65"},
  };
  for (const auto& [signature, message] : cases) {
    EXPECT_EQ(verify(with_signature(kManifest, signature)), message) << signature;
  }
  // The URL-safe alphabet: whichever of "-" or "_" comes first is named.
  std::string url_safe = good;
  // Index of the first symbol that exists only in the standard alphabet; decoding stops there, so
  // the message names that index and the byte value of its URL-safe replacement.
  size_t first = url_safe.find_first_of("+/");
  ASSERT_NE(first, std::string::npos);
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(verify(with_signature(kManifest, url_safe)),
            prefix + "invalid symbol " + std::to_string(url_safe[first]) + " at position " + std::to_string(first));
  // A data-free bit set in the symbol before "==".
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string last_bits = good;
  // Symbol 85 is the second data symbol of the last group. It carries 2 bits of the final byte and
  // 4 unused bits, which a correct encoder leaves zero. Its alphabet index is therefore a multiple
  // of 16, and | 1 always yields a different symbol that differs only in an unused bit.
  last_bits[85] = alphabet[alphabet.find(good[85]) | 1];
  EXPECT_EQ(verify(with_signature(kManifest, last_bits)),
            prefix + "invalid last symbol " + std::to_string(last_bits[85]) + " at position 85");
}

TEST(ManifestSignature, ChecksThePublicKeyBeforeTheSignature) {
  // The signature is not base64, so each expected key message proves the key was checked and
  // refused first.
  const std::string text = with_signature(kManifest, "not base64");
  // Three characters are not a whole base64 group, hence the padding message.
  EXPECT_EQ(verify(text, "abc"), "manifest public key: base64 не читается: invalid padding");
  EXPECT_EQ(verify(text, testing::base64_text(std::string(31, 'k'))),
            "manifest public key: ожидали 32 байт, получили 31");
  // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root, so no point has it.
  std::string not_a_point(32, '\0');
  not_a_point[0] = 2;
  const std::string signed_text = with_signature(kManifest, signature_of(kManifest));
  // The genuine signature is used, so the failure can come only from the key.
  EXPECT_EQ(verify(signed_text, testing::base64_text(not_a_point)),
            "Manifest public key неверный: not a point of the curve");
  // y = p, the field prime itself, is not a canonical encoding.
  std::string y_is_p(32, '\xff');
  // The encoding is little-endian: byte 0 is least significant and byte 31 holds the top bit,
  // which is clear here.
  y_is_p[0] = '\xed';
  y_is_p[31] = '\x7f';
  EXPECT_EQ(verify(signed_text, testing::base64_text(y_is_p)),
            "Manifest public key неверный: y coordinate is not below the field prime");
  // y = 1 gives x = 0, which has no negative.
  std::string negative_zero_x(32, '\0');
  negative_zero_x[0] = 1;
  // Bit 7 of byte 31 is the sign bit of x in the encoding; it is set on top of y = 1.
  negative_zero_x[31] = '\x80';
  EXPECT_EQ(verify(signed_text, testing::base64_text(negative_zero_x)),
            "Manifest public key неверный: x is zero but its sign bit is set");
}

// --- crafted signatures around the group order and small-order points ---

struct BnFree {
  // Deleter that frees the BIGNUM held by a Bn when it goes out of scope.
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The group order L from its hex form, as an owned BIGNUM; a parse failure leaves the pointer
// null.
Bn group_order() {
  BIGNUM* l = nullptr;
  BN_hex2bn(&l, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  return Bn(l);
}

// 32-byte little-endian form, zero-padded at the high end, which is the layout of S in a
// signature.
std::string le32(const BIGNUM* n) {
  std::string bytes(32, '\0');
  BN_bn2lebinpad(n, reinterpret_cast<unsigned char*>(bytes.data()), 32);
  return bytes;
}

TEST(ManifestSignature, RejectsSPlusTheGroupOrder) {
  auto decoded = base::base64_decode(signature_of(kManifest));
  ASSERT_TRUE(decoded.ok());
  const std::string& bytes = *decoded;
  // S is the upper 32 bytes of the 64-byte signature, read little-endian; R is the first 32 and is
  // kept as is.
  Bn s(BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()) + 32, 32, nullptr));
  Bn l = group_order();
  // S + L still fits in 32 bytes and gives the same result modulo L, so only a check that S is
  // below L separates it from the genuine signature; the expected mismatch shows such values are
  // refused.
  ASSERT_TRUE(BN_add(s.get(), s.get(), l.get()));
  std::string stretched = bytes.substr(0, 32) + le32(s.get());
  EXPECT_EQ(verify(with_signature(kManifest, testing::base64_text(stretched))), kMismatch);
}

// k = SHA-512(R || A || M) mod L is odd.
bool k_is_odd(const std::string& r, const std::string& a, const std::string& message) {
  // Hashes R, A and the message in that order, reads the 64-byte digest little-endian and reduces
  // it modulo L; only its parity matters for the order-two key.
  std::string input = r + a + message;
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  Bn k(BN_lebin2bn(digest, sizeof digest, nullptr));
  Bn l = group_order();
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  BN_mod(k.get(), k.get(), l.get(), ctx.get());
  return BN_is_odd(k.get());
}

TEST(ManifestSignature, AcceptsSmallOrderPointsExactlyWhereTheEquationHolds) {
  // A = (0, -1) has order 2: with S = 0, [S]B - [k]A is A for odd k and the
  // identity for even k. A cofactored check would accept both signatures
  // below for every message; a check refusing small order would accept none.
  std::string order_two(32, '\xff');
  // order_two holds the bytes of the point A named above; identity below is the encoding with y =
  // 1.
  order_two[0] = '\xec';
  order_two[31] = '\x7f';
  std::string identity(32, '\0');
  identity[0] = 1;
  const std::string zero_s(32, '\0');
  const std::string key = testing::base64_text(order_two);

  // Twelve messages give both odd and even k; the two final checks make sure both outcomes were
  // actually hit.
  int accepted = 0, rejected = 0;
  for (int n = 0; n < 12; ++n) {
    const std::string message = "{\"n\":" + std::to_string(n) + "}";
    for (const std::string& r : {order_two, identity}) {
      // With S = 0 the check is R = -[k]A, and since A has order 2 that is A for odd k and the
      // identity for even k. So R = A holds exactly when k is odd, and R = identity exactly when k
      // is even.
      const bool holds = k_is_odd(r, order_two, message) == (r == order_two);
      // The message is itself the whole document, with one key and no whitespace, so k is computed
      // over the same bytes the verifier hashes.
      const std::string text = with_signature(message, testing::base64_text(r + zero_s));
      EXPECT_EQ(verify(text, key), holds ? "ok" : kMismatch) << message;
      (holds ? accepted : rejected)++;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
}

TEST(ManifestSignature, AcceptsWhatTheSignerToolWrites) {
  testing::TempFolder folder;
  testing::write_file(folder / "in.json", kManifest);
  // Runs the signer executable, whose path comes from a build definition, to read in.json and
  // write the signed out.json.
  const std::string command =
      std::string(QW_SIGN_MANIFEST_TOOL) + " " + (folder / "in.json").string() + " " + (folder / "out.json").string();
  // A zero exit status is required before its output is checked.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(verify(testing::read_file(folder / "out.json")), "ok");
}

// A manifest signed outside the project: its canonical text was written by hand and signed with
// `openssl pkeyutl -sign -rawin` under the test key, so a change to the launcher's canonical
// form or check that the publisher's signer would not share shows up here.
TEST(ManifestSignature, AcceptsAManifestSignedOutsideTheProject) {
  const std::filesystem::path fixtures = QW_MANIFEST_FIXTURES;
  std::string stored = testing::read_file(fixtures / "hand_signed_manifest.json");
  std::string canonical = testing::read_file(fixtures / "hand_signed_manifest.canonical.txt");

  auto checked = verify_manifest_signature(stored, kTestManifestPublicKey);
  EXPECT_TRUE(checked.ok()) << checked.error();

  auto document = json::parse_json_text(stored);
  ASSERT_TRUE(document.ok()) << document.error();
  // Without the top-level signature, our canonical text must equal the hand-written one byte for
  // byte, which pins the canonical form.
  document->erase("manifestSignature");
  auto ours = canonical_json(*document);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(*ours, canonical);
  // The fixture must also read as a launcher manifest, not only verify.
  EXPECT_TRUE(read_launcher_manifest_text(stored).ok());

  std::string altered = stored;
  // Seven characters are the quoted version; after the edit the document must fail with the
  // mismatch message.
  altered.replace(altered.find("\"1.2.0\""), 7, "\"1.2.1\"");
  auto refused = verify_manifest_signature(altered, kTestManifestPublicKey);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kMismatch);
}

}  // namespace
}  // namespace qw::manifest
