#include "core/service_config.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarravel {
namespace {

TEST(ServiceConfig, LoopbackConfigPointsEverythingMissingAtAClosedPort) {
  auto config = core::loopback_service_config(
      R"({"chorusApi":"http://127.0.0.1:4321/api/","rhythmverse":"http://127.0.0.1:4321/rv",)"
      R"("connectTo":["www.dropbox.com:80:127.0.0.1:4321"]})");
  ASSERT_TRUE(config) << config.error();
  // The trailing slash of the given URL is dropped.
  EXPECT_EQ(config->chorus_api, "http://127.0.0.1:4321/api");
  EXPECT_EQ(config->rhythmverse, "http://127.0.0.1:4321/rv");
  EXPECT_EQ(config->chorus_files, "http://127.0.0.1:9");
  EXPECT_EQ(config->drive_user_content, "http://127.0.0.1:9");
  EXPECT_EQ(config->icon_repository, "http://127.0.0.1:9");
  EXPECT_EQ(config->connect_to,
            (std::vector<std::string>{"www.dropbox.com:80:127.0.0.1:4321", "::127.0.0.1:9"}));

  // Empty text reads like an empty object rather than failing.
  auto empty = core::loopback_service_config("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->connect_to, std::vector<std::string>{"::127.0.0.1:9"});
  const std::pair<const char*, const char*> bad[] = {
      {"[]", "invalid type: sequence, expected a map"},
      {R"({"chorusApi":5})", "`chorusApi`: invalid type: integer `5`, expected a string"},
      {R"({"iconRepository":null})", "`iconRepository`: invalid type: null, expected a string"},
      {R"({"connectTo":"x"})", "`connectTo`: invalid type: string \"x\", expected a sequence"},
      {R"({"connectTo":["a",1]})", "`connectTo`: invalid type: integer `1`, expected a string"},
      {"{", "Missing a name for object member. at offset 1"},
      {R"({"rhythmverse":"http://a","stallSeconds":5,"rhythmverse":"http://b"})",
       "duplicate field `rhythmverse`"},
  };
  // A syntax error keeps the JSON parser's own text and offset. A duplicate key fails even with
  // another key between the two copies.
  for (const auto& [text, why] : bad) {
    auto refused = core::loopback_service_config(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), std::string("invalid services file: ") + why) << text;
  }
}

TEST(ServiceConfig, TransferLimitsAreReadInWholeSeconds) {
  auto defaults = core::loopback_service_config("{}");
  ASSERT_TRUE(defaults);
  // When not given, the limits are 30, 60 and 120 seconds.
  EXPECT_EQ(defaults->connect_timeout_seconds, 30);
  EXPECT_EQ(defaults->stall_seconds, 60);
  EXPECT_EQ(defaults->small_answer_seconds, 120);
  auto short_limits = core::loopback_service_config(
      R"({"connectTimeoutSeconds":3,"stallSeconds":2,"smallAnswerSeconds":4})");
  ASSERT_TRUE(short_limits) << short_limits.error();
  EXPECT_EQ(short_limits->connect_timeout_seconds, 3);
  EXPECT_EQ(short_limits->stall_seconds, 2);
  EXPECT_EQ(short_limits->small_answer_seconds, 4);
  // Zero, negative, fractional, quoted, too-large and null values are all refused with the same
  // message.
  for (const char* bad : {R"({"stallSeconds":0})", R"({"stallSeconds":-1})",
                          R"({"stallSeconds":1.5})", R"({"stallSeconds":"2"})",
                          R"({"stallSeconds":3000000000})", R"({"connectTimeoutSeconds":null})"}) {
    auto refused = core::loopback_service_config(bad);
    ASSERT_FALSE(refused) << bad;
    // Picks, from the case's text, the key the message must name.
    const std::string key = std::string_view(bad).find("stall") != std::string_view::npos
                                ? "stallSeconds"
                                : "connectTimeoutSeconds";
    EXPECT_EQ(refused.error(),
              "invalid services file: `" + key + "`: expected a positive whole number of seconds")
        << bad;
  }
}

}  // namespace
}  // namespace tarravel
