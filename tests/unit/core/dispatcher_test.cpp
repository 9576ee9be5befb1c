/*
 * Tests the command dispatcher, from its static contract to its threading. The contract test
 * counts names, run places and state needs. DispatcherTest registers an echo body for every
 * contract command, so argument parsing, path refusals and error texts can be read straight from
 * the answers. The other tests swap in single bodies to check unknown names, missing state,
 * throwing bodies, inline main-thread calls, calls running side by side and the bound on running
 * calls. They go through the blocking call helper or through dispatch_command with a custom
 * respond.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/json.h"
#include "unit/core/core_fixture.h"

namespace tarravel::core {
namespace {

using testing::call;

TEST(Contract, NamesKeysAndPlacesOfAllCommands) {
  const auto& contract = command_contract();
  // Any change to the contract's size, places or state needs fails these counts.
  ASSERT_EQ(contract.size(), 29u);
  std::set<std::string_view> names;
  int main_thread = 0, blocking = 0, needs_state = 0;
  for (const auto& spec : contract) {
    names.insert(spec.name);
    // Each comparison adds 0 or 1; 15 main-thread plus 5 blocking leaves 9 of the 29 commands in
    // other places.
    main_thread += spec.run_on == RunOn::MainThread;
    blocking += spec.run_on == RunOn::TaskBlocking;
    needs_state += spec.needs_state;
  }
  EXPECT_EQ(names.size(), 29u);
  EXPECT_EQ(main_thread, 15);
  EXPECT_EQ(blocking, 5);
  EXPECT_EQ(needs_state, 16);
  const auto* chart = find_command_spec("download_chart");
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart->args.size(), 4u);
  // Keys are matched exactly, so download_chart's filename and download_rhythmverse's fileName
  // differ only by case, and both matter.
  EXPECT_EQ(chart->args[1].key, "filename");
  EXPECT_EQ(find_command_spec("download_rhythmverse")->args[2].key, "fileName");
  EXPECT_EQ(find_command_spec("get_preview_audio")->args[1].type, ArgType::U64);
  EXPECT_EQ(find_command_spec("search_rhythmverse")->args.size(), 5u);
  // Lookup is case-sensitive.
  EXPECT_EQ(find_command_spec("Get_settings"), nullptr);
}

// A dispatcher whose bodies echo their arguments back.
class DispatcherTest : public ::testing::Test {
 protected:
  // No stored state is loaded; an empty AppState is enough to pass the state check for commands
  // that need one.
  DispatcherTest() : dispatcher_(runtime_, events_, ServiceConfig{}) {
    dispatcher_.set_state(std::make_unique<AppState>());
    for (const auto& spec : command_contract()) {
      // Each body answers a JSON array of its arguments in contract order: texts quoted, optional
      // text or null, lists and setlists by count, numbers and booleans as written.
      dispatcher_.register_body(spec.name,
                                [&spec](CommandContext&, const Args& args) -> Result<std::string> {
                                  std::string out = "[";
                                  for (const auto& arg : spec.args) {
                                    // A comma goes before every element but the first, which is
                                    // the case while out is still just the opening bracket.
                                    if (out.size() > 1) out += ',';
                                    switch (arg.type) {
                                      case ArgType::Text:
                                        out += json::quote(args.text(arg.key));
                                        break;
                                      case ArgType::OptionalText: {
                                        const auto& t = args.optional_text(arg.key);
                                        out += t ? json::quote(*t) : "null";
                                        break;
                                      }
                                      case ArgType::TextList:
                                        out += std::to_string(args.texts(arg.key).size());
                                        break;
                                      case ArgType::Boolean:
                                        out += args.boolean(arg.key) ? "true" : "false";
                                        break;
                                      case ArgType::U32:
                                        out += std::to_string(args.u32(arg.key));
                                        break;
                                      case ArgType::U64:
                                        out += std::to_string(args.u64(arg.key));
                                        break;
                                      case ArgType::F32:
                                        // float_text is used, so 2 comes back as 2.0 and an
                                        // out-of-range f32 as null.
                                        out += json::float_text(args.f32(arg.key));
                                        break;
                                      case ArgType::SetlistList:
                                        out += std::to_string(args.setlists(arg.key).size());
                                        break;
                                    }
                                  }
                                  return out + "]";
                                });
    }
  }

  Runtime runtime_;
  NullEventSink events_;
  Dispatcher dispatcher_;
};

// The table pins the exact error texts. Keys are case-sensitive (Path is ignored), and null is not
// a text. Integers and floats are told apart, and u32 and u64 limits are checked at both ends. An
// optional key may be null or absent, and a setlist may also be given as an array. Args that are
// not a JSON object read as having no keys.
TEST_F(DispatcherTest, ArgumentReadingTexts) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* answer;
  } cases[] = {
      {"delete_song", "{}", false,
       "invalid args `path` for command `delete_song`: command delete_song missing required key "
       "path"},
      {"delete_song", R"({"path":null})", false,
       "invalid args `path` for command `delete_song`: invalid type: null, expected a string"},
      {"delete_song", R"({"path":5})", false,
       "invalid args `path` for command `delete_song`: invalid type: integer `5`, expected a "
       "string"},
      {"delete_song", R"({"Path":"x","path":"y"})", true, R"(["y"])"},
      {"download_chart", R"({"md5":"m","fileName":"f","destDir":"/d","noVideo":true})", false,
       "invalid args `filename` for command `download_chart`: command download_chart missing "
       "required key filename"},
      {"download_chart", R"({"md5":"m","filename":"f","destDir":"/d","noVideo":1})", false,
       "invalid args `noVideo` for command `download_chart`: invalid type: integer `1`, expected "
       "a boolean"},
      {"download_chart", R"({"md5":"m","filename":"f","destDir":"/d","noVideo":false})", true,
       R"(["m","f","/d",false])"},
      {"search_chorus", R"({"query":"q","page":-1})", false,
       "invalid args `page` for command `search_chorus`: invalid value: integer `-1`, expected "
       "u32"},
      {"search_chorus", R"({"query":"q","page":1.5})", false,
       "invalid args `page` for command `search_chorus`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"search_chorus", R"({"query":"q","page":4294967296})", false,
       "invalid args `page` for command `search_chorus`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"search_chorus", R"({"query":"q","page":4294967295,"instrument":"drums"})", true,
       R"(["q",4294967295,"drums"])"},
      {"search_rhythmverse", R"({"query":"q","page":1,"year":null})", true,
       R"(["q",1,null,null,null])"},
      {"get_preview_audio", R"({"path":"/p","previewStartMs":1500.0})", false,
       "invalid args `previewStartMs` for command `get_preview_audio`: invalid type: floating "
       "point `1500.0`, expected u64"},
      {"get_preview_audio", R"({"path":"/p","previewStartMs":-1})", false,
       "invalid args `previewStartMs` for command `get_preview_audio`: invalid value: integer "
       "`-1`, expected u64"},
      {"get_preview_audio", R"({"path":"/p","previewStartMs":18446744073709551615})", true,
       R"(["/p",18446744073709551615])"},
      {"set_preview_volume", R"({"volume":1e39})", true, "[null]"},
      {"set_preview_volume", R"({"volume":2})", true, "[2.0]"},
      {"set_preview_volume", R"({"volume":"1"})", false,
       "invalid args `volume` for command `set_preview_volume`: invalid type: string \"1\", "
       "expected f32"},
      {"set_library_paths", R"({"paths":["/a",2]})", false,
       "invalid args `paths` for command `set_library_paths`: invalid type: integer `2`, "
       "expected a string"},
      {"set_library_paths", R"({"paths":"a"})", false,
       "invalid args `paths` for command `set_library_paths`: invalid type: string \"a\", "
       "expected a sequence"},
      {"save_setlists", R"({"setlists":[{"id":"a","name":"n"},{"id":"b"}]})", false,
       "invalid args `setlists` for command `save_setlists`: missing field `name`"},
      {"save_setlists", R"({"setlists":[{"id":"a","name":"n"},["b","m"]]})", true, "[2]"},
      {"get_album_art", R"({"path":"/p"})", true, R"(["/p",null])"},
      {"get_settings", "not json", true, "[]"},
      {"delete_song", "[1]", false,
       "invalid args `path` for command `delete_song`: command delete_song missing required key "
       "path"},
  };
  for (const auto& c : cases) {
    // call waits for the answer, so each row is finished before the next one starts.
    auto answer = call(dispatcher_, c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.args;
    // Errors come back as a quoted JSON string of the text, while successful answers are the
    // body's JSON as it is.
    EXPECT_EQ(answer.json, c.ok ? std::string(c.answer) : json::quote(c.answer))
        << c.command << " " << c.args;
  }
}

// Each path argument is sent with a NUL, a relative path and "."; each must be refused with the
// argument's description rather than echoed by the body.
TEST_F(DispatcherTest, PathArgumentsAreRefusedWithANulOrWhenRelative) {
  // Every argument that names a file or folder, but the delete's own path (its body answers).
  struct Case {
    const char* command;
    const char* args;  // `%s` stands for the path
    const char* what;
  } cases[] = {
      {"set_library_paths", R"({"paths":["/lib",%s]})", "The library folder"},
      {"set_download_path", R"({"path":%s})", "The download folder"},
      {"missing_paths", R"({"paths":[%s]})", "The path to look for"},
      {"open_song_path", R"({"path":%s})", "The song's path"},
      {"get_album_art", R"({"path":%s})", "The song's path"},
      {"get_preview_audio", R"({"path":%s,"previewStartMs":0})", "The song's path"},
      {"export_setlist", R"({"setlistId":"s","dest":%s,"format":"zip"})", "The export destination"},
      {"import_setlist", R"({"src":%s,"destDir":"/lib"})", "The setlist package"},
      {"import_setlist", R"({"src":"/x.zip","destDir":%s})", "The destination folder"},
      {"download_chart", R"({"md5":"m","filename":"f","destDir":%s,"noVideo":false})",
       "The destination folder"},
      {"download_rhythmverse", R"({"fileId":"i","downloadUrl":"u","fileName":"f","destDir":%s})",
       "The destination folder"},
      {"download_setlist_pack", R"({"name":"n","url":"u","destDir":%s})", "The destination folder"},
  };
  struct Bad {
    const char* json;
    const char* refusal;
  } bad[] = {
      {R"("/lib/Songs\u0000/x")", " contains a NUL character"},
      {R"("lib/Songs")", " must be an absolute path"},
      {R"(".")", " must be an absolute path"},
  };
  std::set<std::string_view> checked;
  for (const auto& c : cases) {
    checked.insert(c.command);
    for (const auto& b : bad) {
      std::string args = c.args;
      // Swaps the %s marker for the bad path's JSON text.
      args.replace(args.find("%s"), 2, b.json);
      auto answer = call(dispatcher_, c.command, args);
      EXPECT_FALSE(answer.ok) << args;
      EXPECT_EQ(answer.json, json::quote(std::string(c.what) + b.refusal)) << args;
    }
  }
  // The path arguments of the contract are the ones above.
  for (const auto& spec : command_contract()) {
    for (const auto& arg : spec.args) {
      if (!arg.path.empty()) {
        EXPECT_TRUE(checked.contains(spec.name)) << spec.name;
      }
    }
  }
  // Twelve rows make eleven commands, since import_setlist has two path arguments.
  EXPECT_EQ(checked.size(), 11u);
  // An empty download folder clears it; a list may be empty.
  EXPECT_TRUE(call(dispatcher_, "set_download_path", R"({"path":""})").ok);
  EXPECT_TRUE(call(dispatcher_, "set_library_paths", R"({"paths":[]})").ok);
}

// A bytes payload has no keys to read, so the first argument read fails; a command without
// arguments still succeeds.
TEST_F(DispatcherTest, BytesPayloadFailsAtTheFirstArgument) {
  auto answer = call(dispatcher_, "import_setlist", "", true);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json,
            json::quote("invalid args `src` for command `import_setlist`: command import_setlist "
                        "expected a value for key src but the IPC call used a bytes payload"));
  EXPECT_TRUE(call(dispatcher_, "get_settings", "", true).ok);
}

TEST_F(DispatcherTest, UnknownNamesAreNotDispatched) {
  // Near misses by case, a trailing space, a missing letter, emptiness and length all miss the
  // contract.
  for (const char* name : {"Get_settings", "get_settings ", "get_setting", "", "nope",
                           "a_name_that_is_far_too_long_for_any"}) {
    CommandCall c;
    c.name = name;
    bool answered = false;
    c.respond = [&](bool, std::string) { answered = true; };
    // An unknown name makes dispatch_command return false without ever calling respond; the
    // not-found text is built separately.
    EXPECT_FALSE(dispatcher_.dispatch_command(std::move(c))) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");

  // A known name with no registered body is refused the same way.
  Dispatcher empty(runtime_, events_, ServiceConfig{});
  CommandCall c;
  c.name = "get_settings";
  EXPECT_FALSE(empty.dispatch_command(std::move(c)));
}

TEST_F(DispatcherTest, MissingStateIsAnsweredForCommandsThatNeedIt) {
  Dispatcher stateless(runtime_, events_, ServiceConfig{});
  stateless.register_body("scan_library", [](CommandContext&, const Args&) -> Result<std::string> {
    return std::string("[]");
  });
  stateless.register_body("open_url", [](CommandContext&, const Args&) -> Result<std::string> {
    return std::string("null");
  });
  // scan_library needs state, so with none set its body never runs, and the error names the
  // missing state field and the command; open_url needs no state and runs.
  auto scan = call(stateless, "scan_library");
  EXPECT_FALSE(scan.ok);
  EXPECT_NE(scan.json.find("field `state`"), std::string::npos) << scan.json;
  EXPECT_NE(scan.json.find("`scan_library`"), std::string::npos) << scan.json;
  EXPECT_TRUE(call(stateless, "open_url", R"({"url":"x"})").ok);

  // State can be set once: a second set_state returns false and the first AppState stays.
  EXPECT_TRUE(stateless.set_state(std::make_unique<AppState>()));
  AppState* first = stateless.state();
  EXPECT_FALSE(stateless.set_state(std::make_unique<AppState>()));
  EXPECT_EQ(stateless.state(), first);
}

TEST_F(DispatcherTest, ThrowingBodiesAndBodyFailuresBecomeErrorAnswersOnce) {
  std::atomic<int> answers{0};
  // An exception from a body becomes an error answer that carries its message.
  dispatcher_.register_body("open_url", [](CommandContext&, const Args&) -> Result<std::string> {
    throw std::runtime_error("boom");
  });
  // Reading a key the command does not declare fails the call instead of answering null.
  dispatcher_.register_body("chorus_chart_source",
                            [](CommandContext&, const Args& a) -> Result<std::string> {
                              (void)a.u32("not-a-key");  // a programmer error
                              return std::string("null");
                            });
  dispatcher_.register_body("get_source_icon",
                            [](CommandContext&, const Args&) -> Result<std::string> {
                              // fail's text is sent as a JSON string with its quotes escaped.
                              return fail("Could not do \"it\"");
                            });
  auto thrown = call(dispatcher_, "open_url", R"({"url":"x"})");
  EXPECT_FALSE(thrown.ok);
  EXPECT_NE(thrown.json.find("boom"), std::string::npos);
  EXPECT_FALSE(call(dispatcher_, "chorus_chart_source", R"({"md5":"x"})").ok);
  auto failed = call(dispatcher_, "get_source_icon", R"({"icon":"x"})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("Could not do \"it\"")");
  // Registering a body for a name outside the contract throws logic_error.
  EXPECT_THROW(dispatcher_.register_body("not_a_command", {}), std::logic_error);

  CommandCall c;
  c.name = "open_url";
  c.args_json = R"({"url":"x"})";
  // A respond that throws is still called exactly once: the dispatcher does not retry it with an
  // error answer, and dispatch_command still reports the call as taken.
  c.respond = [&](bool, std::string) {
    ++answers;
    throw std::runtime_error("transport gone");
  };
  EXPECT_TRUE(dispatcher_.dispatch_command(std::move(c)));
  EXPECT_EQ(answers.load(), 1);
}

TEST_F(DispatcherTest, MainThreadRunsInlineAndTasksRunSideBySide) {
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> inline_ran{false};
  dispatcher_.register_body("get_settings",
                            [&](CommandContext&, const Args&) -> Result<std::string> {
                              // Records whether the body ran on the thread that called
                              // dispatch_command.
                              inline_ran = std::this_thread::get_id() == caller;
                              return std::string("{}");
                            });
  CommandCall c;
  c.name = "get_settings";
  bool answered = false;
  c.respond = [&](bool ok, std::string) { answered = ok; };
  dispatcher_.dispatch_command(std::move(c));
  // The main-thread body ran inline, so respond was called before dispatch_command returned.
  EXPECT_TRUE(answered);  // before dispatch_command returned
  EXPECT_TRUE(inline_ran);

  // Two downloads that each wait for the other can only finish if they run at once.
  std::atomic<int> arrived{0};
  dispatcher_.register_body(
      "download_chart", [&](CommandContext&, const Args& a) -> Result<std::string> {
        ++arrived;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Each body spins until both have arrived or 10 seconds pass; if the two ran one after the
        // other, the first would time out and fail.
        while (arrived < 2 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (arrived < 2) return fail("ran alone");
        return json::quote(a.text("md5"));
      });
  const char* args = R"({"md5":"%s","filename":"f","destDir":"/d","noVideo":false})";
  auto make_args = [&](const char* md5) {
    std::string s = args;
    s.replace(s.find("%s"), 2, md5);
    return s;
  };
  // One call goes from another thread and one from this one, so both are in flight together.
  std::future<testing::Answer> a = std::async(
      std::launch::async, [&] { return call(dispatcher_, "download_chart", make_args("a")); });
  auto b = call(dispatcher_, "download_chart", make_args("b"));
  EXPECT_EQ(b.json, "\"b\"");
  EXPECT_EQ(a.get().json, "\"a\"");
}

// Long calls past the bound are answered busy at once, whether task or blocking work, while a
// main-thread call still runs; once they end, calls are taken again.
TEST_F(DispatcherTest, TaskCallsPastTheBoundAreAnsweredBusyAtOnce) {
  // Every held body blocks on this shared future until release, keeping its running slot.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto hold = [released](CommandContext&, const Args&) -> Result<std::string> {
    released.wait();
    return std::string("true");
  };
  dispatcher_.register_body("download_chart", hold);
  dispatcher_.register_body("scan_library", hold);
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> answers;
  auto send = [&](const char* name, const char* args) {
    CommandCall c;
    c.name = name;
    c.args_json = args;
    c.respond = [&](bool ok, std::string json) {
      std::lock_guard lock(mutex);
      answers.emplace_back(ok, std::move(json));
    };
    dispatcher_.dispatch_command(std::move(c));
  };
  const char* chart = R"({"md5":"a","filename":"f","destDir":"/d","noVideo":false})";
  constexpr std::size_t kBound = Dispatcher::kMaxRunningCalls;
  // Fills the bound with alternating blocking and task work; scan_library also gets the chart
  // arguments, and the extra keys do not stop it.
  for (std::size_t i = 0; i < kBound; ++i) send(i % 2 ? "download_chart" : "scan_library", chart);
  // One more call of each kind must be answered busy, synchronously.
  send("download_chart", chart);
  send("scan_library", "{}");
  const std::string busy = json::quote(kBusyText);
  {
    std::lock_guard lock(mutex);
    // Only the two refused calls are answered so far; the held ones are still blocked.
    ASSERT_EQ(answers.size(), 2u);  // before dispatch_command returned
    EXPECT_EQ(answers[0], std::make_pair(false, busy));
    EXPECT_EQ(answers[1], std::make_pair(false, busy));
  }
  // A main-thread call is not refused while every slot is held.
  EXPECT_TRUE(call(dispatcher_, "get_settings").ok);

  release.set_value();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto answered = [&] {
    std::lock_guard lock(mutex);
    return answers.size();
  };
  // Waits, for up to 10 seconds, for the kBound held answers plus the two busy ones.
  while (answered() < kBound + 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool taken_again = false;
  // Retries until the deadline, since an answer arriving does not show that its slot has already
  // been given back.
  while (!taken_again && std::chrono::steady_clock::now() < until) {
    taken_again = call(dispatcher_, "download_chart", chart).ok;
  }
  EXPECT_TRUE(taken_again);
  std::lock_guard lock(mutex);
  std::size_t held = 0;
  // Each held call answered true, and the two busy answers are the only other ones.
  for (const auto& [ok, json] : answers) held += ok && json == "true";
  EXPECT_EQ(held, kBound);
}

}  // namespace
}  // namespace tarravel::core
