/*
 * Registers two command bodies: "get_setlist_catalog" answers the pack catalog as JSON, loaded
 * from the places catalog_places gathers, and "download_setlist_pack" passes the name, url and
 * destDir arguments to download_setlist_pack and answers its result as JSON or its error.
 */
#include "acquisition/packs_commands.h"

#include "acquisition/pack_download.h"
#include "acquisition/setlist_catalog.h"
#include "acquisition/source_icon.h"
#include "platform/platform.h"

namespace tarravel::acquisition {

namespace {

// The data folder is the app identifier under the roaming data folder when the platform gives one;
// otherwise it stays as CatalogPlaces leaves it.
CatalogPlaces catalog_places() {
  CatalogPlaces places;
  if (auto roaming = platform::roaming_data_dir()) places.data_dir = *roaming / core::kAppIdentifier;
  places.icons_dir = source_icons_dir();
  // The manifest map is ordered by key, which fixes who wins a shared title.
  for (const auto& [key, entry] : builtin_icon_manifest()) {
    places.manifest_titles.emplace_back(key, entry.title);
  }
  return places;
}

}  // namespace

void register_pack_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body("get_setlist_catalog",
                           [](core::CommandContext&, const core::Args&) -> Result<std::string> {
                             return catalog_json(load_setlist_catalog(catalog_places()));
                           });
  dispatcher.register_body(
      "download_setlist_pack",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        // Dereferences ctx.state, so this command needs a context that carries a state.
        auto result = download_setlist_pack(*ctx.state, ctx.events, ctx.services,
                                            args.text("name"), args.text("url"),
                                            args.text("destDir"));
        if (!result) return fail(result.error());
        return pack_download_result_json(*result);
      });
}

}  // namespace tarravel::acquisition
