/*
 * Holds the fixed table of commands and runs calls against it. Each entry gives a command's name,
 * where its body runs, whether it needs the application state, and its typed arguments. read_args
 * turns a call's JSON into checked Args by that table, refusing bad paths before any body sees
 * them. The Dispatcher keeps the bodies registered for table names: dispatch_command runs
 * main-thread commands in place and hands task commands to the runtime, up to a cap on calls
 * running at once. run turns every result or exception into exactly one answer.
 */
#include "core/dispatcher.h"

#include <exception>
#include <stdexcept>

#include "core/json.h"
#include "core/text.h"

namespace tarravel::core {

namespace {

using A = ArgType;
using R = RunOn;

// The player's names for the paths that commands take, in their refusals.
constexpr std::string_view kLibraryFolder = kLibraryFolderName;
constexpr std::string_view kDownloadFolder = kDownloadFolderName;
constexpr std::string_view kSongPath = kSongPathName;
constexpr std::string_view kCheckedPath = "The path to look for";
constexpr std::string_view kExportDestination = "The export destination";
constexpr std::string_view kSetlistPackage = "The setlist package";
constexpr std::string_view kDestinationFolder = "The destination folder";

// Entries read as name, thread, needs-state, then arguments in the order read_args checks them, so
// the first bad one answers. A third argument element labels a path for check_path_text, and a
// true fourth lets that path be empty. The table is built once and never changes, so pointers that
// find_command_spec returns stay valid.
const std::vector<CommandSpec>& contract() {
  static const std::vector<CommandSpec> kContract = {
      {"get_settings", R::MainThread, true, {}},
      {"set_library_paths", R::MainThread, true, {{"paths", A::TextList, kLibraryFolder}}},
      {"set_download_path", R::MainThread, true, {{"path", A::Text, kDownloadFolder, true}}},
      {"set_preview_volume", R::MainThread, true, {{"volume", A::F32}}},
      {"get_cached_songs", R::MainThread, true, {}},
      {"get_setlists", R::MainThread, true, {}},
      {"save_setlists", R::MainThread, true, {{"setlists", A::SetlistList}}},
      {"get_downloaded_md5s", R::MainThread, true, {}},
      {"take_store_notices", R::MainThread, true, {}},
      {"missing_paths", R::MainThread, false, {{"paths", A::TextList, kCheckedPath}}},
      {"delete_song", R::TaskBlocking, true, {{"path", A::Text}}},
      {"open_song_path", R::MainThread, false, {{"path", A::Text, kSongPath}}},
      {"open_url", R::MainThread, false, {{"url", A::Text}}},
      {"get_album_art",
       R::MainThread,
       false,
       {{"path", A::Text, kSongPath}, {"artPath", A::OptionalText}}},
      {"get_setlist_catalog", R::MainThread, false, {}},
      {"chorus_files_base", R::MainThread, false, {}},
      {"scan_library", R::TaskBlocking, true, {}},
      {"get_preview_audio",
       R::TaskBlocking,
       false,
       {{"path", A::Text, kSongPath}, {"previewStartMs", A::U64}}},
      {"export_setlist",
       R::TaskBlocking,
       true,
       {{"setlistId", A::Text}, {"dest", A::Text, kExportDestination}, {"format", A::Text}}},
      {"preview_rhythmverse", R::TaskBlocking, false, {{"downloadUrl", A::Text}}},
      {"import_setlist",
       R::Task,
       true,
       {{"src", A::Text, kSetlistPackage}, {"destDir", A::Text, kDestinationFolder}}},
      {"search_chorus",
       R::Task,
       false,
       {{"query", A::Text}, {"page", A::U32}, {"instrument", A::OptionalText}}},
      {"download_chart",
       R::Task,
       true,
       {{"md5", A::Text},
        {"filename", A::Text},
        {"destDir", A::Text, kDestinationFolder},
        {"noVideo", A::Boolean}}},
      {"chorus_chart_source", R::Task, false, {{"md5", A::Text}}},
      {"preview_chorus_chart", R::Task, false, {{"md5", A::Text}}},
      {"search_rhythmverse",
       R::Task,
       false,
       {{"query", A::Text},
        {"page", A::U32},
        {"instrument", A::OptionalText},
        {"year", A::OptionalText},
        {"genre", A::OptionalText}}},
      {"download_rhythmverse",
       R::Task,
       true,
       {{"fileId", A::Text},
        {"downloadUrl", A::Text},
        {"fileName", A::Text},
        {"destDir", A::Text, kDestinationFolder}}},
      {"download_setlist_pack",
       R::Task,
       true,
       {{"name", A::Text}, {"url", A::Text}, {"destDir", A::Text, kDestinationFolder}}},
      {"get_source_icon", R::Task, false, {{"icon", A::Text}}},
  };
  return kContract;
}

// For example, invalid_args("path", "delete_song", "expected a string") gives "invalid args `path`
// for command `delete_song`: expected a string".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += why;
  return out;
}

// Answered by run when a command marked as needing the state is called before set_state took one.
std::string state_missing_text(std::string_view command) {
  return "the application state is not ready: field `state` of command `" + std::string(command) +
         "` cannot be filled";
}

// Reads one argument with the record field reader of its type.
template <class T, class Reader>
Result<Args::Value> read_as(const rapidjson::Value& v, Reader&& read) {
  // The value starts default-built and the field reader fills it; on failure the reader's own
  // error text is passed on, and invalid_args wraps it later.
  T value{};
  if (auto s = read(v, value); !s) return fail(std::move(s.error()));
  return Args::Value(std::move(value));
}

Result<Args::Value> read_value(ArgType type, const rapidjson::Value& v) {
  switch (type) {
    case ArgType::Text:
      return read_as<std::string>(v, json::read_string);
    case ArgType::OptionalText:
      return read_as<std::optional<std::string>>(v, json::read_opt_string);
    case ArgType::TextList:
      return read_as<std::vector<std::string>>(v, json::read_string_list);
    case ArgType::Boolean:
      return read_as<bool>(v, json::read_bool);
    case ArgType::U32:
      return read_as<std::uint32_t>(v, json::read_u32);
    case ArgType::U64:
      return read_as<std::uint64_t>(v, json::read_u64);
    case ArgType::F32:
      return read_as<float>(v, json::read_f32);
    // A setlist list has no field reader, so the whole JSON value goes to the setlist
    // deserializer.
    case ArgType::SetlistList: {
      auto list = deserialize_setlist_list(v);
      if (!list) return fail(std::move(list.error()));
      return Args::Value(std::move(*list));
    }
  }
  // Reached only for a value outside the enumeration, since every listed type returns above.
  return fail("unsupported argument type");
}

// Paths are refused whole before any body reads or writes through them: the OS would cut a
// text at a NUL, and a relative one would act in the program's working folder.
Status check_path_arg(const ArgSpec& arg, const Args::Value& value) {
  // An argument without a label is not a path and is never checked.
  if (arg.path.empty()) return {};
  auto check = [&](const std::string& text) -> Status {
    if (text.empty() && arg.empty_path_allowed) return {};
    return check_path_text(text, arg.path);
  };
  // Only text and text-list values are checked, and in a list the first refused entry answers for
  // the whole list.
  if (const auto* text = std::get_if<std::string>(&value)) return check(*text);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    for (const auto& text : *list) {
      if (auto checked = check(text); !checked) return checked;
    }
  }
  return {};
}

}  // namespace

