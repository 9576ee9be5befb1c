#pragma once
// An event sink that keeps every event it is sent, for tests of progress events.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_sink.h"

namespace tarravel::testing {

class RecordingSink final : public core::EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events;

 private:
  std::mutex mutex_;
};

}  // namespace tarravel::testing
