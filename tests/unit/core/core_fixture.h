#pragma once
// A dispatcher over a fresh data folder in a temporary directory, and a blocking call helper.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/dispatcher.h"
#include "support/dispatch_call.h"
#include "support/files.h"

namespace tarravel::core::testing {

struct Answer {
  bool ok = false;
  std::string json;
};

inline std::filesystem::path make_temp_dir(const char* tag) {
  auto base = std::filesystem::temp_directory_path() /
              ("tarravel-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(base);
  return base;
}

using tarravel::testing::read_file;
using tarravel::testing::write_file;

// Sends one call and waits for its answer.
inline Answer call(Dispatcher& dispatcher, std::string name, std::string args = "{}",
                   bool bytes_payload = false) {
  auto [ok, json] = tarravel::testing::dispatch_and_wait(dispatcher, std::move(name),
                                                         std::move(args), bytes_payload);
  return {ok, std::move(json)};
}

class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("core");
    load();
  }
  void TearDown() override {
    dispatcher_.reset();
    std::error_code ec;
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }

  // (Re)builds the dispatcher over the store files in the data folder.
  void load() {
    dispatcher_ = std::make_unique<Dispatcher>(runtime_, events_, ServiceConfig{});
    auto state = load_app_state(root_);
    ASSERT_TRUE(state);
    dispatcher_->set_state(std::move(*state));
    register_state_commands(*dispatcher_);
    register_system_commands(*dispatcher_);
  }

  std::filesystem::path data_dir() const { return root_ / kAppIdentifier; }
  AppState& state() { return *dispatcher_->state(); }
  Answer call(std::string name, std::string args = "{}") {
    return testing::call(*dispatcher_, std::move(name), std::move(args));
  }

  std::filesystem::path root_;
  Runtime runtime_;
  NullEventSink events_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace tarravel::core::testing
