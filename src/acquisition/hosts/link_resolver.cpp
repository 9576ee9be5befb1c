/*
 * Turns a chart's download link into an open HTTP response for the file itself.
 * fetch_download_link picks the route. A link starting with '/' goes to RhythmVerse, and the
 * lower-cased link is tested for Google Drive or Docs, Dropbox and Mediafire hosts, in that order.
 * Drive may answer with a confirmation page, whose form is sent back. Mediafire's page is searched
 * for the download button's link, and Dropbox links are rewritten to ask for the file directly.
 * HTML is handled by plain substring search, not a parser.
 */
#include "acquisition/hosts/link_resolver.h"

#include "acquisition/net/percent_encode.h"
#include "acquisition/rhythmverse/rhythmverse.h"
#include "core/text.h"

namespace tarravel::acquisition {

namespace {

// Host patterns, tested as substrings of the lower-cased link.
constexpr std::string_view kDriveHost = "drive.google.com";
constexpr std::string_view kDocsHost = "docs.google.com";
constexpr std::string_view kDropboxHost = "dropbox.com";
constexpr std::string_view kMediafireHost = "mediafire.com";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_drive_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Replaces left to right without overlap: "dl=0&dl=0" becomes "dl=1&dl=1".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string dropbox_direct_url(std::string_view link) {
  // Any "dl=0" becomes "dl=1", and a link already holding "dl=1" is kept. Otherwise the flag is
  // added, so "x?a=b" gives "x?a=b&dl=1" and "x" gives "x?dl=1".
  if (contains(link, "dl=0")) return replace_all(link, "dl=0", "dl=1");
  if (contains(link, "dl=1")) return std::string(link);
  return std::string(link) + (contains(link, "?") ? "&dl=1" : "?dl=1");
}

// `url` with `encoded` pairs added to its query: before any fragment, after an existing
// non-empty query with '&'.
std::string with_query_pairs(std::string_view url, std::string_view encoded) {
  if (encoded.empty()) return std::string(url);
  const std::size_t hash = url.find('#');
  const std::string_view before = url.substr(0, hash);
  std::string out(before);
  const std::size_t question = before.find('?');
  // "x#f" with "a=1" gives "x?a=1#f", "x?" gives "x?a=1" and "x?b=2" gives "x?b=2&a=1".
  if (question == std::string_view::npos) {
    out += '?';
  } else if (question + 1 < before.size()) {
    out += '&';
  }
  out.append(encoded);
  if (hash != std::string_view::npos) out.append(url.substr(hash));
  return out;
}

// Visible ASCII and tabs only; anything else is not a header value we can read as text.
bool is_plain_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // Rejects control bytes other than tab, and every byte above 0x7E, including DEL and any
    // non-ASCII byte.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

// Stops at the first character that is not an ASCII letter, digit, '_' or '-'; the result may be
// empty.
std::string take_drive_id_chars(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && is_drive_id_char(text[length])) ++length;
  return std::string(text.substr(0, length));
}

std::optional<std::string> drive_file_id(std::string_view link) {
  // Markers are tried in this order, and a marker followed by no id characters falls through to
  // the next. ".../file/d/AbC_1-x/view" gives "AbC_1-x", while a folder link finds none.
  for (std::string_view marker : {"/file/d/", "?id=", "&id="}) {
    std::size_t at = link.find(marker);
    if (at == std::string_view::npos) continue;
    std::string id = take_drive_id_chars(link.substr(at + marker.size()));
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

std::optional<std::string> html_attr_value(std::string_view fragment, std::string_view name) {
  // Only double-quoted values match. The first `name="` wins, and the value is returned raw up to
  // the next quote, with no entity decoding.
  const std::string pattern = std::string(name) + "=\"";
  std::size_t at = fragment.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + pattern.size();
  std::size_t end = fragment.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(fragment.substr(start, end - start));
}

bool looks_like_html(std::string_view bytes) {
  // Only these four exact prefixes count, so leading whitespace or a byte-order mark makes a page
  // not HTML.
  return bytes.starts_with("<!DOCTYPE") || bytes.starts_with("<!doctype") ||
         bytes.starts_with("<html") || bytes.starts_with("<HTML");
}

bool is_direct_archive_link(std::string_view link) {
  // Only the path before any query or fragment is tested, case-sensitively: "a.zip?x" counts and
  // "a.ZIP" does not.
  std::string_view path = link.substr(0, link.find_first_of("?#"));
  return path.ends_with(".zip") || path.ends_with(".sng") || path.ends_with(".7z") ||
         path.ends_with(".rar");
}

Result<HttpResponse> fetch_google_drive_file(HttpClient& client, std::string_view file_id) {
  const std::string url = client.services().drive_user_content +
                          "/download?id=" + std::string(file_id) + "&export=download";
  auto response = client.get(url);
  if (!response) return fail("Google Drive request failed: " + response.error());
  auto content_type = response->header("Content-Type");
  // A missing Content-Type, or one that is not plain text or not HTML, means the response is the
  // file itself, and it is returned unread.
  if (!content_type || !is_plain_header_value(*content_type) ||
      !contains(*content_type, "text/html")) {
    return response;
  }

  // Google's warning page for large or unscanned files: submit its confirmation form.
  response->end_as_small_answer();
  auto page = response->read_text();
  if (!page) return fail("Google Drive request failed: " + page.error());
  constexpr std::string_view kUnexpected = "Google Drive returned an unexpected page";
  std::size_t form_at = page->find("id=\"download-form\"");
  if (form_at == std::string::npos) return fail(std::string(kUnexpected));
  // The form runs to its first "</form>", or to the end of the page when there is none.
  std::size_t form_end = page->find("</form>", form_at);
  std::string_view form = std::string_view(*page).substr(
      form_at, form_end == std::string::npos ? std::string::npos : form_end - form_at);
  auto action = html_attr_value(form, "action");
  if (!action) return fail(std::string(kUnexpected));

  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t at = 0;
  for (;;) {
    std::size_t input = form.find("<input", at);
    if (input == std::string_view::npos) break;
    std::size_t close = form.find('>', input);
    std::string_view tag = form.substr(
        input, close == std::string_view::npos ? std::string_view::npos : close - input);
    auto name = html_attr_value(tag, "name");
    auto value = html_attr_value(tag, "value");
    // Inputs without both a name and a value are left out; the values are passed on raw for
    // form_urlencode to encode.
    if (name && value) fields.emplace_back(std::move(*name), std::move(*value));
    if (close == std::string_view::npos) break;
    at = close + 1;
  }

  // The form's fields are added to the action URL's query, and the result is fetched with GET.
  auto download = client.get(with_query_pairs(*action, form_urlencode(fields)));
  if (!download) return fail("Google Drive download failed: " + download.error());
  return download;
}

Result<HttpResponse> resolve_mediafire_link(HttpClient& client, std::string_view page_link) {
  auto response = client.get_small(std::string(page_link));
  if (!response) return fail("Mediafire request failed: " + response.error());
  auto page = response->read_text();
  if (!page) return fail("Mediafire request failed: " + page.error());

  constexpr std::string_view kMissing = "Could not find the Mediafire download link";
  const std::string_view text = *page;
  std::size_t id_at = text.find("id=\"downloadButton\"");
  if (id_at == std::string_view::npos) return fail(std::string(kMissing));
  // The last "<a" that ends before the id starts.
  std::size_t anchor = id_at >= 2 ? text.rfind("<a", id_at - 2) : std::string_view::npos;
  if (anchor == std::string_view::npos) return fail(std::string(kMissing));
  // The anchor tag is cut from its "<a" to the first '>' after the id, so its href must lie in
  // that span.
  std::size_t close = text.find('>', id_at);
  if (close == std::string_view::npos) return fail(std::string(kMissing));
  auto href = html_attr_value(text.substr(anchor, close - anchor), "href");
  if (!href) return fail(std::string(kMissing));

  // The href is fetched exactly as found in the page.
  auto download = client.get(*href);
  if (!download) return fail("Mediafire download failed: " + download.error());
  return download;
}

Result<HttpResponse> fetch_download_link(HttpClient& client, std::string_view link) {
  // A link that starts with '/' is taken as a RhythmVerse file path.
  if (!link.empty() && link.front() == '/') return fetch_rhythmverse_file(client, link);

  // Hosts are matched on the lower-cased link, but the Drive id and the URLs are taken from the
  // original link, so the id keeps its case.
  const std::string lower = core::unicode_lower(link);
  if (contains(lower, kDriveHost) || contains(lower, kDocsHost)) {
    auto id = drive_file_id(link);
    if (!id) {
      return fail("Google Drive folders can't be downloaded directly - open it in your browser.");
    }
    return fetch_google_drive_file(client, *id);
  }
  if (contains(lower, kDropboxHost)) {
    auto response = client.get(dropbox_direct_url(link));
    if (!response) return fail("Dropbox download failed: " + response.error());
    return response;
  }
  // Mediafire is tested last among the known hosts; any other link fails with a message asking the
  // user to open it in a browser.
  if (contains(lower, kMediafireHost)) return resolve_mediafire_link(client, link);
  return fail(
      "This chart is hosted on a site we can't download from directly - open it in your "
      "browser.");
}

}  // namespace tarravel::acquisition
