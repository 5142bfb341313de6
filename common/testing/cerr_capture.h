#pragma once
// Everything the code under test writes to std::cerr, caught at the stream rather than at file
// descriptor 2: what the sanitizer runtime, GLib or a library writes to the descriptor itself never
// mixes into what a test compares.
#include <iostream>
#include <string>

#include "common/platform/mutex.h"

namespace qoks::testing {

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

}  // namespace qoks::testing
