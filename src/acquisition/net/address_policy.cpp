/*
 * Decides which resolved addresses the HTTP client may connect to, and reads the host and port out
 * of URLs and connect-to entries so the client can compare them with the address being requested.
 * on_the_internet sorts an IPv4 or IPv6 socket address against fixed loopback, private, link-local
 * and multicast ranges, and looks through IPv6 forms that carry an IPv4 address. address_text
 * renders the same address for the refusal text that not_on_the_internet builds.
 */
#include "acquisition/net/address_policy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

#include "core/text.h"

namespace tarravel::acquisition {

namespace {

bool ipv4_on_the_internet(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) {
    return (a >> (32 - bits)) == (net >> (32 - bits));
  };
  return !(in(0x00000000, 8) ||   // 0.0.0.0/8, "this network"
           in(0x0A000000, 8) ||   // 10/8
           in(0x64400000, 10) ||  // 100.64/10, carrier-grade NAT
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // 172.16/12
           in(0xC0A80000, 16) ||  // 192.168/16
           in(0xE0000000, 3));    // multicast, reserved, broadcast
}

}  // namespace

std::string not_on_the_internet(std::string_view address) {
  return "refused to connect to " + std::string(address) + ": not an address on the internet";
}

std::optional<std::pair<std::string, std::string>> host_and_port(const char* url) {
  CURLU* parsed = curl_url();
  // The handle is freed on this early return as well as at the end.
  if (parsed == nullptr || url == nullptr) {
    curl_url_cleanup(parsed);
    return std::nullopt;
  }
  std::optional<std::pair<std::string, std::string>> out;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string name = core::ascii_lower(host);
    // Strips the brackets so that "[::1]" compares equal to the "::1" that connect_to_source
    // yields.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    out.emplace(std::move(name), port);
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return out;
}

std::optional<std::pair<std::string, std::string>> connect_to_source(std::string_view entry) {
  std::string host;
  // For example, "[::1]:443:b:80" gives ("::1", "443") and "a.example:443:b:80" gives
  // ("a.example", "443"). ":443:b:80" has an empty host and gives nothing, and "h::b:80" gives an
  // empty port, which trusts any port.
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(entry.substr(1, close - 1));
    entry.remove_prefix(close + 1);
  } else {
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(entry.substr(0, colon));
    entry.remove_prefix(colon);
  }
  if (host.empty() || !entry.starts_with(':')) return std::nullopt;
  entry.remove_prefix(1);
  return std::make_pair(core::ascii_lower(host), std::string(entry.substr(0, entry.find(':'))));
}

bool on_the_internet(const sockaddr* address) {
  // sin_addr arrives in network byte order; ntohl turns it into the order the masks expect.
  if (address->sa_family == AF_INET) {
    return ipv4_on_the_internet(
        ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  // Any family other than IPv4 and IPv6 counts as not on the internet, so it is refused.
  if (address->sa_family != AF_INET6) return false;
  const auto* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  const auto embedded_v4 = [b] {
    return std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 |
           b[15];
  };
  const auto zeros = [b](int from, int to) {
    return std::all_of(b + from, b + to, [](unsigned char c) { return c == 0; });
  };
  // IPv4-mapped (::ffff:a.b.c.d), IPv4-compatible (::a.b.c.d) and NAT64 (64:ff9b::a.b.c.d)
  // addresses reach the IPv4 address inside them.
  if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return ipv4_on_the_internet(embedded_v4());
  // Every address whose first 12 bytes are zero is refused here, whatever IPv4 address it carries.
  if (zeros(0, 12)) return false;  // ::, ::1 and the old compatible form
  // 64:ff9b::/96: bytes 0-3 are 00 64 ff 9b and bytes 4-11 are zero.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12)) {
    return ipv4_on_the_internet(embedded_v4());
  }
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // site-local fec0::/10
  if (b[0] == 0xFF) return false;                           // multicast
  return true;
}

std::string address_text(const sockaddr* address) {
  // Starts empty, so an unknown family gives "".
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

}  // namespace tarravel::acquisition
