/*
 * Turns each emitted event into one frame of event and data lines and appends it to the pending
 * text of every subscribed stream, waking that stream's waiter. close_all marks the hub and every
 * stream closed, and subscribe hands later callers a stream that is already closed.
 */
#include "shell/testhost/event_hub.h"

#include <sstream>

namespace tarravel::shell {

void EventHub::emit(std::string_view name, std::string payload_json) {
  std::string frame = "event: ";
  frame += name;
  frame += '\n';
  // EventSource joins several data lines with "\n", so a payload with line breaks survives.
  std::istringstream lines(payload_json);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    frame += "data: " + line + "\n";
    any = true;
  }
  // An empty payload still yields one data line, so every frame carries one.
  if (!any) frame += "data: \n";
  frame += '\n';
  // The hub lock is held while each subscriber's lock is taken, the same order close_all uses.
  std::lock_guard lock(mutex_);
  for (auto& subscriber : subscribers_) {
    {
      std::lock_guard sub_lock(subscriber->mutex);
      subscriber->pending += frame;
    }
    subscriber->cv.notify_one();
  }
}

std::shared_ptr<Subscriber> EventHub::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  // A stream opened after close_all starts closed and so ends at once.
  if (closed_) subscriber->closed = true;
  subscribers_.push_back(subscriber);
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.remove(subscriber);
}

void EventHub::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& subscriber : subscribers_) {
    {
      std::lock_guard sub_lock(subscriber->mutex);
      subscriber->closed = true;
    }
    subscriber->cv.notify_one();
  }
}

}  // namespace tarravel::shell
