#pragma once
// The one HTTP client layer (libcurl underneath, never in this header). A new HttpClient per
// command; its requests share a cookie store when asked for one. Every request gives up on a
// connection after ServiceConfig::connect_timeout_seconds and on a transfer that receives nothing
// for ServiceConfig::stall_seconds (every byte counts, also part of a header line); a slow but
// live download has no limit. A small answer (HttpRequest::small_answer) also ends after
// ServiceConfig::small_answer_seconds in all. Redirects followed (http and https
// only), ServiceConfig::connect_to applied to every request. Bodies are pulled chunk by chunk, so
// a download never has to sit in memory whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquisition/net/address_policy.h"
#include "base/result.h"
#include "core/service_config.h"
#include "core/text.h"

namespace tarravel::acquisition {

// The bound of a body read whole unless the caller states another: search answers and pages.
inline constexpr std::uint64_t kTextAnswerLimit = std::uint64_t{16} << 20;

// The value sent as User-Agent by requests that want it.
inline constexpr std::string_view kBrowserUserAgent = "Mozilla/5.0";

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::optional<std::string> body;                           // POST body, sent as given
  // "User-Agent: Mozilla/5.0". Every request wants it except those to the Chorus Encore service
  // and the RhythmVerse search, which send no User-Agent at all.
  bool browser_user_agent = true;
  // Inclusive byte range "bytes=first-last".
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  // A page, a search answer, an icon or a header window: the whole request, headers and body,
  // ends after ServiceConfig::small_answer_seconds ("the answer did not arrive within {}").
  bool small_answer = false;
};

// The answer to one request: status and headers of the final response (after redirects), and a
// body not yet read. Move-only; dropping it aborts the transfer.
class HttpResponse {
 public:
  struct Impl;
  explicit HttpResponse(std::unique_ptr<Impl> impl);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  long status() const;
  bool is_success() const { return status() >= 200 && status() <= 299; }
  // The exact body length when the response states one (Content-Length).
  std::optional<std::uint64_t> content_length() const;
  // The last value of a header of the final response; the name is matched ignoring case.
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body, in arrival order; the empty text at the end. The error is the
  // client's description of the fault (a broken-off body, a reset connection).
  Result<std::string> next_chunk();
  // Every remaining chunk to `sink` in turn; a sink failure stops the transfer and is returned.
  Status read_body(const std::function<Status(std::string_view chunk)>& sink);
  // The rest of the body at once; a body beyond `limit` bytes fails (by its Content-Length
  // before anything is read).
  Result<std::string> read_all(std::uint64_t limit = kTextAnswerLimit);
  // From now on the answer ends by the small-answer limit, counted from when the request was
  // sent: a page where a file might have come.
  void end_as_small_answer();
  // The rest of the body as UTF-8 text, each invalid sequence replaced by U+FFFD.
  Result<std::string> read_text(std::uint64_t limit = kTextAnswerLimit);

 private:
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  // `cookies`: the requests of this client keep and send cookies (downloads through host pages).
  static Result<HttpClient> create(const core::ServiceConfig& services, bool cookies,
                                   Reach reach = Reach::Anywhere);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the request and waits for the final response's headers. The error is the client's
  // description of why no answer arrived (connection refused, name lookup, TLS, bad address).
  Result<HttpResponse> send(const HttpRequest& request);
  // GET with the browser User-Agent.
  Result<HttpResponse> get(std::string url);
  // The same for a small answer (HttpRequest::small_answer).
  Result<HttpResponse> get_small(std::string url);

  // The addresses the client was made with (RhythmVerse and Google Drive bases).
  const core::ServiceConfig& services() const;

  struct Shared;  // opaque: the curl share handle and connect-to list

 private:
  explicit HttpClient(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarravel::acquisition
