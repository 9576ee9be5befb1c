#include "acquisition/packs/packs_commands.h"

#include "acquisition/icons/source_icon.h"
#include "acquisition/packs/pack_catalog.h"
#include "acquisition/packs/pack_download.h"

namespace tarravel::acquisition {

namespace {

// Both folders are the ones the state was started with; without a state there is no user copy.
CatalogPlaces catalog_places(const core::AppState* state) {
  CatalogPlaces places;
  if (state && !state->data_dir.empty()) places.data_dir = state->data_dir;
  places.icons_dir = source_icons_dir(state);
  // The manifest map is ordered by key, which fixes who wins a shared title.
  for (const auto& [key, entry] : builtin_icon_manifest()) {
    places.manifest_titles.emplace_back(key, entry.title);
  }
  return places;
}

}  // namespace

void register_pack_commands(core::Dispatcher& dispatcher) {
  dispatcher.register_body("get_setlist_catalog",
                           [](core::CommandContext& ctx, const core::Args&) -> Result<std::string> {
                             return catalog_json(load_pack_catalog(catalog_places(ctx.state)));
                           });
  dispatcher.register_body(
      "download_setlist_pack",
      [](core::CommandContext& ctx, const core::Args& args) -> Result<std::string> {
        auto result = download_setlist_pack(*ctx.state, ctx.events, ctx.services, args.text("name"),
                                            args.text("url"), args.text("destDir"));
        if (!result) return fail(result.error());
        return pack_download_result_json(*result);
      });
}

}  // namespace tarravel::acquisition
