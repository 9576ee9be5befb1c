/*
 * Builds a ServiceConfig from the test host's JSON text, pointing every address at loopback unless
 * the file names one. Blank text counts as an empty object. Parse errors, a non-object, a repeated
 * key, a wrong value type or a non-positive limit each fail with an "invalid services file" text.
 * Limits replace the defaults only when present, and the catch-all entry is appended after any
 * given connectTo entries.
 */
#include "core/service_config.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/json.h"

namespace tarravel::core {

namespace {
constexpr const char* kClosedPort = "http://127.0.0.1:9";
}

Result<ServiceConfig> loopback_service_config(std::string_view json_text) {
  // Empty or whitespace-only text becomes "{}", so a blank file yields all loopback addresses and
  // the default limits.
  if (json_text.find_first_not_of(" \t\r\n") == std::string_view::npos) json_text = "{}";
  auto parsed = json::parse(json_text);
  if (!parsed) return fail("invalid services file: " + parsed.error());
  const rapidjson::Value* doc = &*parsed;
  if (!doc->IsObject()) return fail("invalid services file: " + json::invalid_type(*doc, "a map"));

  // A key given twice would leave which one counts to the parser.
  for (auto member = doc->MemberBegin(); member != doc->MemberEnd(); ++member) {
    // Each key is compared with every earlier one, so the error names the later copy:
    // {"a":1,"b":2,"a":3} fails on the third member.
    for (auto earlier = doc->MemberBegin(); earlier != member; ++earlier) {
      if (json::text_of(earlier->name) == json::text_of(member->name)) {
        return fail("invalid services file: " + json::duplicate_field(json::text_of(member->name)));
      }
    }
  }

  ServiceConfig config;
  const std::array<std::pair<const char*, std::string*>, 5> addresses = {{
      {"chorusApi", &config.chorus_api},
      {"chorusFiles", &config.chorus_files},
      {"rhythmverse", &config.rhythmverse},
      {"driveUserContent", &config.drive_user_content},
      {"iconRepository", &config.icon_repository},
  }};
  for (const auto& [key, field] : addresses) {
    *field = kClosedPort;
    auto it = doc->FindMember(key);
    if (it == doc->MemberEnd()) continue;
    if (auto read = json::read_string(it->value, *field); !read) {
      return fail(std::string("invalid services file: `") + key + "`: " + read.error());
    }
    while (!field->empty() && field->back() == '/') field->pop_back();
  }
  if (auto it = doc->FindMember("connectTo"); it != doc->MemberEnd()) {
    if (auto read = json::read_string_list(it->value, config.connect_to); !read) {
      return fail("invalid services file: `connectTo`: " + read.error());
    }
  }
  const std::array<std::pair<const char*, int*>, 3> limits = {{
      {"connectTimeoutSeconds", &config.connect_timeout_seconds},
      {"stallSeconds", &config.stall_seconds},
      {"smallAnswerSeconds", &config.small_answer_seconds},
  }};
  for (const auto& [key, field] : limits) {
    auto it = doc->FindMember(key);
    if (it == doc->MemberEnd()) continue;
    std::int32_t seconds = 0;
    // Zero, negatives and values that are not 32-bit integers fail; absent keys keep 30, 60 and
    // 120.
    if (!json::read_i32(it->value, seconds) || seconds <= 0) {
      return fail(std::string("invalid services file: `") + key +
                  "`: expected a positive whole number of seconds");
    }
    *field = seconds;
  }
  // Any host not listed fails at once on loopback instead of reaching the outside.
  config.connect_to.emplace_back("::127.0.0.1:9");
  return config;
}

}  // namespace tarravel::core
