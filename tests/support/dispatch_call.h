#pragma once
// One command call through a real dispatcher, waited for as the page would wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "core/dispatcher.h"

namespace tarravel::testing {

// The answer (ok, JSON) to one call. A name the dispatcher does not know fails the test and
// answers {false, "<unknown>"}; no answer within a minute fails it with {false, "<timeout>"}.
// Only the first answer counts.
inline std::pair<bool, std::string> dispatch_and_wait(core::Dispatcher& dispatcher,
                                                      std::string name, std::string args = "{}",
                                                      bool bytes_payload = false) {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  core::CommandCall c;
  c.name = name;
  c.args_json = std::move(args);
  c.bytes_payload = bytes_payload;
  c.respond = [promise, answered](bool ok, std::string json) {
    if (!answered->exchange(true)) promise->set_value({ok, std::move(json)});
  };
  if (!dispatcher.dispatch_command(std::move(c))) {
    ADD_FAILURE() << "unknown command " << name;
    return {false, "<unknown>"};
  }
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << name;
    return {false, "<timeout>"};
  }
  return future.get();
}

}  // namespace tarravel::testing
