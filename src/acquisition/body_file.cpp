/*
 * Streams an HTTP response body to a new file whose name depends on the body's first bytes. Chunks
 * are held in memory until kBodyHeadSize bytes of head are known (or the body ends), then the file
 * is reserved through options.name_for and the held bytes are flushed. Later chunks go straight to
 * disk. Any failure, whether the size limit, a write, the close or the transport, removes the
 * file. An empty body reserves no file and returns a BodyFile with an empty path.
 */
#include "acquisition/body_file.h"

#include <unistd.h>

#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/text.h"

namespace tarravel::acquisition {

Result<BodyFile> stream_body_to_file(HttpResponse& response, const BodyFileOptions& options) {
  BodyFile out;
  core::FileHandle file;
  std::string pending;  // bytes that came before the name was chosen
  // Set only by failures raised here, so their text is returned unchanged while transport errors
  // get the "Download interrupted: " prefix.
  std::optional<std::string> own_failure;

  auto stop = [&](std::string text) -> Status {
    own_failure = text;
    return fail(std::move(text));
  };
  auto write = [&](std::string_view bytes) -> Status {
    if (auto wrote = core::write_all(file.get(), bytes); !wrote) {
      return stop(core::errno_text(wrote.error()));
    }
    return {};
  };
  auto open_and_flush = [&]() -> Status {
    auto claimed = core::reserve_unique_file(
        [&](unsigned long long n) { return options.name_for(out.head, n); });
    if (!claimed) return stop(core::errno_text(claimed.error()));
    out.path = std::move(claimed->path);
    file = std::move(claimed->file);
    Status wrote = write(pending);
    // The buffer is released once written; from here on, chunks are written directly.
    pending.clear();
    pending.shrink_to_fit();
    return wrote;
  };

  auto streamed = response.read_body([&](std::string_view chunk) -> Status {
    out.size += chunk.size();
    // Checked before the chunk is written, so an oversized body never lands past the limit.
    if (out.size > options.limit) return stop(options.too_large);
    if (out.head.size() < kBodyHeadSize) {
      out.head.append(chunk.substr(0, kBodyHeadSize - out.head.size()));
    }
    if (file) {
      if (auto wrote = write(chunk); !wrote) return wrote;
    } else {
      pending.append(chunk);
      if (out.head.size() >= kBodyHeadSize) {
        if (auto opened = open_and_flush(); !opened) return opened;
      }
    }
    if (options.progress) options.progress(out.size);
    return {};
  });
  // A body shorter than kBodyHeadSize never triggered the open above, so the file is opened here
  // with the shorter head.
  if (streamed && !file && !pending.empty()) streamed = open_and_flush();
  int closed = file ? file.close() : 0;
  if (streamed && closed != 0) streamed = stop(core::errno_text(closed));
  if (!streamed) {
    // A partly written file is removed whichever step failed.
    if (!out.path.empty()) ::unlink(out.path.c_str());
    return fail(own_failure ? *own_failure : "Download interrupted: " + streamed.error());
  }
  return out;
}

}  // namespace tarravel::acquisition
