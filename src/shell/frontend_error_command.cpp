// record_frontend_error: one log line for an error the page's script caught.
#include <fmt/format.h>

#include "shell/command_arguments.hpp"
#include "shell/command_bodies.hpp"
#include "state/state.hpp"

namespace qw::shell {

CommandResult record_frontend_error_command(const LauncherContext&, nlohmann::json&& arguments) {
  CommandArguments args("record_frontend_error", arguments);
  auto message = args.text("message");
  if (!message) return std::move(message).take_error();
  auto source = args.text("source");
  if (!source) return std::move(source).take_error();
  auto line = args.u32("line");
  if (!line) return std::move(line).take_error();
  auto column = args.u32("column");
  if (!column) return std::move(column).take_error();
  auto stack = args.text("stack");
  if (!stack) return std::move(stack).take_error();
  // The texts go in as received; append_log writes each line feed as \n.
  state::append_log(fmt::format("frontend_error message={} source={} line={} column={} stack={}", *message, *source,
                                *line, *column, *stack));
  return std::string("null");
}

}  // namespace qw::shell
