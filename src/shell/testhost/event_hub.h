#pragma once
// The test host's event hub: every event goes to every open server-sent event stream, framed as
// "event: <name>" and "data: <payload>" lines; an event sent while no stream is open is dropped.
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/event_sink.h"

namespace tarravel::shell {

// One open event stream: what is still to be written to it.
struct Subscriber {
  std::mutex mutex;
  std::condition_variable cv;
  std::string pending;
  bool closed = false;
};

class EventHub final : public core::EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override;

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // Closes every stream, and every one opened later.
  void close_all();

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace tarravel::shell
