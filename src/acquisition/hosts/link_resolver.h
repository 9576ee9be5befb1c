#pragma once
// Turns a chart or pack link into the HTTP response that carries the file: RhythmVerse site
// links, Google Drive (with its confirmation form), Dropbox and MediaFire pages. Every other host
// is refused with a message that sends the user to the browser. Also the small text tests the
// downloads share. Responses are handed back whatever their status; callers check it.
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/net/http.h"
#include "base/result.h"

namespace tarravel::acquisition {

// The client should be made with cookies (HttpClient::create(services, true)).
Result<HttpResponse> fetch_download_link(HttpClient& client, std::string_view link);

// Google Drive's user-content download of one file id, walking the warning page's
// "download-form" when Google answers one.
Result<HttpResponse> fetch_google_drive_file(HttpClient& client, std::string_view file_id);

// The MediaFire page at `page_link`, then the href of its "downloadButton" anchor.
Result<HttpResponse> resolve_mediafire_link(HttpClient& client, std::string_view page_link);

// The file id of a Google Drive link (".../file/d/ID", "?id=ID", "&id=ID"), or nothing.
std::optional<std::string> drive_file_id(std::string_view link);

// The longest run of ASCII letters, digits, '_' and '-' at the start of `text`.
std::string take_drive_id_chars(std::string_view text);

// The value of the first `name="..."` in `fragment` (exact, case-sensitive, double quotes only).
std::optional<std::string> html_attr_value(std::string_view fragment, std::string_view name);

// A body that begins with "<!DOCTYPE", "<!doctype", "<html" or "<HTML".
bool looks_like_html(std::string_view bytes);

// The link before any '?' or '#' ends in ".zip", ".sng", ".7z" or ".rar" (byte for byte).
bool is_direct_archive_link(std::string_view link);

}  // namespace tarravel::acquisition
