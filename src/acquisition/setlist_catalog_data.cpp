#include "acquisition/setlist_catalog.h"

namespace tarravel::acquisition {

// Pack names the Download view knows; a pack shows up once its "url" is filled in (in the user
// copy, or here by a program update).
std::string_view builtin_catalog_json() {
  static constexpr std::string_view kText = R"json({
  "_comment": "Fill in the \"url\" of an entry to make the pack appear in the downloader. Google Drive file and folder links, MediaFire pages and direct .zip/.7z/.rar/.sng links download inside the program; MEGA and other pages open in the browser. Names added by program updates are merged in automatically.",
  "official": [
    {"name": "Guitar Hero III: Legends of Rock", "url": ""},
    {"name": "Guitar Hero II", "url": ""},
    {"name": "Guitar Hero World Tour", "url": ""},
    {"name": "Rock Band 3", "url": ""},
    {"name": "Rock Band 3 - DLC", "url": ""}
  ],
  "community": [
    {"name": "Miscellaneous Pack", "url": ""},
    {"name": "Guitar Zero 2", "url": ""},
    {"name": "Easy Access", "url": ""}
  ],
  "csc": [
    {"name": "January 2024: New Year", "url": ""},
    {"name": "Q1 2024: Winter", "url": ""}
  ]
}
)json";
  return kText;
}

}  // namespace tarravel::acquisition
