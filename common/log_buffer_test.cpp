#include "common/log_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using qoks::testing::readFileBytes;
using qoks::testing::writeFileBytes;

// True when `line` is "[YYYY-mm-dd HH:MM:SS]" followed by `rest`.
bool stamped(const std::string& line, const std::string& rest) {
  static const std::string shape = "[0000-00-00 00:00:00]";
  if (line.size() != shape.size() + rest.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
  }
  return line.compare(shape.size(), std::string::npos, rest) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::set<std::string> listFolder(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class LogBufferTest : public ::testing::Test {
 protected:
  fs::path dir_ = qoks::testing::scratchDir() / "logs";
  fs::path log_ = dir_ / "QuildenLog.txt";
  fs::path archive_ = dir_ / "systemlogsarj";
  void SetUp() override { fs::create_directories(dir_); }
};

TEST_F(LogBufferTest, FirstStartWritesStartAndArchivesNothing) {
  {
    LogBuffer log(log_);
    EXPECT_TRUE(log.isOpen());
  }
  EXPECT_FALSE(fs::exists(archive_));
  const auto got = lines(readFileBytes(log_));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(stamped(got[0], "Start"));
}

// Every descriptor the log holds is closed in a program this one starts.
TEST_F(LogBufferTest, TheLogIsClosedOnExec) {
  LogBuffer log(log_);
  ASSERT_TRUE(log.isOpen());
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code gone;  // the iterator's own descriptor is closed by the time it is read
    if (fs::read_symlink(entry.path(), gone) != fs::canonical(log_)) continue;
    ++held;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(held, 1);
}

TEST_F(LogBufferTest, AFreshProgramFolderGetsItsLogFolderBeforeTheFirstLine) {
  // A first run: neither the log folder nor its parent exists yet.
  const fs::path fresh = dir_ / "fresh" / "logs" / "LoskettLog.txt";
  {
    LogBuffer log(fresh);
    EXPECT_TRUE(log.isOpen());
    log.writeLogLine("first");
  }
  const auto got = lines(readFileBytes(fresh));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(stamped(got[0], "Start"));
  EXPECT_TRUE(stamped(got[1], "first"));
}

TEST_F(LogBufferTest, StreamLinesGetPrefixWhenTheirFirstCharacterArrives) {
  LogBuffer log(log_);
  std::ostream out(&log);
  out << "a\n";
  out.flush();
  EXPECT_EQ(lines(readFileBytes(log_)).size(), 2u);  // no prefix for the next line yet
  out << 'b';
  out << "c" << 42 << std::endl;
  log.writeLogLine("plain");
  log.writeLog(2, "dropped");
  log.writeLog(3, "warned");
  log.writeLog(9, "odd");
  log.setLevel(0);
  log.writeLog(0, "traced");
  const auto got = lines(readFileBytes(log_));
  ASSERT_EQ(got.size(), 7u);
  EXPECT_TRUE(stamped(got[1], " a")) << got[1];
  EXPECT_TRUE(stamped(got[2], " bc42")) << got[2];
  EXPECT_TRUE(stamped(got[3], "plain")) << got[3];
  EXPECT_TRUE(stamped(got[4], "[WARNING]warned")) << got[4];
  EXPECT_TRUE(stamped(got[5], "[]odd")) << got[5];
  EXPECT_TRUE(stamped(got[6], "[TRACE]traced")) << got[6];
}

TEST_F(LogBufferTest, RedirectRestoresTheStreamAndThreadsDoNotTearLines) {
  std::streambuf* original = std::cerr.rdbuf();
  {
    LogBuffer log(log_);
    log.redirect(std::cerr);
    EXPECT_EQ(std::cerr.rdbuf(), &log);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) {
          if (i % 2) {
            std::cerr << "thread" + std::to_string(t) + " line " + std::to_string(i) + "\n";
          } else {
            log.writeLog(4, "tagged" + std::to_string(t));
          }
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(std::cerr.rdbuf(), original);
  const auto got = lines(readFileBytes(log_));
  EXPECT_EQ(got.size(), 801u);
  // Each write of a whole line, through the stream or tagged, stays one intact line.
  std::set<std::string> expected = {"Start"};
  for (int t = 0; t < 4; ++t) {
    expected.insert("[ERROR]tagged" + std::to_string(t));
    for (int i = 1; i < 200; i += 2)
      expected.insert(" thread" + std::to_string(t) + " line " + std::to_string(i));
  }
  for (const auto& l : got) {
    EXPECT_TRUE(l.size() > 21 && stamped(l, l.substr(21)) && expected.count(l.substr(21))) << l;
  }
}

// Every line of the file is UTF-8, whether the program wrote it in CP1251 (its own texts,
// camera names) or in UTF-8 (paths, peers' messages), through writeLog or the stream.
TEST_F(LogBufferTest, LinesAreUtf8WhateverTheProgramHoldsThemIn) {
  const struct {
    const char* name;
    std::string written;
    std::string expected;
  } cases[] = {
      {"cp1251 camera name",
       "\xCA\xE0\xEC\xE5\xF0\xE0 \xB9"
       "1",
       "Камера №1"},
      {"cp1251 message", "\xEE\xF8\xE8\xE1\xEA\xEE\xE9: 3", "ошибкой: 3"},
      {"utf-8 kept", "Камера №1 /путь/к/файлу", "Камера №1 /путь/к/файлу"},
      {"ascii", "Quilden restarted 5 second ago!", "Quilden restarted 5 second ago!"},
      {"cp1251 yo and quotes", "\xAB\xB8\xBB", "«ё»"},
  };
  {
    LogBuffer log(log_);
    std::ostream out(&log);
    for (const auto& c : cases) {
      log.writeLog(4, c.written);
      out << c.written << '\n';  // the error stream's way, in two writes
    }
  }
  const auto got = lines(readFileBytes(log_));
  ASSERT_EQ(got.size(), 1 + 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(stamped(got[1 + 2 * i], "[ERROR]" + cases[i].expected)) << got[1 + 2 * i];
    EXPECT_TRUE(stamped(got[2 + 2 * i], " " + cases[i].expected)) << got[2 + 2 * i];
  }
}

// A stream line without its end is written when the log closes.
TEST_F(LogBufferTest, AnUnendedStreamLineIsKept) {
  {
    LogBuffer log(log_);
    std::ostream out(&log);
    out << "last \xF1\xEB\xEE\xE2\xEE";
  }
  const auto got = lines(readFileBytes(log_));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(stamped(got[1], " last слово")) << got[1];
}

TEST_F(LogBufferTest, SecondStartArchivesAsNumberZero) {
  { LogBuffer first(log_); }
  writeFileBytes(log_, "previous run\n");
  { LogBuffer second(log_); }
  EXPECT_EQ(readFileBytes(archive_ / "QuildenLog.txt_0_arj.txt"), "previous run\n");
  EXPECT_EQ(lines(readFileBytes(log_)).size(), 1u);
}

TEST_F(LogBufferTest, ArchiveKeepsTwentyByDeletingOnlyTheLowest) {
  const struct {
    int from, to;          // archived logs numbered from..to exist
    std::size_t after;     // how many remain afterwards
    int deleted, created;  // the number deleted (-1 none) and the new number
  } cases[] = {{3, 22, 20, 3, 23}, {0, 24, 25, 0, 25}, {5, 10, 7, -1, 11}};
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(archive_);
    for (int n = c.from; n <= c.to; ++n) {
      writeFileBytes(archive_ / ("QuildenLog.txt_" + std::to_string(n) + "_arj.txt"), "old");
    }
    // Entries of other logs, other endings, odd numbers and folders are ignored.
    writeFileBytes(archive_ / "TessalyLog0.txt_1000_arj.txt", "other");
    writeFileBytes(archive_ / "QuildenLog.txt_99_arj.txt.bak", "other");
    writeFileBytes(archive_ / "QuildenLog.txt_x_arj.txt", "other");
    fs::create_directories(archive_ / "QuildenLog.txt_sub");
    writeFileBytes(log_, "current");
    archiveLogs(log_);
    EXPECT_FALSE(fs::exists(log_));
    const std::string created = "QuildenLog.txt_" + std::to_string(c.created) + "_arj.txt";
    EXPECT_EQ(readFileBytes(archive_ / created), "current");
    if (c.deleted >= 0) {
      EXPECT_FALSE(
          fs::exists(archive_ / ("QuildenLog.txt_" + std::to_string(c.deleted) + "_arj.txt")));
    }
    EXPECT_EQ(listFolder(archive_).size(), c.after + 4) << c.from << ".." << c.to;
  }
}

TEST_F(LogBufferTest, ArchiveFailureStillTruncatesAndUnopenableLogIsReported) {
  // A file where the archive folder should be: archiving fails, the log is truncated anyway.
  writeFileBytes(archive_, "not a folder");
  writeFileBytes(log_, "previous run\n");
  { LogBuffer log(log_); }
  const auto got = lines(readFileBytes(log_));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(stamped(got[0], "Start"));

  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  {
    // Its folder cannot be made: a file stands where the folder should be.
    LogBuffer broken(archive_ / "x.txt");
    EXPECT_FALSE(broken.isOpen());
    std::ostream out(&broken);
    out << "lost\n";
    broken.writeLog(5, "lost too");
  }
  std::cerr.rdbuf(old);
  EXPECT_EQ(err.str(), "Failed to open log file!\n");
}

}  // namespace
}  // namespace qoks
