#pragma once
// libzip's error texts, for the zip unpack and the sharing code. Header only: both link libzip.
#include <zip.h>

#include <string>

namespace tarravel::archive {

// A zip_error_t of our own, finished when it goes: its text is copied out first, because
// libzip keeps that text inside the error.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;

  zip_error_t* get() { return &error_; }
  int code() { return zip_error_code_zip(&error_); }
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

// The text of a libzip error code (as zip_open answers it).
inline std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace tarravel::archive
