/*
 * Turns a page invocation into a run of its command body. The name is looked up in the command
 * table, and the arguments are parsed once into a PendingCall held by a shared pointer. Every
 * listed argument is checked before any body runs, and the body then runs now or later according
 * to the entry's Runs. The shared pointer keeps the arguments and responder alive for task and
 * lane runs that outlast the call.
 */
#include "commands/dispatch.hpp"

#include <string>

#include "state/app.hpp"
#include "commands/command_call.hpp"
#include "commands/command_table.hpp"

namespace kelo::desktop {

namespace {

// The first argument that does not read, as the argument error; nothing when all read.
std::optional<std::string> check_args(const CommandDef& def, const CommandArgs& args) {
  // Stops at the first failure in table order: a paste with both id and confirmed unreadable
  // reports only id.
  for (const ArgDef& arg : def.args()) {
    if (auto checked = args.check(arg.key, arg.kind); !checked) {
      return arg_error_text(def.name, arg.key, checked.error());
    }
  }
  return std::nullopt;
}

// Everything a task needs after the call returned.
struct PendingCall {
  App& app;
  const CommandDef& def;
  CommandArgs args;
  std::shared_ptr<platform::Responder> responder;

  void run() {
    CommandCall call(app, def.name, args, *responder);
    def.body(call);
  }
};

}  // namespace

bool dispatch_command(App& app, platform::Invocation invocation, std::shared_ptr<platform::Responder> responder) {
  const CommandDef* def = find_command(invocation.command);
  if (!def) return false;
  auto pending = std::make_shared<PendingCall>(app, *def, CommandArgs(invocation.args_json), std::move(responder));
  if (auto error = check_args(*def, pending->args)) {
    pending->responder->reject(json_text(*error));
    return true;
  }
  switch (def->runs) {
    case Runs::Main:
      pending->run();
      break;
    case Runs::Task:
      app.tasks.spawn([pending] { pending->run(); });
      break;
    case Runs::Newest:
      // The lane gets two actions: running the body, or, when a newer call replaces this one while
      // it waits, rejecting it so the responder still answers once.
      app.newest->post(app.search_tasks, {[pending] { pending->run(); },
                                   [pending] {
                                     pending->responder->reject(
                                         json_text(std::string(pending->def.name) + " was superseded by a newer call"));
                                   }});
      break;
  }
  return true;
}

bool handle_invoke(App& app, platform::Invocation invocation, std::shared_ptr<platform::Responder> responder) {
  return dispatch_command(app, std::move(invocation), std::move(responder));
}

}  // namespace kelo::desktop
