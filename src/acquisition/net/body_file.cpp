#include "acquisition/net/body_file.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace tarravel::acquisition {

namespace {

// The client hands over chunks of a few KiB; the file gets them in pieces of this size.
constexpr std::size_t kWriteBatch = 1024 * 1024;
// Pieces waiting for the disk at most; the receiver waits beyond that, so memory stays bounded.
constexpr std::size_t kQueuedBatches = 8;

// Writes pieces on a thread of its own, so that receiving and writing overlap: each alone takes
// about as long as the other.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd) : fd_(fd) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the pieces are written as they come.
    }
  }
  ~BackgroundWriter() { (void)finish(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // 0, or the error number of an earlier failed write.
  int push(std::string piece) {
    if (!thread_.joinable()) {
      if (error_ == 0) {
        if (auto wrote = core::write_all(fd_, piece); !wrote) error_ = wrote.error();
      }
      return error_;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kQueuedBatches || error_ != 0; });
    if (error_ == 0) queue_.push_back(std::move(piece));
    ready_.notify_one();
    return error_;
  }

  // An emptied piece of an earlier write, so that fresh buffers are not faulted in again and
  // again; an empty string when none is free.
  std::string spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    std::string piece = std::move(spares_.back());
    spares_.pop_back();
    return piece;
  }

  // Waits until everything pushed is written; 0 or the first write's error number.
  int finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        closing_ = true;
      }
      ready_.notify_one();
      thread_.join();
    }
    return error_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      std::string piece = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      lock.unlock();
      auto wrote = core::write_all(fd_, piece);
      piece.clear();
      lock.lock();
      spares_.push_back(std::move(piece));
      if (!wrote && error_ == 0) {
        error_ = wrote.error();
        queue_.clear();
        room_.notify_all();
      }
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queue_;
  std::vector<std::string> spares_;
  bool closing_ = false;
  int error_ = 0;
  std::thread thread_;
};

std::string write_error(int error) { return "Write error: " + core::os_error_text(error); }

}  // namespace

Result<BodyFile> stream_body_to_file(HttpResponse& response, const BodyFileOptions& options) {
  BodyFile out;
  core::FileHandle file;
  std::optional<BackgroundWriter> writer;
  std::string pending;  // bytes not yet handed to the writer
  std::optional<std::string> own_failure;

  auto stop = [&](std::string text) -> Status {
    own_failure = text;
    return fail(std::move(text));
  };
  auto hand_over = [&]() -> Status {
    std::string piece = writer->spare();
    if (piece.capacity() == 0) piece.reserve(kWriteBatch + (64 << 10));
    piece.swap(pending);
    if (int error = writer->push(std::move(piece)); error != 0) {
      return stop(write_error(error));
    }
    return {};
  };
  // The name is chosen once the first bytes tell what the body is.
  auto open_file = [&]() -> Status {
    auto claimed = core::claim_partial_file(
        [&](unsigned long long n) { return options.name_for(out.head, n); });
    if (!claimed) return stop(core::os_error_text(claimed.error()));
    out.path = std::move(claimed->path);
    file = std::move(claimed->file);
    out.hold = std::move(claimed->hold);
    out.note = std::move(claimed->note);
    writer.emplace(file.get());
    return {};
  };

  auto streamed = response.read_body([&](std::string_view chunk) -> Status {
    out.size += chunk.size();
    // Checked before the chunk is kept, so an oversized body never lands past the limit.
    if (out.size > options.limit) return stop(options.too_large);
    if (out.head.size() < kBodyHeadSize) {
      out.head.append(chunk.substr(0, kBodyHeadSize - out.head.size()));
    }
    pending.append(chunk);
    if (!file && out.head.size() >= kBodyHeadSize) {
      if (auto opened = open_file(); !opened) return opened;
    }
    if (file && pending.size() >= kWriteBatch) {
      if (auto handed = hand_over(); !handed) return handed;
    }
    if (options.progress) options.progress(out.size);
    return {};
  });
  if (streamed && !file && !pending.empty()) streamed = open_file();
  if (streamed && file && !pending.empty()) streamed = hand_over();
  if (writer) {
    const int error = writer->finish();
    if (streamed && error != 0) streamed = stop(write_error(error));
  }
  const int closed = file ? file.close() : 0;
  if (streamed && closed != 0) streamed = stop(write_error(closed));
  if (!streamed) {
    if (!out.path.empty()) ::unlink(out.path.c_str());
    return fail(own_failure ? *own_failure : "Download interrupted: " + streamed.error());
  }
  return out;
}

}  // namespace tarravel::acquisition
