#pragma once
// The list and single-record writers that every record's serialize and pretty functions share,
// for the records' own files: one buffer, reserved once, one emitter.
#include <string>
#include <vector>

#include "core/json.h"

namespace tarravel::core::record_writing {

using json::Emitter;

// `reserve` is the expected size in bytes, or per item when `per_item`.
template <class T, class F>
std::string write_list(const std::vector<T>& items, bool pretty, std::size_t reserve, F&& write,
                       bool per_item = false) {
  std::string out;
  out.reserve(per_item ? items.size() * reserve + 2 : reserve);
  Emitter e(out, pretty);
  e.begin_array();
  for (const auto& item : items) write(e, item);
  e.end_array();
  return out;
}

template <class T, class F>
std::string write_one(const T& item, bool pretty, F&& write) {
  std::string out;
  Emitter e(out, pretty);
  write(e, item);
  return out;
}

}  // namespace tarravel::core::record_writing
