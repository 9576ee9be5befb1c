#include "acquisition/net/http.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "core/text.h"
#include "platform/platform.h"

namespace tarravel::acquisition {

namespace {

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim_ascii(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                         text[end - 1] == '\n')) {
    --end;
  }
  return std::string(text.substr(begin, end - begin));
}

// "HOST:PORT:HOST:PORT" for a URL on 127.0.0.1 or localhost, so that it keeps its own address.
std::optional<std::string> loopback_identity(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> entry;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    const std::string name = core::ascii_lower(host);
    if (name == "127.0.0.1" || name == "localhost") {
      entry = name + ":" + port + ":" + name + ":" + port;
    }
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return entry;
}

// Whether the address names its scheme. curl would otherwise take "host/path" for
// "http://host/path", and links from pages must not be read that loosely.
bool is_absolute_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  const bool absolute =
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return absolute;
}

using Clock = std::chrono::steady_clock;

// All header lines of one response together; curl itself refuses a single line beyond 100 KiB.
constexpr std::size_t kHeaderLimit = 256 * 1024;
// However long a body says it is, no more than this is set aside before it arrives.
constexpr std::uint64_t kReserveLimit = std::uint64_t{64} << 20;

std::string size_text(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string body_too_large(std::uint64_t limit) {
  return "the answer is larger than " + size_text(limit);
}

std::string seconds_text(long long seconds) {
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

struct HttpClient::Shared {
  core::ServiceConfig services;
  bool cookies = false;
  Reach reach = Reach::Anywhere;
  // Host and port (empty: any) of each connect-to entry that names a host and of each service
  // address: the configuration sends them where it means to, so Reach::InternetOnly trusts them.
  std::vector<std::pair<std::string, std::string>> trusted;
  CURLSH* share = nullptr;
  curl_slist* connect_to = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
    curl_slist_free_all(connect_to);
  }
};

struct HttpResponse::Impl {
  std::shared_ptr<HttpClient::Shared> shared;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  curl_slist* connect_to = nullptr;  // per request, when the address is a loopback one
  std::array<char, CURL_ERROR_SIZE> error{};

  std::string pending;  // body bytes delivered by curl and not yet handed out
  bool paused = false;
  bool body_started = false;
  bool done = false;
  bool headers_done = false;     // the blank line after the latest response's headers came
  std::size_t header_bytes = 0;  // of the latest response
  bool header_too_large = false;
  std::chrono::milliseconds stall_limit{60000};
  Clock::time_point last_byte;  // of anything received, or when we began to wait
  Clock::time_point started = Clock::now();
  std::chrono::seconds small_limit{120};
  std::optional<Clock::time_point> deadline;  // of a small answer
  // The open sockets (a connection attempt may race two) and the bytes each had received.
  std::vector<std::pair<int, std::uint64_t>> sockets;
  CURLcode result = CURLE_OK;
  std::string multi_error;
  std::string refused_address;  // a connection Reach::InternetOnly did not open
  std::vector<std::pair<std::string, std::string>> headers;  // of the latest response

  ~Impl() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(request_headers);
    curl_slist_free_all(connect_to);
  }

  std::string describe() const {
    if (!multi_error.empty()) return multi_error;
    if (!refused_address.empty()) return not_on_the_internet(refused_address);
    // curl reports a header line beyond its own bound as a failed allocation.
    if (header_too_large || (result == CURLE_OUT_OF_MEMORY && !headers_done)) {
      return "the response header is too large";
    }
    if (error[0] != '\0') return std::string(error.data());
    return curl_easy_strerror(result);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t length = size * count;
    // One delivery at a time: the next one waits (paused) until this one was taken.
    if (!self->pending.empty()) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.assign(data, length);
    self->body_started = true;
    if (length > 0) self->last_byte = Clock::now();
    return length;
  }

  // The check sees the address curl is about to connect to (after connect-to and every
  // redirect), so neither a name that resolves inwards nor a redirect gets past it. Every socket
  // is noted so the stall clock can count what it received.
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(user);
    if (self->shared->reach == Reach::InternetOnly && !self->trusted_now() &&
        !on_the_internet(&address->addr)) {
      self->refused_address = address_text(&address->addr);
      return CURL_SOCKET_BAD;
    }
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    self->sockets.emplace_back(fd, 0);
    return fd;
  }

  // Whether the address being requested now (the latest redirect's) is one of the trusted.
  bool trusted_now() const {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    const auto target = host_and_port(url);
    if (!target) return false;
    return std::any_of(shared->trusted.begin(), shared->trusted.end(), [&](const auto& entry) {
      return entry.first == target->first &&
             (entry.second.empty() || entry.second == target->second);
    });
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    self->last_byte = Clock::now();
    if (line.starts_with("HTTP/")) {
      // A new response (redirect hop or interim answer) replaces the headers seen so far.
      self->headers.clear();
      self->headers_done = false;
      self->header_bytes = 0;
    }
    self->header_bytes += length;
    if (self->header_bytes > kHeaderLimit) {
      self->header_too_large = true;
      return 0;  // ends the transfer
    }
    if (line == "\r\n" || line == "\n") {
      self->headers_done = true;
    } else if (auto colon = line.find(':');
               !line.starts_with("HTTP/") && colon != std::string_view::npos) {
      self->headers.emplace_back(core::ascii_lower(trim_ascii(line.substr(0, colon))),
                                 trim_ascii(line.substr(colon + 1)));
    }
    return length;
  }

  // Whether the headers in hand are those of the answer itself, not of a hop curl follows.
  bool final_headers_done() const {
    if (!headers_done) return false;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer (100 Continue) or a redirect curl follows is not the answer itself.
    bool hop = code >= 300 && code <= 399 &&
               std::any_of(headers.begin(), headers.end(),
                           [](const auto& header) { return header.first == "location"; });
    return code >= 200 && !hop;
  }

  static int on_close_socket(void* user, curl_socket_t fd) {
    auto& open = static_cast<Impl*>(user)->sockets;
    open.erase(std::remove_if(open.begin(), open.end(),
                              [fd](const auto& socket) { return socket.first == fd; }),
               open.end());
    return ::close(fd);
  }

  // The answer ends at this time, however it still trickles in.
  void end_by_small_limit() {
    if (!deadline) deadline = started + small_limit;
  }

  // Whether the connection is still being made, and so not stalled: the connect limit is
  // curl's. Bytes the socket took count as life even before curl makes a line of them.
  bool connecting(Clock::time_point now) {
    bool connected = false;
    for (auto& [fd, received] : sockets) {
      const platform::SocketProgress progress = platform::socket_progress(fd);
      if (progress.received && *progress.received > received) {
        received = *progress.received;
        last_byte = now;
      }
      connected = connected || !progress.connecting;
    }
    // No socket yet is a name lookup or a hop between connections.
    if (connected) return false;
    last_byte = now;
    return true;
  }

  // Drives the transfer until `ready` holds or it ends. Only time spent here waiting counts
  // towards the stall limit: while the caller works on a chunk the transfer is paused.
  template <class Ready>
  void pump(Ready ready) {
    last_byte = Clock::now();
    while (!ready() && !done) {
      if (paused && pending.empty()) {
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
        if (ready()) break;
      }
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) {
        multi_error = curl_multi_strerror(code);
        done = true;
        result = CURLE_RECV_ERROR;
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
        }
      }
      if (ready() || done) break;
      if (paused && pending.empty()) continue;
      const auto now = Clock::now();
      if (deadline && now >= *deadline) {
        multi_error = "the answer did not arrive within " + seconds_text(small_limit.count());
        done = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      const bool still_connecting = connecting(now);
      auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_byte);
      if (!still_connecting && quiet >= stall_limit) {
        multi_error = "no data received for " + seconds_text(stall_limit.count() / 1000);
        done = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      auto wait =
          std::clamp<std::chrono::milliseconds::rep>((stall_limit - quiet).count(), 1, 1000);
      if (deadline) {
        const auto until_deadline =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
        wait = std::min(wait, until_deadline);
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const {
  long code = 0;
  curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  curl_off_t length = -1;
  if (curl_easy_getinfo(impl_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string wanted = core::ascii_lower(name);
  std::optional<std::string> found;
  for (const auto& [key, value] : impl_->headers) {
    if (key == wanted) found = value;
  }
  return found;
}

Result<std::string> HttpResponse::next_chunk() {
  impl_->pump([this] { return !impl_->pending.empty(); });
  if (!impl_->pending.empty()) return std::exchange(impl_->pending, std::string());
  if (impl_->result != CURLE_OK) return fail(impl_->describe());
  return std::string();
}

Status HttpResponse::read_body(const std::function<Status(std::string_view chunk)>& sink) {
  for (;;) {
    auto chunk = next_chunk();
    if (!chunk) return fail(chunk.error());
    if (chunk->empty()) return {};
    if (auto status = sink(*chunk); !status) return status;
  }
}

Result<std::string> HttpResponse::read_all(std::uint64_t limit) {
  std::string body;
  if (auto length = content_length()) {
    if (*length > limit) return fail(body_too_large(limit));
    body.reserve(static_cast<std::size_t>(std::min(*length, kReserveLimit)));
  }
  auto status = read_body([&body, limit](std::string_view chunk) -> Status {
    if (chunk.size() > limit - body.size()) return fail(body_too_large(limit));
    body.append(chunk);
    return {};
  });
  if (!status) return fail(status.error());
  return body;
}

void HttpResponse::end_as_small_answer() { impl_->end_by_small_limit(); }

Result<std::string> HttpResponse::read_text(std::uint64_t limit) {
  auto body = read_all(limit);
  if (!body) return body;
  return core::utf8_lossy(*body);
}

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

}  // namespace

HttpClient::HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const core::ServiceConfig& services, bool cookies,
                                      Reach reach) {
  ensure_curl_global();
  auto shared = std::make_shared<Shared>();
  shared->services = services;
  shared->cookies = cookies;
  shared->reach = reach;
  for (const std::string* base :
       {&services.chorus_api, &services.chorus_files, &services.rhythmverse,
        &services.drive_user_content, &services.icon_repository}) {
    if (auto named = host_and_port(base->c_str())) shared->trusted.push_back(std::move(*named));
  }
  for (const auto& entry : services.connect_to) {
    if (auto source = connect_to_source(entry)) shared->trusted.push_back(std::move(*source));
    curl_slist* next = curl_slist_append(shared->connect_to, entry.c_str());
    if (next == nullptr) return fail("Could not build the HTTP client: out of memory");
    shared->connect_to = next;
  }
  shared->share = curl_share_init();
  if (shared->share == nullptr) return fail("Could not build the HTTP client: out of memory");
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, &shared->locks);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (cookies) curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return HttpClient(std::move(shared));
}

const core::ServiceConfig& HttpClient::services() const { return shared_->services; }

Result<HttpResponse> HttpClient::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return send(request);
}

