/*
 * Three routes on one FakeServer read maps guarded by mutex_, and the setters may change those
 * maps at any time. The icon handler counts concurrent requests in in_flight_ and keeps the
 * highest count in peak_. It sleeps delay_ while counted, so a test can set a delay, start
 * downloads and read peak_in_flight to see how many overlapped. fake_ is declared last, so it is
 * destroyed first.
 */
#pragma once
// A loopback stand-in for the chart-source icon repository: raw files (icons and sources.txt)
// and the paged tree listing of the icons folder, with the peak of concurrent icon requests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_server.h"

namespace tarravel::fakes {

class FakeIconRepository {
 public:
  FakeIconRepository() {
    auto& server = fake_.server();
    // A 48-thread pool lets that many requests run at once; a smaller pool would cap the peak the
    // test can observe.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.Get("/clonehero/sources/-/raw/master/public/sources.txt",
               [this](const httplib::Request&, httplib::Response& r) {
                 std::lock_guard lock(mutex_);
                 if (!sources_) {
                   r.status = 404;
                   return;
                 }
                 r.set_content(*sources_, "text/plain");
               });
    // Matches the project path whether its slash is sent encoded as "%2F" or literally.
    server.Get(R"(/api/v4/projects/clonehero(?:%2F|/)sources/repository/tree)",
               [this](const httplib::Request& q, httplib::Response& r) {
                 std::lock_guard lock(mutex_);
                 // A request without a "page" parameter looks up the empty string, which answers
                 // 500 unless set_page("") was called.
                 auto it = pages_.find(q.get_param_value("page"));
                 if (it == pages_.end()) {
                   r.status = 500;
                   return;
                 }
                 r.set_content(it->second, "application/json");
               });
    server.Get(R"(/clonehero/sources/-/raw/master/public/icons/(.+))",
               [this](const httplib::Request& q, httplib::Response& r) {
                 int now = ++in_flight_;
                 int seen = peak_.load();
                 // Raises peak_ to now only while now is larger. On failure, compare_exchange_weak
                 // reloads seen, so the loop also ends when another thread has already stored a
                 // peak of at least now. For example, with 3 in flight and a peak of 2, it stores
                 // 3.
                 while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
                 }
                 // The sleep happens outside the lock, so delayed requests overlap instead of
                 // queueing on mutex_.
                 std::this_thread::sleep_for(delay_);
                 {
                   std::lock_guard lock(mutex_);
                   auto it = icons_.find(q.matches[1].str());
                   if (it == icons_.end()) {
                     r.status = 404;
                   } else {
                     r.set_content(it->second, "image/png");
                   }
                 }
                 --in_flight_;
               });
    fake_.start();
  }

  void set_icon(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    icons_[name] = std::move(bytes);
  }
  void set_sources(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    sources_ = std::move(text);
  }
  // The JSON answer of a listing page ("1", "2", ...); a page not set answers 500.
  void set_page(const std::string& page, std::string json) {
    std::lock_guard lock(mutex_);
    pages_[page] = std::move(json);
  }
  void set_icon_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  int peak_in_flight() const { return peak_.load(); }

  fakes::FakeServer& fake() { return fake_; }
  std::string base_url() const { return fake_.base_url(); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> icons_;
  std::optional<std::string> sources_;
  std::map<std::string, std::string> pages_;
  std::chrono::milliseconds delay_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
  fakes::FakeServer fake_;  // last: stopped before the state its handlers use goes away
};

}  // namespace tarravel::fakes
