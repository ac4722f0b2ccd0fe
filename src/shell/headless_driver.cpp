#include "shell/headless_driver.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "json/json_reader.hpp"

namespace qw::shell {
namespace {

// {"id":<id>,"ok":<answer>} or {"id":<id>,"error":"<message>"} and a line
// feed, in pieces: an answer can be many megabytes, not to be copied again.
void write_answer_line(std::ostream& output, const std::string& id_text, const CommandResult& result) {
  output << "{\"id\":" << id_text;
  if (result.ok()) {
    output << ",\"ok\":" << *result;
  } else {
    output << ",\"error\":" << json::to_compact_text(nlohmann::json(result.error()));
  }
  output << "}\n";
}

// Whole lines to the output, one writer at a time, and a count of the requests
// still waiting for their answer.
class AnswerLines {
 public:
  explicit AnswerLines(std::ostream& output) : output_(output) {}

  void write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    output_ << line << '\n';
    output_.flush();
  }

  void request_started() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }

  void answer(const std::string& id_text, const CommandResult& result) {
    {
      std::lock_guard lock(mutex_);
      write_answer_line(output_, id_text, result);
      output_.flush();
      --pending_;
      if (pending_ == 0 && exit_code_) std::_Exit(*exit_code_);
    }
    all_answered_.notify_all();
  }

  // The process ends with the code as soon as no request waits for its
  // answer, whether or not the input has ended.
  void exit_once_answered(int code) {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    if (pending_ == 0) std::_Exit(code);
  }

  void wait_for_all_answers() {
    std::unique_lock lock(mutex_);
    all_answered_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  std::ostream& output_;
  std::mutex mutex_;
  std::condition_variable all_answered_;
  std::size_t pending_ = 0;
  std::optional<int> exit_code_;
};

class DriverExit : public ExitRequest {
 public:
  explicit DriverExit(std::shared_ptr<AnswerLines> lines) : lines_(std::move(lines)) {}
  void request_exit(int code) override { lines_->exit_once_answered(code); }

 private:
  std::shared_ptr<AnswerLines> lines_;
};

// Events go out as lines among the answers.
class EventLines : public state::EventSink {
 public:
  explicit EventLines(std::shared_ptr<AnswerLines> lines) : lines_(std::move(lines)) {}
  Status emit(std::string_view event, std::string_view payload_json) override {
    lines_->write_line(event_line(event, payload_json));
    return success();
  }

 private:
  std::shared_ptr<AnswerLines> lines_;
};

std::string request_error(std::string_view reason) { return "invalid request line: " + std::string(reason); }

// Reads one request line and hands it to the dispatcher; a line that is no
// request is answered at once.
void handle_line(const LauncherContext& context, const std::shared_ptr<AnswerLines>& lines, const std::string& line) {
  lines->request_started();
  auto request = json::parse_json_text(line);
  std::string id_text = "null";
  if (request && request->is_object() && request->contains("id")) id_text = json::to_compact_text((*request)["id"]);
  Responder responder([lines, id_text](const CommandResult& result) { lines->answer(id_text, result); });
  if (!request) return responder.answer(fail(request_error(request.error())));
  if (!request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
    return responder.answer(fail(request_error("\"cmd\" must be a string")));
  }
  // Moved, not copied: the arguments can hold a manifest of many megabytes.
  nlohmann::json arguments = request->contains("args") ? std::move((*request)["args"]) : nlohmann::json::object();
  CommandInvocation invocation{(*request)["cmd"].get<std::string>(), std::move(arguments), std::move(responder)};
  if (!dispatch_command(context, invocation)) {
    invocation.responder.answer(fail(unknown_command_message(invocation.name)));
  }
}

bool is_blank_line(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

std::string event_line(std::string_view event, std::string_view payload_json) {
  return "{\"event\":" + json::to_compact_text(nlohmann::json(std::string(event))) +
         ",\"payload\":" + std::string(payload_json) + "}";
}

void run_headless_driver(LauncherContext context, std::istream& input, std::ostream& output) {
  auto lines = std::make_shared<AnswerLines>(output);
  EventLines events(lines);
  DriverExit exit_request(lines);
  context.events = &events;
  context.exit_request = &exit_request;
  std::string line;
  while (std::getline(input, line)) {
    if (is_blank_line(line)) continue;
    handle_line(context, lines, line);
    // A request line can be many megabytes: its buffer is not kept while the command runs.
    std::string().swap(line);
  }
  lines->wait_for_all_answers();
}

}  // namespace qw::shell
