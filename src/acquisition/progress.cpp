/*
 * Writes one TransferProgress as a JSON object whose id field name the caller chooses, so
 * RhythmVerse and catalog events share one payload shape.
 */
#include "acquisition/progress.h"

#include "core/json.h"

namespace tarravel::acquisition {

std::string transfer_progress_json(std::string_view id_key, const TransferProgress& progress) {
  std::string out;
  core::json::Emitter em(out);
  em.begin_object();
  em.field(id_key);
  em.str(progress.id);
  em.field("received");
  em.u64(progress.received);
  em.field("total");
  em.u64(progress.total);
  em.field("done");
  em.boolean(progress.done);
  em.field("extracting");
  em.boolean(progress.extracting);
  em.end_object();
  return out;
}

}  // namespace tarravel::acquisition
