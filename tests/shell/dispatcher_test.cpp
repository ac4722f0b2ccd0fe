/*
 * Tests dispatch_command and its commands through the fixture's call helper, against a data home
 * of its own so logs and folders never touch the account's own. Unknown names are refused without
 * an answer. Known commands read their arguments in order and report the first fault, and
 * record_frontend_error writes one log line. open_install_folder and open_logs_folder create their
 * folder and hand its path to the file manager program. A last test checks that a Responder
 * answers only once and answers with an error when dropped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_error.hpp"
#include "shell/commands.hpp"
#include "shell_test_support.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_folder.hpp"

namespace qw::shell {
namespace {

using nlohmann::json;
using qw::testing::IsolatedDataHome;
using qw::testing::read_file;

class DispatcherTest : public testing::CommandTest, public ::testing::Test {
 protected:
  // record_frontend_error writes here, under the isolated data folder, so each test starts without
  // a log.
  std::filesystem::path log_file() const { return home_.data_dir() / "logs" / "launcher.log"; }
  IsolatedDataHome home_;
};

json frontend_error(json line = 12, json column = 7) {
  // The defaults form a valid call; tests pass another line or column to hit one fault at a time.
  return {{"message", "boom"}, {"source", "main.js"}, {"line", line}, {"column", column}, {"stack", "at a\nat b"}};
}

TEST_F(DispatcherTest, NamesThatAreNoCommandAreNotTaken) {
  // Names match exactly: a changed case, a trailing blank, a prefix, an empty name, a dotted name
  // and an added digit are all refused.
  for (std::string name : {"launch_Game", "Open_logs_folder", "open_logs_folder ", "open_logs", "", "shell.window.hide",
                           "record_frontend_error2"}) {
    testing::AnswerBox box;
    CommandInvocation invocation{name, json::object(), box.responder()};
    EXPECT_FALSE(dispatch_command(context_, invocation)) << name;
    EXPECT_FALSE(box.answered()) << name;
  }
  EXPECT_EQ(unknown_command_message("launch_Game"), "command `launch_Game` not found");
}

TEST_F(DispatcherTest, ArgumentsAreReadInTableOrderAndTheFirstFaultNamesArgumentAndCommand) {
  struct Case {
    json arguments;
    std::string error;
  };
  const std::string prefix = "invalid args ";
  // Arguments are read in order, so a call with several faults names only the first; the null
  // message is reported, not the line of -1. line and column must fit u32: -1 and 4294967296 fail
  // as values, while 1.5, "3" and true fail as types.
  std::vector<Case> cases = {
      {json::object(), "invalid args `message` for command `record_frontend_error`: missing required key message"},
      {json(nullptr), "invalid args `message` for command `record_frontend_error`: missing required key message"},
      {{{"message", nullptr}, {"line", -1}},
       "invalid args `message` for command `record_frontend_error`: invalid type: null, expected a string"},
      {{{"message", "m"}, {"source", 5}},
       "invalid args `source` for command `record_frontend_error`: invalid type: integer `5`, expected a string"},
      {frontend_error(-1),
       "invalid args `line` for command `record_frontend_error`: invalid value: integer `-1`, "
       "expected u32"},
      {frontend_error(1.5),
       "invalid args `line` for command `record_frontend_error`: invalid type: floating point `1.5`, expected u32"},
      {frontend_error(4294967296ull),
       "invalid args `line` for command `record_frontend_error`: invalid value: integer `4294967296`, expected u32"},
      {frontend_error("3"),
       "invalid args `line` for command `record_frontend_error`: invalid type: string \"3\", expected u32"},
      {frontend_error(3, true),
       "invalid args `column` for command `record_frontend_error`: invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto answer = call("record_frontend_error", c.arguments);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok()) << c.arguments.dump();
    EXPECT_EQ(answer->error(), c.error);
  }
  // No rejected call may write the log, so the file must not exist at all.
  EXPECT_FALSE(std::filesystem::exists(log_file())) << "a rejected call writes no log line";

  // Removing only stack shows that the last argument is required as well.
  auto wrong_stack = frontend_error();
  wrong_stack.erase("stack");
  auto missing_stack = call("record_frontend_error", wrong_stack);
  ASSERT_FALSE(missing_stack->ok());
  EXPECT_EQ(missing_stack->error(),
            "invalid args `stack` for command `record_frontend_error`: missing required key stack");
}

TEST_F(DispatcherTest, FrontendErrorWritesOneLineWithLineFeedsEscapedAndIgnoresOtherKeys) {
  // 4294967295 is the largest u32 and 0 the smallest, so both edges pass, and the extra key is
  // ignored.
  json arguments = frontend_error(4294967295ull, 0);
  arguments["extra"] = {{"any", "thing"}};
  auto answer = call("record_frontend_error", arguments);
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(**answer, "null");
  std::string log = read_file(log_file());
  // The stack's line feed is written as a backslash and n, keeping the record on one line, which
  // the newline count confirms.
  EXPECT_NE(log.find(" | frontend_error message=boom source=main.js line=4294967295 column=0 stack=at a\\nat b\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(DispatcherTest, OpenInstallFolderRefusesABlankFolder) {
  // Each of these texts, including the escaped multibyte one, must count as blank.
  for (std::string blank : {"", "   ", "\t\n", "\xC2\xA0\xE3\x80\x80"}) {
    auto answer = call("open_install_folder", {{"installDir", blank}});
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "Сначала выберите папку установки");
  }
  auto missing = call("open_install_folder", json::object());
  ASSERT_FALSE(missing->ok());
  EXPECT_EQ(missing->error(),
            "invalid args `installDir` for command `open_install_folder`: missing required key installDir");
}

TEST_F(DispatcherTest, OpenInstallFolderCreatesTheFolderWithItsBlanksAndShowsItsAbsolutePath) {
  qw::testing::TempFolder root;
  // The blanks at both ends of the names must be kept, not trimmed; the recorded arguments are
  // exactly that path on one line.
  std::string folder = (root / " Games dir ").string() + "/Quenwick ";
  auto answer = call("open_install_folder", {{"installDir", folder}});
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(**answer, "null");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(file_manager_.wait_for_arguments(), folder + "\n");
}

TEST_F(DispatcherTest, OpenInstallFolderGivesARelativeOptionLikeFolderAsAnAbsolutePath) {
  qw::testing::TempFolder root;
  auto previous = std::filesystem::current_path();
  // With root as the working folder, --help is a relative path that would read as an option, so
  // the command must pass it made absolute.
  std::filesystem::current_path(root.path());
  auto answer = call("open_install_folder", {{"installDir", "--help"}});
  // The working folder is restored before any ASSERT, because a failing ASSERT returns from the
  // test and would leave it changed.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(file_manager_.wait_for_arguments(), (root / "--help").string() + "\n");
}

TEST_F(DispatcherTest, OpenInstallFolderOpensAnExistingFolderAndReportsSystemFailures) {
  qw::testing::TempFolder root;
  auto existing = call("open_install_folder", {{"installDir", root.path().string()}});
  ASSERT_TRUE(existing->ok()) << existing->error();
  EXPECT_EQ(file_manager_.wait_for_arguments(), root.path().string() + "\n");

  qw::testing::write_file(root / "file", "x");
  auto under_file = call("open_install_folder", {{"installDir", (root / "file" / "sub").string()}});
  ASSERT_FALSE(under_file->ok());
  // Creating a folder under a regular file fails with the system text for ENOTDIR.
  EXPECT_EQ(under_file->error(), platform::system_error_text(ENOTDIR));

  context_.file_manager_program = "qw-no-such-file-manager";
  auto no_program = call("open_install_folder", {{"installDir", root.path().string()}});
  ASSERT_FALSE(no_program->ok());
  // A file manager program that cannot be found yields the not-found text instead of an answer of
  // null.
  EXPECT_EQ(no_program->error(), platform::kProgramNotFoundText);
}

TEST_F(DispatcherTest, OpenInstallFolderRefusesAFolderTextWithANulAndCreatesNothing) {
  qw::testing::TempFolder root;
  // A NUL in the middle or at the very end refuses the whole text.
  for (std::string tail : {std::string("\0sub", 4), std::string("\0", 1)}) {
    auto answer = call("open_install_folder", {{"installDir", (root / "games").string() + tail}});
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), "folder path contains a NUL character");
  }
  EXPECT_TRUE(std::filesystem::is_empty(root.path())) << "the shorter folder before the NUL is not made";
}

TEST_F(DispatcherTest, OpenLogsFolderCreatesTheMissingLogsFolderAndShowsIt) {
  auto logs = home_.data_dir() / "logs";
  // The isolated home starts without a logs folder, so the call itself must create it.
  ASSERT_FALSE(std::filesystem::exists(logs));
  auto answer = call("open_logs_folder", json::object());
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(file_manager_.wait_for_arguments(), logs.string() + "\n");
}

// It answers on the calling thread, so the forked child can call it.
TEST_F(DispatcherTest, OpenLogsFolderFailsWithoutADataFolder) {
  // Without a mount namespace of its own the test cannot take the home away, so it is skipped with
  // the reason.
  if (auto refused = qw::testing::own_mount_namespace_refusal()) {
    GTEST_SKIP() << "needs a mount namespace of its own to give the account no home: " << *refused;
  }
  auto answer = qw::testing::run_without_any_home([&] {
    auto opened = call("open_logs_folder", json::object());
    // The answer is turned into text inside the child: opened on success, the error text
    // otherwise.
    return opened->ok() ? std::string("opened") : opened->error();
  });
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Не удалось определить папку данных лаунчера");
}

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<CommandResult> answers;
  {
    Responder responder([&](const CommandResult& r) { answers.push_back(r); });
    responder.answer(std::string("1"));
    // The second answer is dropped, so only "1" reaches the list.
    responder.answer(std::string("2"));
  }
  {
    Responder dropped([&](const CommandResult& r) { answers.push_back(r); });
    // Moving leaves dropped empty, so only moved answers as it goes out of scope, adding exactly
    // one error rather than two.
    Responder moved(std::move(dropped));
  }
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0].ok()) << answers[0].error();
  EXPECT_EQ(*answers[0], "1");
  ASSERT_FALSE(answers[1].ok());
  EXPECT_EQ(answers[1].error(), "command ended without an answer");
}

}  // namespace
}  // namespace qw::shell
