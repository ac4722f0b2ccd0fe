/*
 * Tests how the hidden PowerShell command line is built and how a shell script is launched
 * detached. The script goes to PowerShell as base64 of its UTF-16LE bytes, after fixed switches,
 * and the local decoders turn that back into code units for comparison. The launch must return
 * before the script ends and must run it in a new session. It must fail at once when the shell is
 * missing or the script holds a NUL.
 */
#include "platform/hidden_script.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/system_error.hpp"
#include "support/temp_folder.hpp"

namespace qw::platform {
namespace {

using qw::testing::TempFolder;

// Takes six bits per character and emits a byte each time eight are held, stopping at the first
// '='. For "YQA=", Y and Q give 12 bits, which yields one byte with 4 bits left over; A adds 6
// more and yields the second byte.
std::string base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<unsigned>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// Joins the bytes in pairs, low byte first, into 16-bit units. An odd last byte would be dropped,
// but the even-size assertion before the call rules that out.
std::u16string utf16le_units(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return units;
}

TEST(PowershellCommandLine, PassesTheScriptAsBase64OfUtf16LittleEndian) {
  // Includes backslashes, non-ASCII letters, a doubled single quote, double quotes and a four-byte
  // UTF-8 character. This exercises both the quoting and characters that need two UTF-16 units.
  const std::string script = "Remove-Item -LiteralPath 'C:\\Игры\\O''Brien' # \"done\" \xF0\x9F\x8E\xAE";
  CommandLine line = powershell_hidden_command_line(script);
  EXPECT_EQ(line.program, "powershell.exe");
  // Six switches plus the encoded script make seven arguments.
  ASSERT_EQ(line.arguments.size(), 7u);
  const std::vector<std::string> switches(line.arguments.begin(), line.arguments.begin() + 6);
  EXPECT_EQ(switches, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                                                "-EncodedCommand"}));

  std::string bytes = base64_decode(line.arguments[6]);
  ASSERT_EQ(bytes.size() % 2, 0u);
  // No byte-order mark, and the game pad (U+1F3AE) as a surrogate pair.
  EXPECT_EQ(utf16le_units(bytes), u"Remove-Item -LiteralPath 'C:\\Игры\\O''Brien' # \"done\" \U0001F3AE");
  // The last four bytes are compared literally, which fixes both the order of the surrogates and
  // the low-byte-first layout.
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x3C\xD8\xAE\xDF", 4));
}

TEST(PowershellCommandLine, PadsOnlyWhenTheBytesDoNotFillTheLastGroup) {
  // Each ASCII character becomes two bytes. "a" gives two bytes, which leaves the last group one
  // byte short, hence one '='. "abc" gives six bytes, two whole groups, so there is no padding.
  // Empty input gives empty output.
  EXPECT_EQ(powershell_encoded_command("a"), "YQA=");
  EXPECT_EQ(powershell_encoded_command("abc"), "YQBiAGMA");
  EXPECT_EQ(powershell_encoded_command("Я"), "LwQ=");
  EXPECT_EQ(powershell_encoded_command(""), "");
}

// Reads one line from a FIFO; opening it waits until the writer opens it.
std::string read_line_from(const std::filesystem::path& fifo) {
  // Opening the stream is the step that waits for the writer.
  std::ifstream in(fifo);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(RunHiddenScript, ReturnsWhileTheScriptStillRunsInASessionOfItsOwn) {
  TempFolder folder;
  auto go = folder / "go";
  auto report = folder / "report";
  // Two fifos: go holds the script back until the test releases it, and report carries its answer
  // back.
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);

  // The script blocks on "go" until the test writes to it, so it cannot
  // have finished when the call returns; then it reports its pid and session.
  std::string script =
      "read line < '" + go.string() + "'; echo \"$$ $(cut -d' ' -f6 /proc/$$/stat) $line\" > '" + report.string() + "'";
  // The call must return while the script is still blocked reading go.
  ASSERT_TRUE(run_hidden_script(script).ok());

  { std::ofstream(go) << "released\n"; }
  std::string reported = read_line_from(report);
  auto space = reported.find(' ');
  ASSERT_NE(space, std::string::npos) << reported;
  std::string pid = reported.substr(0, space);
  std::string rest = reported.substr(space + 1);
  // Field 6 of /proc/<pid>/stat is the session id.
  EXPECT_EQ(rest, pid + " released");  // session id == its own pid: a session leader
  // The script's session is not the test's own.
  EXPECT_NE(pid, std::to_string(::getsid(0)));
}

TEST(RunHiddenScript, FailsAtOnceWhenTheShellIsMissing) {
  // The missing shell is reported with the fixed not-found text as soon as the launch is tried.
  auto started = run_hidden_script_with("/nonexistent/sh", "exit 0");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kProgramNotFoundText);

  // The explicit length of 13 keeps the NUL. The whole script is refused rather than cut at the
  // NUL, so the text after it never runs.
  auto with_nul = run_hidden_script(std::string("true\0rm -rf x", 13));
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(), "argument contains a NUL character");
}

}  // namespace
}  // namespace qw::platform
