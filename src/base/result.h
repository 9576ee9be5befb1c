#pragma once
// Expected failures travel as values: Result<T> holds the value or the page's message text.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tarravel {

template <class T>
using Result = tl::expected<T, std::string>;
using Status = tl::expected<void, std::string>;

// Builds the failure side of a Result: `return fail("Cannot write file: " + why);`
inline tl::unexpected<std::string> fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace tarravel
