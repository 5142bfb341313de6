#include "control/journal.h"

namespace qoks {

RecognitionJournal::RecognitionJournal(SecondsClock clock) : clock_(std::move(clock)) {}

void RecognitionJournal::setJournalSettings(const std::string&, const std::string&,
                                            const std::string&, bool, int32_t, int32_t, int32_t,
                                            bool) {}

bool RecognitionJournal::writeJournal(const ResultRecord&, const std::vector<ControlSignal>&,
                                      const cv::Mat&, int64_t) {
  return true;
}

void RecognitionJournal::cleanJournal() {}

void RecognitionJournal::removeOldFiles(const std::string&, int32_t) {}

bool RecognitionJournal::parseJournalDirDate(const std::string&, std::tm&) { return false; }

void RecognitionJournal::deleteDirectory(const std::string&) {}

std::string RecognitionJournal::datetimeText(int64_t) { return {}; }

float RecognitionJournal::imageScaleOf(int32_t) { return 1.0f; }

RecognitionJournal::Settings RecognitionJournal::settingsCopy() {
  MutexLock lock(mutex_);
  return settings_;
}

}  // namespace qoks
