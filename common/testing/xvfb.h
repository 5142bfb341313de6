#pragma once
// A private X server for tests that need a display: Xvfb on a display number it picks itself,
// local sockets only, one screen of the given size. DISPLAY is set for this process (and the
// programs it starts). The server's own output goes to a file in the test's scratch folder. The
// server ends with the object.
#include <sys/types.h>

#include <string>

namespace qoks::testing {

class Xvfb {
 public:
  // Starts the server; check ok(). `screen` is "<width>x<height>x<depth>".
  explicit Xvfb(const std::string& screen = "1280x1024x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  // ":<n>", or empty when the server did not start; error() says why.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  // For a failure message: whether the server still runs, and what it wrote.
  std::string report() const;

 private:
  pid_t server_ = 0;
  std::string display_;
  std::string error_;
  std::string logPath_;
};

}  // namespace qoks::testing
