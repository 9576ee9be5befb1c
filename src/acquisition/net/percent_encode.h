#pragma once
// Percent-encoding of the texts that go into addresses and form bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarravel::acquisition {

// The characters percent_encode keeps as they are; every other byte becomes %XX (upper-case hex).
enum class UrlKeep {
  Unreserved,   // A-Z a-z 0-9 - . _ ~
  FormValue,    // A-Z a-z 0-9 - . _ *, and a space becomes '+'
  PathSegment,  // printable ASCII but # ? % " < > \ ^ ` { | } (so '/' stays)
};
std::string percent_encode(std::string_view text, UrlKeep keep);

// application/x-www-form-urlencoded: each key and value as UrlKeep::FormValue, pairs joined by
// '&' in the order given.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tarravel::acquisition
