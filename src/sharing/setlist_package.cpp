#include "sharing/setlist_package.h"

#include <zip.h>
#include <zlib.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "core/crc32.h"
#include "core/file_kind.h"
#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kDosDate1980 = 0x0021;
constexpr std::uint32_t kUnixFileMode = 0100644u;
constexpr std::uint64_t kLargeEntry = std::uint64_t{1} << 32;
constexpr const char* kLargeFileText = "Large file option has not been set";
// Deflate cannot expand data by more than this factor, so a bigger declared size is a lie.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// An archive without entries is its 22-byte end record alone.
constexpr std::string_view kEmptyArchive("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

using core::errno_text;

std::string zip_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

Result<std::string> read_whole_file(const fs::path& path) {
  // An entry of 4 GiB or more would need the large-file form the package never uses.
  auto bytes = core::read_regular_file(path, kLargeEntry - 1);
  if (!bytes) return fail(bytes.error() == EFBIG ? kLargeFileText : errno_text(bytes.error()));
  return std::move(*bytes);
}

Result<std::string> read_file_head(const fs::path& path, std::size_t count) {
  auto head = core::read_regular_file_head(path, count);
  if (!head) return fail(errno_text(head.error()));
  return std::move(*head);
}

// The first failure of a lazily produced entry: which entry and the page's text for it.
struct EntryFailure {
  std::optional<std::size_t> index;
  std::string message;
};

using Producer = std::function<Result<std::string>()>;

struct PlannedEntry {
  std::string name;
  Producer produce;
  // About how many bytes the entry's data will hold, known before it is made; nothing for the
  // entries that are too small to count.
  std::function<std::uint64_t()> weight = {};
};

// The package's entries are deflated here rather than by the zip writer, so that they can be
// made on many threads. The stream is set up as the writer sets up its own (raw, level 6,
// 15-bit window, memory level 9): the bytes of the package are the same either way.
std::string deflate_like_writer(std::string_view bytes) {
  constexpr std::size_t kStep = std::size_t{1} << 30;  // zlib counts in 32 bits
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::string out;
  out.resize(static_cast<std::size_t>(deflateBound(&stream, static_cast<uLong>(bytes.size()))));
  std::size_t in_at = 0;
  std::size_t out_at = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (out_at == out.size()) out.resize(out.size() + kStep / 64);
    const std::size_t in_step = std::min(kStep, bytes.size() - in_at);
    const std::size_t out_step = std::min(kStep, out.size() - out_at);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + in_at));
    stream.avail_in = static_cast<uInt>(in_step);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + out_at);
    stream.avail_out = static_cast<uInt>(out_step);
    const bool last = in_at + in_step == bytes.size();
    status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    in_at += in_step - stream.avail_in;
    out_at += out_step - stream.avail_out;
  }
  deflateEnd(&stream);
  out.resize(out_at);
  return out;
}

// One entry made ahead of the writer: its deflated data with the size and CRC of what went in,
// or the producer's failure.
struct MadeEntry {
  Result<std::string> deflated = std::string();
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

MadeEntry make_entry(const PlannedEntry& entry) {
  MadeEntry made;
  try {
    auto bytes = entry.produce();
    if (bytes && bytes->size() >= kLargeEntry) bytes = fail(kLargeFileText);
    if (!bytes) {
      made.deflated = fail(bytes.error());
      return made;
    }
    made.size = bytes->size();
    made.crc = core::crc32(*bytes);
    made.deflated = deflate_like_writer(*bytes);
  } catch (const std::exception& e) {
    // A worker thread must not take the program down; the export fails instead.
    made.deflated = fail(e.what());
  }
  return made;
}

// Makes the entries of one package on worker threads, claimed in entry order, while the writer
// takes them in that order. A worker starts an entry only when its weight fits in the budget
// beside what is held already, or when the writer is waiting for that entry (so one entry larger
// than the budget still goes through, alone).
class EntryMaker {
 public:
  static constexpr std::uint64_t kBudget = std::uint64_t{256} << 20;

  explicit EntryMaker(const std::vector<PlannedEntry>& entries)
      : entries_(entries), made_(entries.size()), ready_(entries.size(), false),
        held_by_(entries.size(), 0) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min(cores, entries.size());
    try {
      for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for; take() makes an entry itself when there are none.
    }
  }

  ~EntryMaker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  EntryMaker(const EntryMaker&) = delete;
  EntryMaker& operator=(const EntryMaker&) = delete;

