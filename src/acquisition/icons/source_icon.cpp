/*
 * Resolves a chart-source icon key to a title and a picture. It checks the local icon folder
 * before the compiled-in manifest, and a picture that is missing is fetched from the icon
 * repository and then cached in the folder. get_source_icon turns the argument into candidate
 * keys, picks a title and then a file name one candidate at a time, and reads the bytes from the
 * folder before trying the network. sync_source_icons fills the same folder ahead of time: it
 * refreshes sources.txt, lists the repository's icon files page by page and downloads the missing
 * ones on several threads. Every read, local or remote, is capped at kIconFileLimit, which is 16
 * MiB.
 */
#include "acquisition/icons/source_icon.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "acquisition/icons/source_icon_manifest_data.h"
#include "acquisition/net/http.h"
#include "acquisition/net/percent_encode.h"
#include "core/app_state.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace tarravel::acquisition {
namespace {

namespace fs = std::filesystem;

// Icons are small images and sources.txt a list of names; nothing bigger is read, from the
// folder or from the repository.
constexpr std::uint64_t kIconFileLimit = std::uint64_t{16} << 20;

// Names of the folder's entries in listing order; none when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened gives none, which callers treat as having no cached files.
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error partway through stops the walk but keeps the names already read, so a partial
    // listing is still returned.
    if (ec) break;
    names.push_back(core::path_to_utf8(it->path().filename()));
  }
  return names;
}

// Cuts at the last dot, so "a.b.png" gives "a.b", a name with no dot is its own stem, and ".png"
// gives an empty stem.
std::string_view stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Accepts ["file","title"] or an object whose "file" and "title" must both be texts. Other object
// keys are ignored, and a key seen twice is an error.
Result<ManifestEntry> parse_entry(const rapidjson::Value& value) {
  auto text = [](const rapidjson::Value& v) -> std::optional<std::string> {
    if (!v.IsString()) return std::nullopt;
    return std::string(v.GetString(), v.GetStringLength());
  };
  if (value.IsArray()) {
    if (value.Size() != 2) return fail("an entry array holds exactly file and title");
    auto file = text(value[0]);
    auto title = text(value[1]);
    if (!file || !title) return fail("entry texts expected");
    return ManifestEntry{std::move(*file), std::move(*title)};
  }
  if (!value.IsObject()) return fail("an entry is an object or an array");
  std::optional<std::string> file;
  std::optional<std::string> title;
  for (const auto& member : value.GetObject()) {
    std::string_view key = core::json::text_of(member.name);
    if (key != "file" && key != "title") continue;
    // Binds to whichever of the two fields this key fills, so the duplicate check and the
    // assignment below serve both.
    auto& slot = key == "file" ? file : title;
    if (slot) return fail(core::json::duplicate_field(key));
    slot = text(member.value);
    if (!slot) return fail("`" + std::string(key) + "` is not a text");
  }
  if (!file) return fail(core::json::missing_field("file"));
  if (!title) return fail(core::json::missing_field("title"));
  return ManifestEntry{std::move(*file), std::move(*title)};
}

// Bytes that cannot stand in a URL path as they are.
std::string url_path_segment(std::string_view name) {
  return percent_encode(name, UrlKeep::PathSegment);
}

// A body of a 2xx answer, or none.
std::optional<std::string> fetch_body(HttpClient& client, const std::string& url) {
  auto response = client.get_small(url);
  // A failed request, a non-2xx status and a body over the limit all give none, so callers cannot
  // tell them apart.
  if (!response || !response->is_success()) return std::nullopt;
  auto body = response->read_all(kIconFileLimit);
  if (!body) return std::nullopt;
  return std::move(*body);
}

