#pragma once
// A dispatcher over a fresh data folder in a temporary directory, and a blocking call helper.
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

using tarravel::testing::read_file;
using tarravel::testing::TempDir;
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
  void SetUp() override { load(); }
  // The data folder may have lost its permissions; the temporary folder restores only its own.
  void TearDown() override {
    dispatcher_.reset();
    std::error_code ec;
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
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

  TempDir temp_;
  const std::filesystem::path root_ = temp_.path();
  Runtime runtime_;
  NullEventSink events_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace tarravel::core::testing
