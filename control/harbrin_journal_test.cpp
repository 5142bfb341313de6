// The real program under a flood of results: every accepted result reaches the journal, its
// picture and the database exactly once, every refusal is a 503, and a process killed in the
// middle leaves a sound database and whole journal lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "common/testing/files.h"
#include "common/testing/raw_connection.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "control/testing/harbrin_fixture.h"
#include "control/testing/journal_test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using testing::DataInput;
using testing::HarbrinFolder;

constexpr int kSenders = 8;
constexpr int kResultsPerSender = 300;

// Rows of a query as texts, "|" between columns.
std::vector<std::string> query(const fs::path& file, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row += (c ? "|" : "") + std::string(text != nullptr ? text : "NULL");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// What the senders saw.
struct Outcome {
  std::mutex mutex;
  std::vector<std::string> accepted;  // plates answered "OK"
  std::vector<std::string> refused;   // plates answered 503
  std::vector<std::string> other;     // any other answer, or none
};

class HarbrinFlood : public ::testing::Test {
 protected:
  HarbrinFlood()
      : folder(qoks::testing::scratchDir() /
               ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    qoks::testing::setTimeZone("UTC");  // the program inherits it
    folder.main.saveImage = true;
    folder.control.modeDB = 1;
    folder.cameras = {{0, {}}};
  }

  // Senders post results with distinct plates as fast as they can, until each sent `perSender`
  // or `stop` is set.
  // `picture` (when given) is every result's frame.
  // A thread that waits until `count` results were answered "OK", runs `interrupt` (what
  // happens to the server mid-flood) and then tells the senders to stop.
  static std::thread interruptOnceAccepted(Outcome& outcome, std::size_t count,
                                           std::atomic<bool>& stop,
                                           std::function<void()> interrupt) {
    return std::thread([&outcome, count, &stop, interrupt = std::move(interrupt)] {
      (void)qoks::testing::waitUntil([&] {
        std::lock_guard<std::mutex> lock(outcome.mutex);
        return outcome.accepted.size() >= count;
      });
      interrupt();
      stop = true;
    });
  }

  void flood(int perSender, Outcome& outcome, const std::atomic<bool>& stop,
             const cv::Mat& picture = {}) {
    const std::string key = folder.resultKey();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < perSender && !stop; ++i) {
          DataInput input;
          input.image = picture;
          input.plate = "S" + std::to_string(s) + "N" + std::to_string(i);
          const auto answer =
              testing::postDataInput(folder.port, testing::dataInputForm(input, key));
          std::lock_guard<std::mutex> lock(outcome.mutex);
          if (answer && answer->status == 200 && answer->body == "OK") {
            outcome.accepted.push_back(input.plate);
          } else if (answer && answer->status == 503) {
            outcome.refused.push_back(input.plate);
          } else {
            outcome.other.push_back(input.plate);
          }
        }
      });
    }
    for (std::thread& t : senders) t.join();
  }

  // The plates of the result lines of every journal file of camera 0; `whole` is cleared when
  // a file holds anything but whole result lines.
  std::vector<std::string> journalPlates(bool& whole) {
    static const std::regex line(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} number: (S\d+N\d+), direction: IN)");
    std::vector<std::string> plates;
    whole = true;
    if (!fs::exists(folder.journal / "stream0")) return plates;
    for (const auto& entry : fs::directory_iterator(folder.journal / "stream0")) {
      if (entry.path().filename().string().rfind("recognition_journal_", 0) != 0) continue;
      const std::string text = qoks::testing::readFileBytes(entry.path());
      std::size_t start = 0;
      while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
          whole = false;
          break;
        }
        std::smatch match;
        const std::string one = text.substr(start, end - start);
        if (std::regex_match(one, match, line)) {
          plates.push_back(match[1]);
        } else {
          whole = false;
        }
        start = end + 2;
      }
    }
    return plates;
  }

  std::vector<std::string> pictures() {
    std::vector<std::string> names;
    if (!fs::exists(folder.journal / "stream0")) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder.journal / "stream0")) {
      if (entry.path().extension() == ".jpg") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path database() const { return folder.journal / "control_loskett_v1.db"; }

  // What became of the results answered "OK", read from the journal and from the database
  // file copied alone (as a backup or an archive takes it).
  struct Kept {
    bool journalWhole = false;           // the journal holds only whole result lines
    std::size_t lost = 0;                // answered "OK" but not once in both
    std::vector<std::string> stored;     // the copy's plates
    std::vector<std::string> integrity;  // the copy's integrity check
  };
  Kept keptOf(const Outcome& outcome);

  HarbrinFolder folder;
};