// A single plain file name that is safe to join to the folder.
bool is_plain_file_name(std::string_view name) {
  // The separator set is built with an explicit length of 4, so NUL is rejected along with '/',
  // '\\' and ':'. Empty, "." and ".." are rejected too.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace

// One bad entry fails the whole manifest. Should the parser yield a key twice, the later entry
// overwrites the earlier one.
Result<IconManifest> parse_icon_manifest(std::string_view json_text) {
  auto document = core::json::parse(json_text);
  if (!document) return fail(document.error());
  if (!document->IsObject()) return fail("the manifest is an object");
  IconManifest manifest;
  for (const auto& member : document->GetObject()) {
    auto entry = parse_entry(member.value);
    if (!entry) return fail(entry.error());
    manifest[std::string(member.name.GetString(), member.name.GetStringLength())] =
        std::move(*entry);
  }
  return manifest;
}

const IconManifest& builtin_icon_manifest() {
  static const IconManifest manifest = [] {
    std::string text;
    for (auto piece : builtin_icon_manifest_pieces()) text += piece;
    auto parsed = parse_icon_manifest(text);
    // A parse failure is swallowed, so every manifest lookup then misses and only the folder can
    // answer.
    return parsed ? std::move(*parsed) : IconManifest{};
  }();
  return manifest;
}

std::optional<fs::path> source_icons_dir(const fs::path& app_local_dir) {
  if (app_local_dir.empty()) return std::nullopt;
  auto folder = app_local_dir / "source-icons";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The is_directory check makes sure a directory really stands there before the path is handed
  // out, whatever create_directories reported.
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

std::optional<fs::path> source_icons_dir(const core::AppState* state) {
  return state ? source_icons_dir(state->local_data_dir) : std::nullopt;
}

// The key is trimmed and lowered first. For example, " C3Customs " gives ["c3customs", "ccc"],
// "my_source" gives ["my_source", "mysource"], and any key starting with "ugc" gives none. The
// underscore-free form is added only when it differs.
std::vector<std::string> icon_key_candidates(std::string_view icon) {
  std::string key = core::unicode_lower(core::trim_white_space(icon));
  if (key.empty() || key.starts_with("ugc")) return {};
  std::vector<std::string> candidates{key};
  if (key == "c3customs") candidates.emplace_back("ccc");
  std::string bare;
  std::copy_if(key.begin(), key.end(), std::back_inserter(bare), [](char c) { return c != '_'; });
  if (bare != key) candidates.push_back(std::move(bare));
  return candidates;
}

std::string_view icon_mime_type(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  // Case is ignored, so "Logo.JPG" is image/jpeg. A missing or unlisted extension falls back to
  // image/png.
  if (dot == std::string_view::npos) return "image/png";
  auto extension = core::ascii_lower(file_name.substr(dot + 1));
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  return "image/png";
}

std::optional<std::string> sources_txt_title(std::string_view text, std::string_view key) {
  static constexpr std::string_view kSeparator = "'='";
  while (!text.empty()) {
    auto newline = text.find('\n');
    auto line = text.substr(0, newline);
    // The last line may lack a newline; in that case text becomes empty and the loop ends after
    // it.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    auto at = line.find(kSeparator);
    if (at == std::string_view::npos) continue;
    auto title = core::trim_white_space(line.substr(at + kSeparator.size()));
    // Both sides of the first "'=' " are trimmed, so " RB3 '=' Rock Band 3" matches key "rb3" with
    // the title "Rock Band 3". A line with an empty title is skipped, so a later line can still
    // supply one.
    if (!title.empty() && core::ascii_iequals(core::trim_white_space(line.substr(0, at)), key))
      return std::string(title);
  }
  return std::nullopt;
}

std::string icon_file_url(const core::ServiceConfig& services, std::string_view file_name) {
  return services.icon_repository + std::string(kIconsRawPath) + "/" + url_path_segment(file_name);
}

std::optional<SourceIcon> get_source_icon(std::string_view icon,
                                          const std::optional<fs::path>& folder,
                                          const IconManifest& manifest,
                                          const core::ServiceConfig& services) {
  auto candidates = icon_key_candidates(icon);
  if (candidates.empty()) return std::nullopt;

  std::optional<std::string> title;
  // For one candidate, the folder's sources.txt wins over the manifest. An earlier candidate found
  // in the manifest still wins over a later candidate that only appears in sources.txt.
  for (const auto& candidate : candidates) {
    if (folder) {
      // Read afresh each time: the start-up synchronisation may have just replaced it.
      auto text = core::read_regular_file_or_none(*folder / "sources.txt", kIconFileLimit);
      if (text && core::is_valid_utf8(*text)) title = sources_txt_title(*text, candidate);
      if (title) break;
    }
    // A manifest entry with an empty title does not count, and the search moves on to the next
    // candidate.
    if (auto it = manifest.find(candidate); it != manifest.end() && !it->second.title.empty()) {
      title = it->second.title;
      break;
    }
  }

  std::optional<std::string> file;
  for (const auto& candidate : candidates) {
    if (folder) {
      // The folder is listed again for each candidate. The first name in listing order whose stem
      // matches, ignoring ASCII case, wins, so "RB3.png" or "rb3.jpg" can answer "rb3".
      // sources.txt itself is excluded.
      if (auto names = list_names(*folder)) {
        for (const auto& name : *names) {
          if (!core::ascii_iequals(name, "sources.txt") &&
              core::ascii_iequals(stem_of(name), candidate)) {
            file = name;
            break;
          }
        }
      }
      if (file) break;
    }
    if (auto it = manifest.find(candidate); it != manifest.end() && !it->second.file.empty()) {
      file = it->second.file;
      break;
    }
  }

  if (!file) {
    // With no file and no title the answer is null; with only a title it is an icon without a
    // picture.
    if (!title) return std::nullopt;
    return SourceIcon{std::nullopt, std::move(*title)};
  }

  // Only a plain name is ever joined to the folder or to the repository address.
  const bool plain = is_plain_file_name(*file);
  std::optional<std::string> bytes;
  if (folder && plain) {
    bytes = core::read_regular_file_or_none(*folder / core::path_from_utf8(*file), kIconFileLimit);
    // An empty cached file counts as missing, so the picture is fetched again rather than answered
    // as empty.
    if (bytes && bytes->empty()) bytes.reset();
  }
  if (!bytes && plain) {
    if (auto client = HttpClient::create(services, false)) {
      bytes = fetch_body(*client, icon_file_url(services, *file));
      // An empty downloaded body is dropped, so it is neither cached nor returned.
      if (bytes && bytes->empty()) bytes.reset();
      // A failed write only costs a fetch next time.
      if (bytes && folder) {
        (void)core::write_file_atomically(*folder / core::path_from_utf8(*file), *bytes);
      }
    }
  }

  // The title is empty when a file was found but no title was. dataUrl stays absent when no bytes
  // were obtained, which includes every non-plain file name.
  SourceIcon answer{std::nullopt, title.value_or("")};
  if (bytes) answer.data_url = core::data_url(icon_mime_type(*file), *bytes);
  return answer;
}

std::string source_icon_json(const std::optional<SourceIcon>& icon) {
  if (!icon) return "null";
  std::string text;
  core::json::Emitter out(text);
  out.begin_object();
  out.field("dataUrl");
  out.opt_str(icon->data_url);
  out.field("title");
  out.str(icon->title);
  out.end_object();
  return text;
}

void sync_source_icons(const std::optional<fs::path>& folder, const core::ServiceConfig& services,
                       std::size_t max_in_flight) {
  if (!folder) return;
  auto client = HttpClient::create(services, false);
  if (!client) return;

  // sources.txt is refreshed first, whether or not the listing below succeeds.
  if (auto body = fetch_body(*client, services.icon_repository + std::string(kSourcesTxtPath))) {
    (void)core::write_file_atomically(*folder / "sources.txt", *body);
  }

  std::vector<std::string> listed;
  // At most 20 pages of 100 entries are asked for, so at most 2000 names are listed. A failed or
  // unreadable page stops the listing but keeps the names from earlier pages.
  for (int page = 1; page <= 20; ++page) {
    auto body = fetch_body(
        *client, services.icon_repository + std::string(kIconsTreePath) +
                     "?ref=master&path=public/icons&per_page=100&page=" + std::to_string(page));
    if (!body) break;
    auto document = core::json::parse(*body);
    if (!document || !document->IsArray()) break;
    for (const auto& element : document->GetArray()) {
      if (!element.IsObject()) continue;
      auto type = element.FindMember("type");
      auto name = element.FindMember("name");
      // Only "blob" entries with a text name are kept, so folders in the tree are skipped.
      if (type == element.MemberEnd() || !type->value.IsString() ||
          std::string_view(type->value.GetString(), type->value.GetStringLength()) != "blob") {
        continue;
      }
      if (name == element.MemberEnd() || !name->value.IsString()) continue;
      listed.emplace_back(name->value.GetString(), name->value.GetStringLength());
    }
    // A page with fewer than 100 elements is taken as the last one.
    if (document->Size() < 100) break;
  }
  if (listed.empty()) return;

  // Names are compared exactly and case-sensitively here, unlike the case-blind stem match in
  // get_source_icon.
  std::set<std::string> present;
  if (auto names = list_names(*folder)) present.insert(names->begin(), names->end());
  std::vector<std::string> missing;
  for (auto& name : listed) {
    // Names that are not plain are never downloaded, since they would be joined to the folder.
    if (is_plain_file_name(name) && !present.contains(name)) missing.push_back(std::move(name));
  }
  if (missing.empty()) return;

  // Workers take the names in order, so a finished download starts the next one.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // Each next++ is an atomic fetch-add, so every index goes to exactly one worker. A worker
    // stops once it draws an index past the end.
    for (std::size_t i = next++; i < missing.size(); i = next++) {
      auto body = fetch_body(*client, icon_file_url(services, missing[i]));
      if (body && !body->empty()) {
        (void)core::write_file_atomically(*folder / core::path_from_utf8(missing[i]), *body);
      }
    }
  };
  // The workers are declared after everything they use, so their jthread destructors join them at
  // the end of the function, before next, missing and client are destroyed.
  std::vector<std::jthread> workers;
  // Zero is raised to one, and there are never more threads than missing names; for example, 16
  // allowed with 5 missing starts 5 threads.
  std::size_t count = std::min(std::max<std::size_t>(max_in_flight, 1), missing.size());
  for (std::size_t k = 0; k < count; ++k) workers.emplace_back(work);
}

}  // namespace tarravel::acquisition
