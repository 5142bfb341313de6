#include "control/reports.h"

namespace qoks {

unsigned editDistance(const std::string&, const std::string&) { return 0; }

std::vector<Sighting> groupSightings(const std::vector<ReportRow>&, int32_t) { return {}; }

std::vector<Sighting> mergeSightings(std::vector<Sighting> list) { return list; }

std::vector<Sighting> filterSightings(std::vector<Sighting> list, int32_t, bool, float) {
  return list;
}

std::string reportCsv(const std::vector<Sighting>&) { return {}; }

std::vector<Sighting> ReportWriter::collectReportRows(int32_t, const std::tm&, const std::tm&,
                                                      int32_t, int32_t, bool, float) {
  return {};
}

bool ReportWriter::writeDailyReport(int32_t, const std::string&, int32_t, int32_t, bool, float,
                                    const std::tm&) {
  return true;
}

bool ReportWriter::writeUserReport(int32_t, const std::string&, const ReportSettings&) {
  return true;
}

ReportTimer::ReportTimer(ReportTimerContext context)
    : context_(std::move(context)), writer_(context_.db) {}

void ReportTimer::threadTimer() {
  MutexLock lock(stopMutex_);
  while (!stopped_) stopSignal_.wait();
}

void ReportTimer::stop() {
  MutexLock lock(stopMutex_);
  stopped_ = true;
  stopSignal_.signalAll();
}

void ReportTimer::runTick(const std::tm&, const std::tm&) {}

}  // namespace qoks
