#pragma once
// The status line texts of HTTP answers, for the messages that name them.
#include <string>
#include <string_view>

namespace tarravel::acquisition {

// The standard reason phrase of a status code, "<unknown status code>" when it has none.
std::string_view reason_phrase(long status);
// "404 Not Found": the code, a blank and its reason phrase, for "(HTTP {})" messages.
std::string status_text(long status);

}  // namespace tarravel::acquisition
