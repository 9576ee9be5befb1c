/*
 * Builds a dispatcher over a fresh runtime, a null event sink and an empty service config,
 * registers every command, then checks each command named in the contract has a body.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "core/event_sink.h"
#include "core/runtime.h"

namespace tarravel::app {
namespace {

TEST(RegisterAllCommands, EveryContractCommandHasABody) {
  core::Runtime runtime;
  core::NullEventSink events;
  core::Dispatcher dispatcher(runtime, events, core::ServiceConfig{});
  register_all_commands(dispatcher);
  for (const auto& spec : core::command_contract()) {
    EXPECT_TRUE(dispatcher.has_body(spec.name)) << spec.name;
  }
}

}  // namespace
}  // namespace tarravel::app