const std::vector<CommandSpec>& command_contract() { return contract(); }

// A linear search by exact name; nullptr tells callers the command is unknown.
const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& spec : contract()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Asking for a key that read_args did not store is a mistake in a body; run's guard turns the
// throw into the call's error.
const Args::Value& Args::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) throw std::logic_error("argument `" + std::string(key) + "` not read");
  return it->second;
}

template <class T>
static const T& typed(const Args::Value& value, std::string_view key) {
  if (const T* p = std::get_if<T>(&value)) return *p;
  throw std::logic_error("argument `" + std::string(key) + "` read with another type");
}

const std::string& Args::text(std::string_view key) const {
  return typed<std::string>(get(key), key);
}
const std::optional<std::string>& Args::optional_text(std::string_view key) const {
  return typed<std::optional<std::string>>(get(key), key);
}
const std::vector<std::string>& Args::texts(std::string_view key) const {
  return typed<std::vector<std::string>>(get(key), key);
}
bool Args::boolean(std::string_view key) const { return typed<bool>(get(key), key); }
std::uint32_t Args::u32(std::string_view key) const { return typed<std::uint32_t>(get(key), key); }
std::uint64_t Args::u64(std::string_view key) const { return typed<std::uint64_t>(get(key), key); }
float Args::f32(std::string_view key) const { return typed<float>(get(key), key); }
const std::vector<Setlist>& Args::setlists(std::string_view key) const {
  return typed<std::vector<Setlist>>(get(key), key);
}

// insert_or_assign lets a later set of the same key replace the earlier value.
void Args::set(std::string_view key, Value value) {
  values_.insert_or_assign(std::string(key), std::move(value));
}

