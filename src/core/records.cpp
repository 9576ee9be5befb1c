/*
 * Turns settings, setlists and download records into JSON text and reads them back. Writers fill
 * one Emitter in each record's key order through write_one or write_list, compact for serialize_*
 * and pretty for pretty_*. Readers pass a value and its key table to json::read_record, which
 * calls the record's lambda with the index of each key it meets. The parse_* functions first parse
 * a whole text, then read the resulting value.
 */
#include "core/records.h"

#include <array>

#include "core/json.h"
#include "core/record_writing.h"

namespace tarravel::core {

namespace {

using json::Emitter;
using json::read_f32;
using json::read_list;
using json::read_opt_string;
using json::read_record;
using json::read_string;
using json::read_string_list;
using rapidjson::Value;
using record_writing::write_list;
using record_writing::write_one;

// The page's rules nest three levels; far deeper values are refused before the recursive
// canonical writer sees them.
constexpr std::size_t kRulesDepthLimit = 128;

// The index of a key in its table is the case number the reading lambda switches on, so reordering
// a table means reordering that lambda's cases.
constexpr std::array<std::string_view, 3> kSettingsKeys = {"libraryPaths", "downloadPath",
                                                           "previewVolume"};
constexpr std::array<std::string_view, 4> kSetlistKeys = {"id", "name", "songIds", "rules"};
constexpr std::array<std::string_view, 5> kDownloadKeys = {"md5", "path", "url", "source",
                                                           "fileName"};

void write_settings(Emitter& e, const Settings& s) {
  e.begin_object();
  e.field("libraryPaths");
  e.str_list(s.library_paths);
  e.field("downloadPath");
  e.opt_str(s.download_path);
  e.field("previewVolume");
  // The volume goes out as raw text from json::float_text rather than through a string call.
  e.raw(json::float_text(s.preview_volume));
  e.end_object();
}

void write_setlist(Emitter& e, const Setlist& s) {
  e.begin_object();
  e.field("id");
  e.str(s.id);
  e.field("name");
  e.str(s.name);
  e.field("songIds");
  e.str_list(s.song_ids);
  // No rules leaves the key out entirely; a read null also clears rules, so both forms come back
  // as no rules.
  if (s.rules) {
    e.field("rules");
    // Rules already hold the canonical JSON text made when they were read, so they are emitted
    // unescaped.
    e.raw(*s.rules);
  }
  e.end_object();
}

void write_download(Emitter& e, const DownloadRecord& r) {
  e.begin_object();
  e.field("md5");
  e.str(r.md5);
  e.field("path");
  e.str(r.path);
  e.field("url");
  e.str(r.url);
  e.field("source");
  e.str(r.source);
  e.field("fileName");
  e.str(r.file_name);
  e.end_object();
}

}  // namespace

std::string serialize_settings(const Settings& settings) {
  return write_one(settings, false, write_settings);
}
std::string serialize_setlist(const Setlist& setlist) {
  return write_one(setlist, false, write_setlist);
}
std::string serialize_setlist_list(const std::vector<Setlist>& setlists) {
  // The 200 bytes are per setlist: ten setlists reserve 10 * 200 + 2 = 2002 bytes. The pretty
  // forms use 300 per item to allow for indentation.
  return write_list(setlists, false, 200, write_setlist, true);
}
std::string serialize_download_record(const DownloadRecord& record) {
  return write_one(record, false, write_download);
}

std::string pretty_settings(const Settings& settings) {
  return write_one(settings, true, write_settings);
}
std::string pretty_setlist_list(const std::vector<Setlist>& setlists) {
  return write_list(setlists, true, 300, write_setlist, true);
}
std::string pretty_download_list(const std::vector<DownloadRecord>& records) {
  return write_list(records, true, 300, write_download, true);
}

Result<Settings> deserialize_settings(const Value& value) {
  Settings s;
  auto status =
      read_record(value, kSettingsKeys, "struct Settings", 0, 0, [&](int i, const Value& v) {
        switch (i) {
          case 0:
            return read_string_list(v, s.library_paths);
          case 1:
            return read_opt_string(v, s.download_path);
          default:
            // Index 2, previewVolume, is the only key left in Settings.
            return read_f32(v, s.preview_volume);
        }
      });
  if (!status) return fail(std::move(status.error()));
  return s;
}

Result<Setlist> deserialize_setlist(const Value& value) {
  Setlist s;
  auto status =
      read_record(value, kSetlistKeys, "struct Setlist", 2, 0b0011, [&](int i, const Value& v) {
        switch (i) {
          case 0:
            return read_string(v, s.id);
          case 1:
            return read_string(v, s.name);
          case 2:
            return read_string_list(v, s.song_ids);
          default:
            if (v.IsNull()) {
              s.rules.reset();
            } else if (json::nested_deeper_than(v, kRulesDepthLimit)) {
              return Status(fail("recursion limit exceeded"));
            } else {
              // Sorted keys make two rules values with the same content but a different key order
              // compare equal through operator==.
              s.rules = json::canonical(v);
            }
            return Status{};
        }
      });
  if (!status) return fail(std::move(status.error()));
  return s;
}

Result<DownloadRecord> deserialize_download_record(const Value& value) {
  DownloadRecord r;
  auto status = read_record(value, kDownloadKeys, "struct DownloadRecord", 5, 0b11111,
                            [&](int i, const Value& v) {
                              switch (i) {
                                case 0:
                                  return read_string(v, r.md5);
                                case 1:
                                  return read_string(v, r.path);
                                case 2:
                                  return read_string(v, r.url);
                                case 3:
                                  return read_string(v, r.source);
                                default:
                                  return read_string(v, r.file_name);
                              }
                            });
  if (!status) return fail(std::move(status.error()));
  return r;
}

Result<std::vector<Setlist>> deserialize_setlist_list(const Value& value) {
  // Each array element is read with deserialize_setlist.
  return read_list<Setlist>(value, deserialize_setlist);
}
Result<std::vector<DownloadRecord>> deserialize_download_list(const Value& value) {
  return read_list<DownloadRecord>(value, deserialize_download_record);
}

Result<Settings> parse_settings_document(std::string_view text) {
  auto doc = json::parse(text);
  // A parse error is passed on unchanged; records are read only from a parsed document.
  if (!doc) return fail(std::move(doc.error()));
  return deserialize_settings(*doc);
}

Result<std::vector<Setlist>> parse_setlist_list_document(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(std::move(doc.error()));
  return deserialize_setlist_list(*doc);
}

Result<std::vector<DownloadRecord>> parse_download_list_document(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(std::move(doc.error()));
  return deserialize_download_list(*doc);
}

}  // namespace tarravel::core