  // Waits for entry `index` and hands its data over; once per entry.
  MadeEntry take(std::size_t index) {
    if (workers_.empty()) return make_entry(entries_[index]);
    std::unique_lock lock(mutex_);
    wanted_ = std::max(wanted_, index);
    changed_.notify_all();
    changed_.wait(lock, [&] { return ready_[index]; });
    return std::move(made_[index]);
  }

  // The writer is done with entry `index`: its bytes no longer count against the budget.
  void release(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      held_ -= held_by_[index];
      held_by_[index] = 0;
    }
    changed_.notify_all();
  }

 private:
  void work() {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (stopping_ || next_ >= entries_.size()) return;
      const std::size_t index = next_++;
      lock.unlock();
      std::uint64_t weight = 0;
      try {
        if (entries_[index].weight) weight = entries_[index].weight();
      } catch (const std::exception&) {
        // The weight is only an estimate: an entry that cannot be weighed is made without one.
      }
      lock.lock();
      changed_.wait(lock, [&] {
        return stopping_ || index <= wanted_ || held_ == 0 || held_ + weight <= kBudget;
      });
      if (stopping_) return;
      held_ += weight;
      held_by_[index] = weight;
      lock.unlock();
      MadeEntry made = make_entry(entries_[index]);
      lock.lock();
      made_[index] = std::move(made);
      ready_[index] = true;
      lock.unlock();
      changed_.notify_all();
    }
  }

  const std::vector<PlannedEntry>& entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MadeEntry> made_;
  std::vector<bool> ready_;
  std::vector<std::uint64_t> held_by_;
  std::uint64_t held_ = 0;
  std::size_t next_ = 0;
  std::size_t wanted_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// An entry whose bytes are made only when the writer reaches it, so a nested archive never holds
// more than one file in memory; with a maker they come already deflated from its workers. The
// size must be known at the first stat, or the writer would declare the entry large in advance;
// the bytes are dropped again once written.
struct LazyEntry {
  Producer produce;
  EntryMaker* maker = nullptr;
  std::size_t index = 0;
  EntryFailure* failure = nullptr;
  std::optional<std::string> data;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool made = false;
  std::size_t pos = 0;
  zip_error_t error{};

  bool make() {
    if (data) return true;
    if (made && maker != nullptr) {
      // Made entries are handed over once; the writer never reads an entry twice.
      zip_error_set(&error, ZIP_ER_INTERNAL, 0);
      return false;
    }
    Result<std::string> bytes;
    if (maker != nullptr) {
      MadeEntry entry = maker->take(index);
      bytes = std::move(entry.deflated);
      size = entry.size;
      crc = entry.crc;
    } else {
      bytes = produce();
      if (bytes && bytes->size() >= kLargeEntry) bytes = fail(kLargeFileText);
      if (bytes) size = bytes->size();
    }
    if (!bytes) {
      if (!failure->index) {
        failure->index = index;
        failure->message = bytes.error();
      }
      zip_error_set(&error, ZIP_ER_READ, 0);
      return false;
    }
    made = true;
    data = std::move(*bytes);
    return true;
  }

  void drop() {
    data.reset();
    if (maker != nullptr && made) maker->release(index);
  }
};

zip_int64_t lazy_entry_callback(void* user, void* out, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* entry = static_cast<LazyEntry*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            -1);
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      if (!entry->made && !entry->make()) return -1;
      auto* st = static_cast<zip_stat_t*>(out);
      zip_stat_init(st);
      st->size = entry->size;
      st->valid |= ZIP_STAT_SIZE;
      if (entry->maker != nullptr) {
        // Already deflated: the writer copies the stream as it is.
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = entry->crc;
        st->valid |= ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      if (!entry->make()) return -1;
      entry->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (!entry->data) return -1;
      std::size_t n = std::min<std::size_t>(len, entry->data->size() - entry->pos);
      std::memcpy(out, entry->data->data() + entry->pos, n);
      entry->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      entry->drop();
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&entry->error, out, len);
    case ZIP_SOURCE_FREE:
      if (entry->data) entry->drop();
      delete entry;
      return 0;
    default:
      zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds one entry with the fixed settings; the source is consumed either way.
Status add_entry(zip_t* archive, const std::string& name, zip_source_t* source) {
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0 && zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_INVAL) {
    // Not valid UTF-8 (a raw name from disk): store the bytes as they are, without the flag.
    zip_error_clear(archive);
    index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
  }
  if (index < 0) {
    zip_source_free(source);
    return fail(zip_text(archive));
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 6) < 0 ||
      zip_file_set_dostime(archive, i, 0, kDosDate1980, 0) < 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kUnixFileMode << 16) < 0) {
    return fail(zip_text(archive));
  }
  return {};
}