Result<Args> read_args(const CommandSpec& spec, std::string_view args_json, bool bytes_payload) {
  Args args;
  // A command without arguments ignores the payload completely, even a bytes payload or invalid
  // JSON.
  if (spec.args.empty()) return args;
  // A bytes payload cannot carry named values, so the refusal is reported under the first key.
  if (bytes_payload) {
    const auto key = spec.args.front().key;
    return fail(invalid_args(key, spec.name,
                             "command " + std::string(spec.name) + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  // An empty argument text reads as an empty object, so only optional keys can be satisfied by it.
  auto parsed = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
  if (!parsed) return fail(invalid_args(spec.args.front().key, spec.name, parsed.error()));
  const rapidjson::Value* doc = &*parsed;
  for (const auto& arg : spec.args) {
    // The last member of a repeated key counts, as in a map.
    const rapidjson::Value* found = nullptr;
    // A document that is not an object has no members, so each key counts as missing.
    if (doc->IsObject()) {
      for (const auto& member : doc->GetObject()) {
        if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == arg.key) {
          found = &member.value;
        }
      }
    }
    if (!found) {
      // A missing optional text becomes an empty optional; every other missing key fails the whole
      // call.
      if (arg.type == ArgType::OptionalText) {
        args.set(arg.key, std::optional<std::string>());
        continue;
      }
      return fail(invalid_args(
          arg.key, spec.name,
          "command " + std::string(spec.name) + " missing required key " + std::string(arg.key)));
    }
    auto value = read_value(arg.type, *found);
    if (!value) return fail(invalid_args(arg.key, spec.name, value.error()));
    // A path refusal is answered as check_path_text words it, without the invalid-args prefix.
    if (auto checked = check_path_arg(arg, *value); !checked) return fail(checked.error());
    args.set(arg.key, std::move(*value));
  }
  return args;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(Runtime& runtime, EventSink& events, ServiceConfig services)
    : runtime_(runtime), events_(events), services_(std::move(services)) {}

// The state can be set only once: a second call, or a null state, is refused with false and
// changes nothing.
bool Dispatcher::set_state(std::unique_ptr<AppState> state) {
  if (state_ || !state) return false;
  state_ = std::move(state);
  return true;
}

AppState* Dispatcher::state() const { return state_.get(); }

// Only names in the table can get a body; registering a name again replaces its body.
void Dispatcher::register_body(std::string_view name, CommandBody body) {
  if (!find_command_spec(name)) {
    throw std::logic_error("no command `" + std::string(name) + "` in the contract");
  }
  bodies_.insert_or_assign(std::string(name), std::move(body));
}

bool Dispatcher::has_body(std::string_view name) const { return bodies_.contains(name); }

// False means no such command or no body for it, and the caller then answers the call itself. True
// means this dispatcher took the call, including a busy refusal.
bool Dispatcher::dispatch_command(CommandCall call) {
  const CommandSpec* spec = find_command_spec(call.name);
  if (!spec) return false;
  auto it = bodies_.find(spec->name);
  if (it == bodies_.end()) return false;
  switch (spec->run_on) {
    case RunOn::MainThread:
      run(*spec, it->second, call);
      break;
    case RunOn::Task:
    case RunOn::TaskBlocking: {
      // fetch_add returns the count before this call. If that count has already reached
      // kMaxRunningCalls, the increment is undone and the call is answered with the busy text.
      // Calls on the main thread are never counted.
      if (running_calls_->fetch_add(1) >= kMaxRunningCalls) {
        --*running_calls_;
        try {
          if (call.respond) call.respond(false, json::quote(kBusyText));
        } catch (...) {
          // As in run(): the shell's transport failed.
        }
        return true;
      }
      // The job owns the moved call, and mutable lets run move its respond out. The counter is
      // reached through the captured copy. Because run catches whatever bodies and respond throw,
      // the decrement follows each job.
      auto job = [this, running = running_calls_, spec, body = it->second,
                  moved = std::move(call)]() mutable {
        run(*spec, body, moved);
        --*running;
      };
      // Task bodies go to spawn and TaskBlocking bodies to spawn_blocking.
      if (spec->run_on == RunOn::Task) {
        runtime_.spawn(std::move(job));
      } else {
        runtime_.spawn_blocking(std::move(job));
      }
      break;
    }
  }
  return true;
}

void Dispatcher::run(const CommandSpec& spec, const CommandBody& body, CommandCall& call) {
  bool ok = false;
  std::string answer;
  // The last guard: whatever a body throws becomes the call's error, never a crash.
  try {
    AppState* state = state_.get();
    // The state check comes before argument reading, so a call made without state gets the state
    // text even when its arguments are also bad.
    if (spec.needs_state && !state) {
      answer = state_missing_text(spec.name);
    } else if (auto args = read_args(spec, call.args_json, call.bytes_payload); !args) {
      answer = std::move(args.error());
    } else {
      CommandContext ctx{spec.name, state, events_, services_, runtime_};
      auto result = body(ctx, *args);
      if (result) {
        ok = true;
        // A successful body's text is passed on as JSON as it is, with empty text meaning null;
        // error texts are quoted into JSON strings below.
        answer = result->empty() ? "null" : std::move(*result);
      } else {
        answer = std::move(result.error());
      }
    }
  } catch (const std::exception& e) {
    answer = "command " + std::string(spec.name) + " failed: " + e.what();
  } catch (...) {
    answer = "command " + std::string(spec.name) + " failed";
  }
  // Without a respond callback the work still runs, but its answer is dropped.
  if (!call.respond) return;
  // Moving respond out of the call means it is invoked at most once for this call.
  auto respond = std::move(call.respond);
  try {
    respond(ok, ok ? std::move(answer) : json::quote(answer));
  } catch (...) {
    // The shell's transport failed; there is nobody left to tell.
  }
}

}  // namespace tarravel::core
