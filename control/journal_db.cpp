#include "control/journal_db.h"

#include <sqlite3.h>

namespace qoks {

JournalDB::JournalDB(std::string folder, int32_t modeDB, SecondsClock clock)
    : folder_(std::move(folder)), modeDB_(modeDB), clock_(std::move(clock)) {}

JournalDB::~JournalDB() = default;

void JournalDB::registerCamera(int32_t) {}

bool JournalDB::insertData(const ResultRecord&, const std::vector<ControlSignal>&, int64_t) {
  return true;
}

std::vector<ReportRow> JournalDB::getData(int32_t, std::tm, std::tm) { return {}; }

std::string JournalDB::timeToString(int64_t, bool) const { return {}; }

std::string JournalDB::fileName(const std::string&) const { return {}; }

std::string JournalDB::createTableStatement(int32_t) { return {}; }

bool JournalDB::loadDB(const std::string&) { return false; }

bool JournalDB::createTable(int32_t) { return false; }

void JournalDB::closeDB() {}

bool parseRow(const std::vector<const char*>&, ReportRow&) { return false; }

}  // namespace qoks
