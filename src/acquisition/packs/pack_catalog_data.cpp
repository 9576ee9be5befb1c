#include "acquisition/packs/pack_catalog.h"

namespace tarravel::acquisition {

// The lists ship empty: we have no verified pack links yet, and a placeholder name with an empty
// "url" written into the user's copy would later hide the real entry of that name.
std::string_view builtin_catalog_json() {
  static constexpr std::string_view kText = R"json({
  "_comment": "Fill in the \"url\" of an entry to make the pack appear in the downloader. Google Drive file and folder links, MediaFire pages and direct .zip/.7z/.rar/.sng links download inside the program; MEGA and other pages open in the browser. Names added by program updates are merged in automatically.",
  "official": [],
  "community": [],
  "csc": []
}
)json";
  return kText;
}

}  // namespace tarravel::acquisition
