#include "sharing/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "acquisition/archive/zip_error.h"
#include "core/crc32.h"

namespace tarravel::sharing {

namespace fs = std::filesystem;

// One entry made ahead of the writer: its deflated data with the size and CRC of what went in,
// or the producer's failure.
struct MadeEntry {
  Result<std::string> deflated = std::string();
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

namespace {

constexpr std::uint16_t kDosDate1980 = 0x0021;
constexpr std::uint32_t kUnixFileMode = 0100644u;

std::string zip_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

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

}  // namespace

// Makes the entries of one package on worker threads, claimed in entry order, while the writer
// takes them in that order. A worker starts an entry only when its weight fits in the budget
// beside what is held already, or when the writer is waiting for that entry (so one entry larger
// than the budget still goes through, alone).
class EntryMaker {
 public:
  static constexpr std::uint64_t kBudget = std::uint64_t{256} << 20;

  explicit EntryMaker(const std::vector<PlannedEntry>& entries)
      : entries_(entries),
        made_(entries.size()),
        ready_(entries.size(), false),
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

namespace {

// An entry whose bytes are made only when the writer reaches it, so a nested archive never holds
// more than one file in memory; with a maker they come already deflated from its workers. The
// size must be known at the first stat, or the writer would declare the entry large in advance;
// the bytes are dropped again once written.
struct LazyEntry {
  Producer produce;
  EntryMaker* maker = nullptr;
  std::size_t index = 0;
  PackageEntryFailure* failure = nullptr;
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
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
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

}  // namespace

Status write_entries(zip_t* archive, const std::vector<PlannedEntry>& entries,
                     PackageEntryFailure& failure, EntryMaker* maker) {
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

Status write_package_file(const fs::path& dest, const std::vector<PlannedEntry>& entries,
                          PackageEntryFailure& failure) {
  int error = 0;
  zip_t* archive = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return fail(archive::zip_error_text(error));
  EntryMaker maker(entries);
  return write_entries(archive, entries, failure, &maker);
}

}  // namespace tarravel::sharing
