#pragma once
// Pieces both shells share: the embedded page assets (brotli-compressed, looked up by request
// path), the invoke key, and the bridge script that defines window.__TARRAVEL__ in the page.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarravel::shell {

// One embedded file: its request path ("/index.html"), the brotli stream and the size of the
// decompressed content.
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// The page's build output (or a placeholder page when none was built), and the window icon;
// both tables are generated at build time.
std::span<const EmbeddedAsset> page_assets();
std::span<const EmbeddedAsset> icon_assets();

// The asset a request path names: the query and fragment are dropped and "/" means
// "/index.html". Null when the table holds no such path.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table,
                                std::string_view request_path);

// Decompressed content; nullopt when the stream is corrupt or its size differs from the table's.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// Content type by extension (HTML, JavaScript, CSS, fonts, images); octet-stream otherwise.
std::string_view content_type_for(std::string_view path);

// A fresh per-start key: 16 bytes of the system random source as 32 lower-case hex digits.
std::string make_invoke_key();

// Compares a presented key with the expected one in time independent of where they differ.
bool invoke_key_matches(std::string_view expected, std::string_view presented);

// How the bridge reaches its shell. Calls are POSTs of JSON to `base` + "/invoke/<command>"
// and `base` + "/dialog/<open|save|message>" carrying the key in the X-Invoke-Key header.
// Events come either from a server-sent event stream at `base` + "/events?key=<key>", or are
// pushed by the shell calling window.__TARRAVEL_EVENT__(name, payload).
struct BridgeOptions {
  std::string key;
  std::string base;
  bool server_sent_events = false;
};

// The script that defines window.__TARRAVEL__; it must run before the page's module script.
std::string bridge_script(const BridgeOptions& options);

// `html` with `<script>` + script + `</script>` placed right after the opening head tag (or
// in front of everything when there is none).
std::string inject_script(std::string_view html, std::string_view script);

// The answer a dialog gives when nobody chose anything: null for open and save, "Cancel" for a
// message box (as JSON text).
std::string cancelled_dialog_answer(std::string_view kind);

}  // namespace tarravel::shell
