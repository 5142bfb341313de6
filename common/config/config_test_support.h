#pragma once
// Helpers of the configuration tests: a store over a scratch configuration folder, the error
// stream captured, and documents built from lines.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/config_store.h"
#include "common/platform/mutex.h"
#include "common/testing/test_support.h"

namespace qoks::testing {

// Lines joined with `eol`; no line end after the last one.
inline std::string joinLines(const std::vector<std::string>& lines, const std::string& eol) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += eol;
  }
  return out;
}

// Everything written to std::cerr while it lives.
// Threads may write while a test reads: each write and each read holds the buffer's lock, so a
// line written in one insertion stays whole and text() never sees the buffer mid-change.
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(&buffer_)) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  CerrCapture(const CerrCapture&) = delete;
  CerrCapture& operator=(const CerrCapture&) = delete;
  std::string text() const { return buffer_.text(); }

 private:
  class LockedBuffer : public std::streambuf {
   public:
    std::string text() const {
      MutexLock lock(mutex_);
      return text_;
    }

   protected:
    int_type overflow(int_type ch) override {
      if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
      MutexLock lock(mutex_);
      text_.push_back(traits_type::to_char_type(ch));
      return ch;
    }
    std::streamsize xsputn(const char* s, std::streamsize count) override {
      MutexLock lock(mutex_);
      text_.append(s, static_cast<std::size_t>(count));
      return count;
    }

   private:
    mutable Mutex mutex_;
    std::string text_ QOKS_GUARDED_BY(mutex_);
  };
  LockedBuffer buffer_;
  std::streambuf* old_;
};

// A new, empty configuration folder in the scratch folder (one per call).
inline std::string configFolderForTest() {
  static int counter = 0;
  const auto folder = scratchDir() / ("configs" + std::to_string(++counter));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace qoks::testing
