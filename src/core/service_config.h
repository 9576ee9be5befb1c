#pragma once
// Every outside address the program talks to. The program uses the defaults; tests and the test
// host point them at loopback fakes and send named hosts to loopback through `connect_to`.
#include <string>
#include <vector>

#include "base/result.h"

namespace tarravel::core {

struct ServiceConfig {
  std::string chorus_api = "https://api.enchor.us";
  std::string chorus_files = "https://files.enchor.us";
  std::string rhythmverse = "https://rhythmverse.co";
  std::string drive_user_content = "https://drive.usercontent.google.com";
  std::string icon_repository = "https://gitlab.com";
  // libcurl connect-to entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT"; empty for the program.
  std::vector<std::string> connect_to;
  // Every request: the longest wait for a connection, and the longest time without a single byte
  // arriving before the transfer fails. A slow but live download has no overall limit.
  int connect_timeout_seconds = 30;
  int stall_seconds = 60;
  // Small answers (pages, search answers, icons, header windows) end after this long in all,
  // however slowly they still arrive.
  int small_answer_seconds = 120;
};

// The test host's --services file: a JSON object with the optional keys chorusApi, chorusFiles,
// rhythmverse, driveUserContent, iconRepository, connectTo, and the positive integers
// connectTimeoutSeconds, stallSeconds and smallAnswerSeconds (the defaults when absent). A missing
// address points at the closed port http://127.0.0.1:9; the catch-all "::127.0.0.1:9" is appended
// to connectTo.
Result<ServiceConfig> loopback_service_config(std::string_view json_text);

}  // namespace tarravel::core
