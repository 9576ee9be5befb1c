#pragma once
// Where progress events go: the shell pushes them into the page.
#include <string>
#include <string_view>

namespace tarravel::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `name` is e.g. "scan-progress"; `payload_json` is the compact JSON payload. Thread-safe.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

// Drops every event (tests, and before the shell is up).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

}  // namespace tarravel::core
