#pragma once
// A loopback stand-in for the Chorus Encore search API and file host: one search answer and a
// table of charts by file name, served whole, without a length, ranged, or broken off.
#include <map>
#include <mutex>
#include <string>

#include "core/service_config.h"
#include "fakes/fake_server.h"

namespace tarravel::fakes {

enum class Delivery { WithLength, NoLength, BreakOff };

struct ServedChart {
  std::string bytes;
  Delivery delivery = Delivery::WithLength;
};

class FakeChorus {
 public:
  FakeChorus();
  // The next search answers.
  void answer_search(int status, std::string body);
  // "<md5>.sng" or "<md5>_novideo.sng"; anything else is 404.
  void serve(const std::string& file, ServedChart chart);
  core::ServiceConfig services() const;
  fakes::FakeServer& server() { return server_; }

 private:
  fakes::FakeServer server_;
  std::mutex mutex_;
  int search_status_ = 200;
  std::string search_body_ = R"({"found":0,"data":[]})";
  std::map<std::string, ServedChart> charts_;
};

}  // namespace tarravel::fakes