// Writes `entries` as an archive into `archive` and closes it. A failing entry stops the write
// and is reported with its index. Without a maker each entry is made and deflated in turn.
Status write_entries(zip_t* archive, const std::vector<PlannedEntry>& entries,
                     EntryFailure& failure, EntryMaker* maker = nullptr) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto* lazy = new LazyEntry;
    lazy->produce = entries[i].produce;
    lazy->maker = maker;
    lazy->index = i;
    lazy->failure = &failure;
    zip_source_t* source = zip_source_function(archive, lazy_entry_callback, lazy);
    if (source == nullptr) {
      delete lazy;
      std::string why = zip_text(archive);
      zip_discard(archive);
      return fail(why);
    }
    if (auto added = add_entry(archive, entries[i].name, source); !added) {
      zip_discard(archive);
      return added;
    }
  }
  if (zip_close(archive) < 0) {
    std::string why = failure.index ? failure.message : zip_text(archive);
    zip_discard(archive);
    return fail(why);
  }
  return {};
}

// The package's entries are made ahead on all cores; the writer stores them in order.
Status write_package_file(const fs::path& dest, const std::vector<PlannedEntry>& entries,
                          EntryFailure& failure) {
  int error = 0;
  zip_t* archive = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail(why);
  }
  EntryMaker maker(entries);
  return write_entries(archive, entries, failure, &maker);
}

// After a failure the package still closes as an archive of the entries before the failing one.
void write_partial_package(const fs::path& dest, std::vector<PlannedEntry> entries,
                           std::optional<std::size_t> keep = std::nullopt) {
  if (keep) entries.resize(std::min(*keep, entries.size()));
  if (entries.empty()) {
    // The writer stores nothing for an archive without entries; write its end record alone.
    (void)core::write_whole_file(dest, kEmptyArchive);
    return;
  }
  EntryFailure ignored;
  (void)write_package_file(dest, entries, ignored);
}

void walk_folder(const fs::path& folder, const std::string& prefix,
                 std::vector<std::pair<std::string, fs::path>>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // a folder that cannot be listed is passed over
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::string name = prefix + core::path_to_utf8(path.filename());
    std::error_code sec;
    auto link_status = fs::symlink_status(path, sec);
    if (!sec && fs::is_directory(link_status)) {
      walk_folder(path, name + "/", files);
      continue;
    }
    auto status = fs::status(path, sec);
    if (!sec && fs::is_regular_file(status)) files.emplace_back(name, path);
  }
}

std::uint64_t file_bytes(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// What a folder's bundle will hold, about: the sizes of the files that its archive takes.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  walk_folder(folder, "", files);
  std::uint64_t total = 0;
  for (const auto& file : files) total += file_bytes(file.second);
  return total;
}

std::string file_name_of(const fs::path& path) {
  fs::path p = path;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  auto last = p.filename();
  if (last.empty() || last == "." || last == "..") return "song";
  return core::path_to_utf8(last);
}

void write_string(rapidjson::PrettyWriter<rapidjson::StringBuffer>& w, const std::string& s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

Status check_duplicates(const rapidjson::Value& object) {
  std::set<std::string_view> seen;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    std::string_view key = core::json::text_of(it->name);
    if (!seen.insert(key).second) return fail(core::json::duplicate_field(key));
  }
  return {};
}

const rapidjson::Value* member(const rapidjson::Value& object, std::string_view key) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (core::json::text_of(it->name) == key) {
      return &it->value;
    }
  }
  return nullptr;
}

constexpr std::size_t kShareSongFields = 9;
constexpr std::size_t kShareSongRequired = 4;
constexpr std::string_view kShareSongKeys[kShareSongFields] = {
    "name", "artist", "album", "charter", "hash", "downloadUrl", "source", "fileName", "bundle"};

std::string* share_song_field(ShareSong& song, std::size_t i) {
  std::string* fields[kShareSongFields] = {&song.name,         &song.artist, &song.album,
                                           &song.charter,      &song.hash,   &song.download_url,
                                           &song.source,       &song.file_name, &song.bundle};
  return fields[i];
}