std::multiset<std::string> asSet(const std::vector<std::string>& plates) {
  return {plates.begin(), plates.end()};
}

// The database file copied alone (without its "-wal" and "-shm" companions), as a backup or
// an archive takes it.
fs::path copiedAlone(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path copy = folder / file.filename();
  fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
  return copy;
}

HarbrinFlood::Kept HarbrinFlood::keptOf(const Outcome& outcome) {
  Kept kept;
  const std::multiset<std::string> journalled = asSet(journalPlates(kept.journalWhole));
  const fs::path alone = copiedAlone(database(), folder.dir / "archive");
  kept.stored = query(alone, "SELECT number FROM ID_0");
  kept.integrity = query(alone, "PRAGMA integrity_check");
  const std::set<std::string> storedSet(kept.stored.begin(), kept.stored.end());
  for (const std::string& plate : outcome.accepted) {
    if (journalled.count(plate) != 1 || storedSet.count(plate) != 1) ++kept.lost;
  }
  return kept;
}

TEST_F(HarbrinFlood, EveryAcceptedResultIsJournalledAndStoredOnce) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  Outcome outcome;
  std::atomic<bool> stop{false};
  flood(kResultsPerSender, outcome, stop);
  EXPECT_TRUE(outcome.other.empty()) << outcome.other.size() << " answers neither OK nor 503";
  ASSERT_FALSE(outcome.accepted.empty());

  // Journalling runs behind the answers: wait until every accepted result is there (the limit
  // only ends a broken test).
  const std::multiset<std::string> accepted = asSet(outcome.accepted);
  bool whole = true;
  (void)qoks::testing::waitUntil([&] {
    return journalPlates(whole).size() >= accepted.size() &&
           query(database(), "SELECT count(*) FROM ID_0") ==
               std::vector<std::string>{std::to_string(accepted.size())};
  });
  EXPECT_EQ(folder.stop(*server), 0);

  EXPECT_EQ(asSet(journalPlates(whole)), accepted);
  EXPECT_TRUE(whole);
  EXPECT_EQ(asSet(query(database(), "SELECT number FROM ID_0")), accepted);
  EXPECT_EQ(pictures().size(), accepted.size());
  EXPECT_EQ(query(database(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // Every result was answered one way or the other.
  EXPECT_EQ(outcome.accepted.size() + outcome.refused.size(),
            static_cast<std::size_t>(kSenders * kResultsPerSender));
  RecordProperty("accepted", static_cast<int>(outcome.accepted.size()));
  RecordProperty("refused", static_cast<int>(outcome.refused.size()));
}

TEST_F(HarbrinFlood, KilledInTheMiddleLeavesASoundDatabaseAndWholeLines) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  Outcome outcome;
  std::atomic<bool> stop{false};
  // Kill once a few hundred results were accepted (the senders keep posting meanwhile).
  std::thread killer =
      interruptOnceAccepted(outcome, 300, stop, [&] { (void)server->signal(SIGKILL); });
  flood(1000000, outcome, stop);
  killer.join();
  server->wait(10000);

  bool whole = false;
  const std::vector<std::string> journalled = journalPlates(whole);
  EXPECT_TRUE(whole);
  EXPECT_FALSE(journalled.empty());
  EXPECT_EQ(query(database(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // Nothing twice, and nothing that was refused (a result journalled just before the kill may
  // have lost its "OK" on the way back, so unanswered ones count as sent).
  std::set<std::string> sent(outcome.accepted.begin(), outcome.accepted.end());
  sent.insert(outcome.other.begin(), outcome.other.end());
  const std::vector<std::string> stored = query(database(), "SELECT number FROM ID_0");
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size());
  EXPECT_EQ(std::set<std::string>(journalled.begin(), journalled.end()).size(), journalled.size());
  for (const std::string& plate : journalled) EXPECT_EQ(sent.count(plate), 1u) << plate;
  for (const std::string& plate : stored) EXPECT_EQ(sent.count(plate), 1u) << plate;
  // Line and row are written before the answer: whatever was answered "OK" survives the kill
  // (the rows in the database with its write-ahead log, as the next open reads it).
  const std::set<std::string> journalledSet(journalled.begin(), journalled.end());
  const std::set<std::string> storedSet(stored.begin(), stored.end());
  for (const std::string& plate : outcome.accepted) {
    EXPECT_EQ(journalledSet.count(plate), 1u) << plate;
    EXPECT_EQ(storedSet.count(plate), 1u) << plate;
  }
}

TEST_F(HarbrinFlood, StopDuringAFloodLosesNothingAnsweredOkAndLeavesTheFileWhole) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  Outcome outcome;
  std::atomic<bool> stop{false};
  std::atomic<bool> stopAnswered{false};
  std::thread stopper([&] {
    // Stop once a few hundred results were accepted; the senders keep posting meanwhile.
    (void)qoks::testing::waitUntil([&] {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      return outcome.accepted.size() >= 300;
    });
    stopAnswered = static_cast<bool>(testing::postTo(folder.port, "/StopServer"));
  });
  std::thread ender([&] {
    (void)server->wait(60000);
    stop = true;
  });
  flood(1000000, outcome, stop);
  stopper.join();
  ender.join();
  EXPECT_TRUE(stopAnswered);
  EXPECT_TRUE(folder.waitForLog("End Control HTTP"));

  // Every result answered "OK" is in the journal and in the database file alone.
  const Kept kept = keptOf(outcome);
  EXPECT_TRUE(kept.journalWhole);
  EXPECT_EQ(kept.lost, 0u) << "of " << outcome.accepted.size() << " answered OK";
  EXPECT_EQ(kept.integrity, std::vector<std::string>{"ok"});
  EXPECT_EQ(kept.stored.size(),
            std::set<std::string>(kept.stored.begin(), kept.stored.end()).size());
}

TEST_F(HarbrinFlood, TheManagersStopDuringAFloodOfLargePicturesKeepsEveryOk) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  Outcome outcome;
  std::atomic<bool> stop{false};
  std::thread stopper = interruptOnceAccepted(outcome, 40, stop, [&] {
    // As the manager stops it: "/StopServer", then a kill when the server has not ended
    // within one second of it.
    std::thread([port = folder.port] { (void)testing::postTo(port, "/StopServer"); }).detach();
    if (server->wait(1000) < 0) (void)server->signal(SIGKILL);
  });
  // Full-HD frames, each saved as a picture: far more work than the stop's second holds.
  cv::Mat frame = testing::testPicture(1920, 1080);
  cv::Mat noise(frame.size(), frame.type());
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(40));
  frame += noise;
  flood(1000000, outcome, stop, frame);
  stopper.join();
  server->wait(10000);

  // Every result answered "OK" is a journal line and a row of the database file alone.
  const Kept kept = keptOf(outcome);
  EXPECT_TRUE(kept.journalWhole);
  EXPECT_GE(outcome.accepted.size(), 40u);
  EXPECT_EQ(kept.lost, 0u) << "of " << outcome.accepted.size() << " answered OK";
  EXPECT_EQ(kept.integrity, std::vector<std::string>{"ok"});
}