Result<HttpResponse> HttpClient::get_small(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.small_answer = true;
  return send(request);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  auto impl = std::make_unique<HttpResponse::Impl>();
  impl->shared = shared_;
  impl->easy = curl_easy_init();
  impl->multi = curl_multi_init();
  if (impl->easy == nullptr || impl->multi == nullptr) {
    return fail("Could not start the request: out of memory");
  }
  CURL* easy = impl->easy;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->error.data());
  if (!is_absolute_url(request.url) ||
      curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) != CURLE_OK) {
    return fail("invalid address: " + request.url);
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const auto& services = shared_->services;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(std::max(1, services.connect_timeout_seconds)));
  impl->stall_limit = std::chrono::seconds(std::max(1, services.stall_seconds));
  impl->small_limit = std::chrono::seconds(std::max(1, services.small_answer_seconds));
  if (request.small_answer) impl->end_by_small_limit();
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpResponse::Impl::on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, impl.get());
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpResponse::Impl::on_close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, impl.get());
  // Links come from outside: only web addresses, never file:// or other schemes.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  if (shared_->cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  if (shared_->connect_to != nullptr) {
    // A loopback address is already where it should go; a catch-all entry must not divert it.
    if (auto self = loopback_identity(request.url)) {
      impl->connect_to = curl_slist_append(nullptr, self->c_str());
      for (curl_slist* entry = shared_->connect_to; entry != nullptr; entry = entry->next) {
        impl->connect_to = curl_slist_append(impl->connect_to, entry->data);
      }
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, impl->connect_to);
    } else {
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, shared_->connect_to);
    }
  }
  if (request.browser_user_agent) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kBrowserUserAgent).c_str());
  }
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(impl->request_headers, line.c_str());
    if (next == nullptr) return fail("Could not start the request: out of memory");
    impl->request_headers = next;
  }
  if (impl->request_headers != nullptr) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, impl->request_headers);
  }
  std::string range_text;
  if (request.range) {
    range_text = std::to_string(request.range->first) + "-" + std::to_string(request.range->second);
    curl_easy_setopt(easy, CURLOPT_RANGE, range_text.c_str());
  }
  if (request.body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
  }
  if (request.method == "POST") {
    if (!request.body) curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpResponse::Impl::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpResponse::Impl::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl.get());

  if (curl_multi_add_handle(impl->multi, easy) != CURLM_OK) {
    return fail("Could not start the request");
  }
  HttpResponse::Impl* raw = impl.get();
  raw->pump([raw] { return raw->body_started; });
  if (raw->done && raw->result != CURLE_OK && !raw->body_started) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // A body that broke off or stalled before its first byte still had an answer: the caller
    // sees the failure when it reads the body.
    const bool answered = raw->result == CURLE_PARTIAL_FILE ||
                          (raw->result == CURLE_OPERATION_TIMEDOUT && raw->final_headers_done());
    if (code == 0 || !answered) return fail(raw->describe());
  }
  return HttpResponse(std::move(impl));
}

}  // namespace tarravel::acquisition