Result<ShareSong> read_share_song(const rapidjson::Value& value) {
  ShareSong song;
  if (value.IsArray()) {
    std::size_t n = value.Size();
    if (n < kShareSongRequired || n > kShareSongFields) {
      return fail(core::json::invalid_length(
          n, "struct ShareSong with " + std::to_string(kShareSongRequired) + " to " +
                 std::to_string(kShareSongFields) + " elements"));
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto read = core::json::read_string(value[static_cast<rapidjson::SizeType>(i)],
                                          *share_song_field(song, i));
      if (!read) return fail(read.error());
    }
    return song;
  }
  if (!value.IsObject()) return fail(core::json::invalid_type(value, "struct ShareSong"));
  if (auto dup = check_duplicates(value); !dup) return fail(dup.error());
  for (std::size_t i = 0; i < kShareSongFields; ++i) {
    const rapidjson::Value* field = member(value, kShareSongKeys[i]);
    if (field == nullptr) {
      if (i < kShareSongRequired) return fail(core::json::missing_field(kShareSongKeys[i]));
      continue;
    }
    auto read = core::json::read_string(*field, *share_song_field(song, i));
    if (!read) return fail(read.error());
  }
  return song;
}

}  // namespace

std::string write_share_setlist(const ShareSetlist& manifest) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key("version");
  w.Uint(manifest.version);
  w.Key("name");
  write_string(w, manifest.name);
  w.Key("songs");
  w.StartArray();
  for (const auto& song : manifest.songs) {
    ShareSong copy = song;
    w.StartObject();
    for (std::size_t i = 0; i < kShareSongFields; ++i) {
      w.Key(kShareSongKeys[i].data(), static_cast<rapidjson::SizeType>(kShareSongKeys[i].size()));
      write_string(w, *share_song_field(copy, i));
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Result<ShareSetlist> read_share_setlist(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return fail(doc.error());
  const rapidjson::Value& root = *doc;
  ShareSetlist manifest;
  const rapidjson::Value* version = nullptr;
  const rapidjson::Value* name = nullptr;
  const rapidjson::Value* songs = nullptr;
  if (root.IsArray()) {
    if (root.Size() != 3) {
      return fail(core::json::invalid_length(root.Size(), "struct ShareSetlist with 3 elements"));
    }
    version = &root[0];
    name = &root[1];
    songs = &root[2];
  } else if (root.IsObject()) {
    if (auto dup = check_duplicates(root); !dup) return fail(dup.error());
    version = member(root, "version");
    name = member(root, "name");
    songs = member(root, "songs");
    if (version == nullptr) return fail(core::json::missing_field("version"));
    if (name == nullptr) return fail(core::json::missing_field("name"));
    if (songs == nullptr) return fail(core::json::missing_field("songs"));
  } else {
    return fail(core::json::invalid_type(root, "struct ShareSetlist"));
  }
  if (auto v = core::json::read_u32(*version, manifest.version); !v) return fail(v.error());
  if (auto n = core::json::read_string(*name, manifest.name); !n) return fail(n.error());
  auto list = core::json::read_list<ShareSong>(*songs, read_share_song);
  if (!list) return fail(list.error());
  manifest.songs = std::move(*list);
  return manifest;
}

std::string_view bundle_extension(std::string_view head) {
  switch (core::file_kind(head)) {
    case core::FileKind::Sng:
      return "sng";
    case core::FileKind::Zip:
      return "zip";
    case core::FileKind::Con:
      return "con";
    default:
      return "bin";
  }
}

Result<std::string> zip_song_folder(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> files;
  walk_folder(folder, "", files);
  for (auto& entry : files) {
    for (auto& c : entry.first) {
      if (c == '\\') c = '/';
    }
  }
  if (files.empty()) {
    return std::string(kEmptyArchive);
  }

  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (buffer == nullptr) {
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail(why);
  }
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  if (archive == nullptr) {
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    zip_source_free(buffer);
    return fail(why);
  }
  zip_error_fini(&ze);
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> hold(buffer, &zip_source_free);

  std::vector<PlannedEntry> entries;
  std::set<std::string> names;
  for (auto& [name, path] : files) {
    // Two disk names can map to one entry name ("a\b" beside "a/b"); the first one wins.
    if (!names.insert(name).second) continue;
    entries.push_back({name, [p = path] { return read_whole_file(p); }});
  }
  EntryFailure failure;
  if (auto written = write_entries(archive, entries, failure); !written) {
    return fail(written.error());
  }

  zip_stat_t st;
  if (zip_source_stat(buffer, &st) < 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
      zip_source_open(buffer) < 0) {
    return fail(zip_error_strerror(zip_source_error(buffer)));
  }
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
    return fail(zip_error_strerror(zip_source_error(buffer)));
  }
  return bytes;
}

Status export_setlist_package(const core::Setlist& setlist, const std::vector<core::Song>& songs,
                              const std::vector<core::DownloadRecord>& downloads,
                              const fs::path& dest) {
  // Only a regular file is replaced: a named pipe there would hold the export for ever.
  if (auto created = core::create_or_replace(dest); !created) {
    return fail("Cannot create file: " + errno_text(created.error()));
  }

  ShareSetlist manifest;
  manifest.name = setlist.name;
  std::vector<PlannedEntry> entries;

  for (std::size_t n = 0; n < setlist.song_ids.size(); ++n) {
    const std::string& id = setlist.song_ids[n];
    const core::Song* song = nullptr;
    for (const auto& candidate : songs) {
      if (candidate.id == id) {
        song = &candidate;
        break;
      }
    }
    if (song == nullptr) continue;

    ShareSong share{song->name, song->artist, song->album, song->charter, song->hash,
                    {},         {},           {},          {}};
    const core::DownloadRecord* record = nullptr;
    for (const auto& candidate : downloads) {
      if (candidate.path == song->path && !candidate.url.empty()) {
        record = &candidate;
        break;
      }
    }
    if (record != nullptr) {
      share.download_url = record->url;
      share.source = record->source;
      share.file_name = record->file_name;
      manifest.songs.push_back(std::move(share));
      continue;
    }

    fs::path path = core::path_from_utf8(song->path);
    share.file_name = file_name_of(path);
    std::error_code ec;
    auto status = fs::status(path, ec);
    std::optional<std::string> stop;
    if (fs::is_directory(status)) {
      share.bundle = "songs/" + std::to_string(n) + ".zip";
      entries.push_back({share.bundle, [path] { return zip_song_folder(path); },
                         [path] { return folder_bytes(path); }});
    } else if (fs::is_regular_file(status)) {
      auto head = read_file_head(path, core::kFileKindHeadSize);
      if (head) {
        share.bundle = "songs/" + std::to_string(n) + "." + std::string(bundle_extension(*head));
        entries.push_back({share.bundle, [path] { return read_whole_file(path); },
                           [path] { return file_bytes(path); }});
      } else {
        stop = head.error();
      }
    } else {
      stop = "Song file not found: " + song->path;
    }
    if (stop) {
      // The bundles before this song are written first, so an earlier bundle that cannot be
      // read is the failure reported, as if each song were bundled in turn.
      if (entries.empty()) {
        write_partial_package(dest, {});
        return fail(*stop);
      }
      EntryFailure failure;
      auto written = write_package_file(dest, entries, failure);
      if (written) return fail(*stop);
      if (failure.index) write_partial_package(dest, std::move(entries), *failure.index);
      return written;
    }
    manifest.songs.push_back(std::move(share));
  }

  std::string manifest_text = write_share_setlist(manifest);
  entries.push_back({std::string(kManifestName), [manifest_text] {
                       return Result<std::string>(manifest_text);
                     }});
  EntryFailure failure;
  auto written = write_package_file(dest, entries, failure);
  if (!written && failure.index) write_partial_package(dest, std::move(entries), *failure.index);
  return written;
}

std::optional<std::string> read_zip_entry(std::string_view archive_bytes, std::string_view name) {
  if (archive_bytes.empty()) return std::nullopt;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* source =
      zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &ze);
  if (source == nullptr) {
    zip_error_fini(&ze);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &ze);
  zip_error_fini(&ze);
  if (archive == nullptr) {
    zip_source_free(source);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> hold(archive, &zip_discard);

  std::string wanted(name);
  if (wanted.find('\0') != std::string::npos) return std::nullopt;
  zip_int64_t index = zip_name_locate(archive, wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  auto i = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  if (zip_stat_index(archive, i, 0, &st) < 0) return std::nullopt;
  if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0) {
    return std::nullopt;
  }
  // A declared size the stored bytes cannot produce is refused before allocating for it.
  if (st.comp_size > archive_bytes.size()) return std::nullopt;
  if (st.size > st.comp_size * kMaxDeflateRatio + 1024) return std::nullopt;

  zip_file_t* file = zip_fopen_index(archive, i, 0);
  if (file == nullptr) return std::nullopt;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> hold_file(file, &zip_fclose);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.size));
  char buffer[8192];
  for (;;) {
    zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) return std::nullopt;  // includes a CRC mismatch at the end
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > st.size) return std::nullopt;
  }
  if (bytes.size() != st.size) return std::nullopt;
  return bytes;
}

}  // namespace tarravel::sharing
