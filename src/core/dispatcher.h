#pragma once
// The contract of every command and the dispatcher that reads their arguments (with the exact
// argument-error texts), runs each body on the main thread, as a task or as blocking work, and
// answers exactly once. Modules register the bodies they own; a name without a body is unknown.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "core/event_sink.h"
#include "core/records.h"
#include "core/runtime.h"
#include "core/service_config.h"

namespace tarravel::core {

enum class ArgType { Text, OptionalText, TextList, Boolean, U32, U64, F32, SetlistList };
enum class RunOn { MainThread, Task, TaskBlocking };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  // For a text (or a list of texts) that names files or folders: the player's name for it, in
  // the refusal of a NUL character or of a path that is not absolute. Empty for other texts.
  std::string_view path = {};
  bool empty_path_allowed = false;  // an empty text passes the path check
};

struct CommandSpec {
  std::string_view name;
  RunOn run_on;
  bool needs_state;
  std::vector<ArgSpec> args;  // in reading order
};

// Every command, in the order of the contract table.
const std::vector<CommandSpec>& command_contract();
const CommandSpec* find_command_spec(std::string_view name);

// Arguments already read and checked against the command's spec; getters for keys the spec
// does not name (or of another type) are programmer errors.
class Args {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, std::vector<std::string>,
                             bool, std::uint32_t, std::uint64_t, float, std::vector<Setlist>>;

  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  float f32(std::string_view key) const;
  const std::vector<Setlist>& setlists(std::string_view key) const;

  void set(std::string_view key, Value value);

 private:
  const Value& get(std::string_view key) const;
  std::map<std::string, Value, std::less<>> values_;
};

// Reads the arguments of `spec` from the JSON argument object text, in spec order; the first
// failure answers "invalid args `{key}` for command `{name}`: {reason}", or a path argument's
// refusal (check_path_text) as it is.
Result<Args> read_args(const CommandSpec& spec, std::string_view args_json, bool bytes_payload);

class Dispatcher;

struct CommandContext {
  std::string_view command;
  AppState* state;  // the registered state; never null for commands that need it
  EventSink& events;
  const ServiceConfig& services;
  Runtime& runtime;
};

// A body answers compact JSON text, or fails with the page's message text.
using CommandBody = std::function<Result<std::string>(CommandContext& ctx, const Args& args)>;

// One-shot answer to the page: ok with the answer's JSON text, or not ok with the error's JSON
// text (a JSON string).
using Responder = std::function<void(bool ok, std::string json)>;

struct CommandCall {
  std::string name;
  std::string args_json = "{}";  // the argument object
  bool bytes_payload = false;    // the page never sends raw bytes; kept for the error text
  Responder respond;
};

// "Command {} not found"
std::string command_not_found_text(std::string_view name);

// The answer to a task command that finds kMaxRunningCalls of them running.
inline constexpr std::string_view kBusyText =
    "Tarravel is busy: too many calls are running; try again";

class Dispatcher {
 public:
  // Task commands running at once at most. Below the runtime's ceiling, so that each one gets a
  // thread at once and the threads stay bounded however many calls come.
  static constexpr std::size_t kMaxRunningCalls = 256;
  static_assert(kMaxRunningCalls < Runtime::kPoolCeiling);

  Dispatcher(Runtime& runtime, EventSink& events, ServiceConfig services);

  // Registers the managed state; a second registration is refused (the first stays).
  bool set_state(std::unique_ptr<AppState> state);
  AppState* state() const;

  // Installs the body of a command named in the contract (a later body replaces an earlier
  // one); a name outside the contract is a programmer error and throws std::logic_error.
  void register_body(std::string_view name, CommandBody body);
  // Whether `name` has a body installed.
  bool has_body(std::string_view name) const;

  // Handles one call; answers false (and leaves the call unanswered) for an unknown name, which
  // the shell answers with command_not_found_text. Main-thread commands run before it returns
  // and must be dispatched from the shell's main thread. Tasks refer to this dispatcher, so it
  // must outlive every call it started (the program never destroys it while running). A task
  // command past kMaxRunningCalls is answered kBusyText at once.
  bool dispatch_command(CommandCall call);

  Runtime& runtime() { return runtime_; }
  EventSink& events() { return events_; }
  const ServiceConfig& services() const { return services_; }

 private:
  void run(const CommandSpec& spec, const CommandBody& body, CommandCall& call);

  Runtime& runtime_;
  EventSink& events_;
  ServiceConfig services_;
  std::unique_ptr<AppState> state_;
  std::map<std::string, CommandBody, std::less<>> bodies_;
  // Shared with the jobs: a job counts itself out after its answer, when the dispatcher may
  // already be gone.
  std::shared_ptr<std::atomic<std::size_t>> running_calls_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

// Bodies owned by the core: the state commands and the system commands.
void register_state_commands(Dispatcher& dispatcher);
void register_system_commands(Dispatcher& dispatcher);

}  // namespace tarravel::core
