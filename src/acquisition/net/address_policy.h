#pragma once
// Where the HTTP client may connect. Links taken from a shared package must not make the
// program fetch from the player's own network or machine.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sockaddr;

namespace tarravel::acquisition {

// Where a client's requests may connect.
enum class Reach {
  Anywhere,
  // No connection (redirects included) to a loopback, private, link-local, unspecified or
  // multicast address, IPv4 or IPv6; "localhost" resolves to loopback and is refused with it.
  // The configuration is trusted: a host named by a ServiceConfig::connect_to entry wherever
  // that entry points, and the host and port of each service address.
  InternetOnly,
};

// The failure text of a connection that Reach::InternetOnly refused.
std::string not_on_the_internet(std::string_view address);

// Whether a connection to the address leaves the player's machine and network.
bool on_the_internet(const sockaddr* address);
// The address in its usual text form ("127.0.0.1", "::1").
std::string address_text(const sockaddr* address);

// Host and port of an absolute address, the host lower-cased and without IPv6 brackets.
std::optional<std::pair<std::string, std::string>> host_and_port(const char* url);
// The HOST and PORT of a connect-to entry "HOST:PORT:CONNECT-HOST:CONNECT-PORT"; nothing for an
// entry without a host (a catch-all names no one).
std::optional<std::pair<std::string, std::string>> connect_to_source(std::string_view entry);

}  // namespace tarravel::acquisition
