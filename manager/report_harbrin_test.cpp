// End to end: the manager asks the real control server for a report that takes seconds to
// write, and learns that it was written (the status clients' tenth of a second would have
// given up long before). A report the server cannot write comes back with its own reason.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/config/config_store.h"
#include "common/log_buffer.h"
#include "common/testing/local_time.h"
#include "common/testing/test_support.h"
#include "control/journal_db.h"
#include "control/testing/harbrin_fixture.h"
#include "manager/server_workers.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;

class NoLaunchers : public ServerLaunchers {
 public:
  void startInferenceServer() override {}
  void startControlServer() override {}
  void startMesService() override {}
};

int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = qoks::testing::localTm(year, month, day, hour, minute, second);
  return static_cast<int64_t>(std::mktime(&tm));
}

DateTime dateTime(int year, int month, int day, int hour) {
  DateTime t;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month);
  t.day = static_cast<std::uint16_t>(day);
  t.hour = static_cast<std::uint16_t>(hour);
  return t;
}

// The journal of camera 0 in May 2024: `sightings` cars, each seen twice a minute apart, one
// after another, with plates far apart.
void writeJournal(const fs::path& journal, int sightings) {
  JournalDB db(journal.string(), 1);
  db.registerCamera(0);
  ResultRecord r;
  r.cameraId = 0;
  r.width = 110;
  r.height = 30;
  r.templateName = "rus";
  r.zone = "RU";
  r.confidence = 0.9f;
  r.score = 0.8f;
  r.objectType = 2;
  const int64_t start = localSeconds(2024, 5, 2, 0, 0, 0);
  for (int i = 0; i < sightings; ++i) {
    char plate[16];
    std::snprintf(plate, sizeof plate, "A%05dBC", i);
    r.number = plate;
    for (int64_t at : {start + i * 120, start + i * 120 + 60}) {
      ASSERT_TRUE(db.insertData(r, {}, at).ok());
    }
  }
  db.close();
}

class ReportToControlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path scratch = qoks::testing::scratchDir();
    log_ = std::make_shared<LogBuffer>(scratch / "LoskettLog.txt");
    context_ = std::make_unique<ManagerContext>(scratch, scratch.string());
    context_->setLog(log_);
    folder_.control.modeDB = 1;
    folder_.cameras = {{0, {}}};
  }
  // The camera's report period: the whole of May 2024.
  void writeReportPeriod() {
    ConfigStore store;
    store.configFolder = folder_.configs.string();
    const std::string document = (folder_.configs / "qz_stream0.json").string();
    ASSERT_TRUE(store.loadCamera(document));
    store.cameraControl.timeReportStart = dateTime(2024, 5, 1, 0);
    store.cameraControl.timeReportEnd = dateTime(2024, 5, 31, 23);
    store.cameraControl.timeMinStop = 1;
    ASSERT_TRUE(store.saveCamera(document).ok());
  }
  void useServer() {
    SupervisionView view;
    view.controlPort = folder_.port;
    context_->publish(view);
    // The status clients' own time-out, as the manager runs.
    workers_ = std::make_unique<ServerWorkers>(*context_, launchers_);
    workers_->initHTTPClientDirect();
  }

  qoks::testing::HarbrinFolder folder_{qoks::testing::scratchDir() / "harbrin"};
  std::shared_ptr<LogBuffer> log_;
  std::unique_ptr<ManagerContext> context_;
  NoLaunchers launchers_;
  std::unique_ptr<ServerWorkers> workers_;
};

TEST_F(ReportToControlServer, AReportSlowerThanTheStatusClientsWaitIsWritten) {
  writeJournal(folder_.journal, 20000);
  folder_.writeDocuments();
  writeReportPeriod();
  auto server = folder_.start(false);
  ASSERT_TRUE(server);
  useServer();

  const auto began = std::chrono::steady_clock::now();
  const Status outcome = workers_->generateReport(0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  EXPECT_TRUE(outcome.ok()) << outcome.toString();
  // The case under test: an answer far beyond the status clients' read time-out (a fast machine
  // writes the report in well under a second).
  EXPECT_GT(took.count(), 3 * kClientTimeoutMicroseconds / 1000)
      << "the report was too quick to show the fault";
  std::cout << "report of 20000 sightings answered in " << took.count() << " ms\n";
  std::size_t lines = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.reports)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) ++lines;
  }
  EXPECT_GT(lines, 1000u);
  EXPECT_EQ(folder_.stop(*server), 0);
}

TEST_F(ReportToControlServer, AReportThatCannotBeWrittenBringsTheServersReason) {
  qoks::testing::writeFileBytes(folder_.dir / "a-file", "x");
  folder_.main.reportsPath = (folder_.dir / "a-file" / "reports").string();
  folder_.writeDocuments();
  auto server = folder_.start(false);
  ASSERT_TRUE(server);
  useServer();
  const Status outcome = workers_->generateReport(0);
  EXPECT_TRUE(outcome.is(Status::Code::ioError)) << outcome.toString();
  EXPECT_EQ(outcome.message().rfind("ERROR: Cann't create directory: ", 0), 0u)
      << outcome.message();
  EXPECT_EQ(folder_.stop(*server), 0);
}

}  // namespace
}  // namespace qoks::manager