TEST_F(HarbrinFlood, TheDatabaseFileAloneCatchesUpWithinSecondsWhileRunning) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  Outcome outcome;
  std::atomic<bool> stop{false};
  flood(20, outcome, stop);
  ASSERT_FALSE(outcome.accepted.empty());
  const std::vector<std::string> expected{std::to_string(outcome.accepted.size())};

  // The server keeps running: the rows reach the file itself within a few seconds.
  EXPECT_TRUE(qoks::testing::waitUntil([&] {
    return query(copiedAlone(database(), folder.dir / "archive"), "SELECT count(*) FROM ID_0") ==
           expected;
  }));
  EXPECT_EQ(folder.stop(*server), 0);
}

// A result whose headers end a little before or after 16 KB, written at once: the server
// receives the headers and the form's first bytes in one read and the rest in the next. Every
// result answered "OK" is journalled; none is answered and lost.
TEST_F(HarbrinFlood, AResultWhoseHeadersEndNearSixteenKilobytesIsJournalled) {
  auto server = folder.start();
  ASSERT_TRUE(server);
  const std::string key = folder.resultKey();
  const std::string boundary = "----qoksFormBoundary0123456789ab";
  const std::string host = "localhost:" + std::to_string(folder.port);
  std::multiset<std::string> accepted;
  for (int before = -8; before <= 40; ++before) {
    DataInput input;
    input.plate = "S9N" + std::to_string(before + 8);
    std::string body;
    for (const httplib::MultipartFormData& part : testing::dataInputForm(input, key)) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name +
              "\"; filename=\"" + part.filename + "\"\r\n" +
              (part.content_type.empty() ? "" : "Content-Type: " + part.content_type + "\r\n") +
              "\r\n" + part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    const std::string bare = "POST /DataInput HTTP/1.1\r\nHost: " + host +
                             "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n";
    // Padding lines of 4 KB at most up to the size wanted, then the empty line.
    std::string pad;
    for (std::size_t left = 16 * 1024 - before - bare.size() - 2; left > 0;) {
      const std::string name = "X-Pad" + std::to_string(pad.size()) + ": ";
      const std::size_t line = left < 5000 ? left : 4000;
      pad += name + std::string(line - name.size() - 2, 'p') + "\r\n";
      left -= line;
    }
    const std::string request = bare + pad + "\r\n" + body;
    ASSERT_EQ(request.find("\r\n\r\n") + 4, static_cast<std::size_t>(16 * 1024 - before));
    testing::RawConnection client(folder.port);
    ASSERT_TRUE(client.send(request));
    const std::string answer = client.receiveUntilClosed(std::chrono::seconds(30));
    if (answer.starts_with("HTTP/1.1 200") && answer.ends_with("\r\n\r\nOK")) {
      accepted.insert(input.plate);
    } else {
      // Refused, never answered with anything else.
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 4") || answer.starts_with("HTTP/1.1 5"))
          << "headers ending " << before << " bytes before 16 KB: " << answer;
    }
  }
  EXPECT_EQ(accepted.size(), 49u);  // the server takes them all
  bool whole = true;
  (void)qoks::testing::waitUntil([&] { return journalPlates(whole).size() >= accepted.size(); });
  EXPECT_EQ(folder.stop(*server), 0);
  EXPECT_EQ(asSet(journalPlates(whole)), accepted);
}

TEST_F(HarbrinFlood, AResultWhoseJournalFailsIsLoggedAndGetsNoRow) {
  // A file where camera 0's journal folder belongs.
  auto server = folder.start();
  ASSERT_TRUE(server);
  const fs::path cameraFolder = folder.journal / "stream0";
  fs::remove_all(cameraFolder);
  testing::writeFileBytes(cameraFolder, "x");
  DataInput input;
  input.plate = "S1N1";
  const auto answer =
      testing::postDataInput(folder.port, testing::dataInputForm(input, folder.resultKey()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "OK");
  EXPECT_TRUE(folder.waitForLog("Cann't create directory: " + cameraFolder.string()));
  EXPECT_EQ(folder.stop(*server), 0);
  EXPECT_EQ(query(database(), "SELECT count(*) FROM ID_0"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace qoks
