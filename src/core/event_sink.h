#pragma once
// Where progress events go: the shell pushes them into the page.
#include <string>
#include <string_view>
#include <utility>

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

// Every progress event goes out through here: a page that cannot take one never stops the work
// that sent it.
inline void emit_event(EventSink& sink, std::string_view name, std::string payload_json) noexcept {
  try {
    sink.emit(name, std::move(payload_json));
  } catch (...) {
  }
}

}  // namespace tarravel::core
