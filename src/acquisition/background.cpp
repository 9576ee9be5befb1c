#include "acquisition/acquisition_commands.h"

namespace tarravel::acquisition {

void start_background_work(core::Dispatcher& /*dispatcher*/,
                           const Result<std::filesystem::path>& /*local_data*/) {}

}  // namespace tarravel::acquisition
