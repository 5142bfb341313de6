/*
 * Builds the folder and file names of recordings, and reads the start time and camera folder back
 * from a file name. Building formats the time with fixed patterns; parsing walks the underscores
 * from left to right, checks each number against its range and folds six of them into one sortable
 * key.
 */
#include "common/recording_names.h"

#include <array>
#include <cstdio>

namespace qoks {
namespace {

// A run of decimal digits as a number; nothing for an empty run, another character, or a
// value too large for any range below.
std::optional<std::uint64_t> digits(std::string_view text) {
  // Without this check an empty run would read as 0, which is a valid hour, minute or second.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 1000000) value = 1000000;  // beyond every range, and no overflow
  }
  return value;
}

// When the text does not fit the buffer, strftime returns 0 and the result is an empty string.
std::string formatTm(const char* format, const std::tm& time) {
  std::array<char, 64> buffer{};
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &time);
  return std::string(buffer.data(), n);
}

}  // namespace

std::string recordingCameraFolder(std::int64_t cameraId) {
  return std::string(recordingFolderPrefix) + std::to_string(cameraId);
}

std::string recordingDayFolder(const std::tm& local) { return formatTm("%Y_%m_%d", local); }

std::string recordingFileName(std::int64_t cameraId, const std::tm& start) {
  return std::string(recordingFilePrefix) + "_" + std::to_string(cameraId) + "_" +
         formatTm("%Y_%m_%d_%H_%M_%S", start) + std::string(recordingExtension);
}

std::string finishedRecordingFileName(std::int64_t cameraId, const std::tm& start,
                                      std::int64_t seconds) {
  std::string name = recordingFileName(cameraId, start);
  // The extension comes last in the name, so cutting its length turns "..._09.webm" into "..._09",
  // ready for "(300).webm".
  name.resize(name.size() - recordingExtension.size());
  return name + "(" + std::to_string(seconds) + ")" + std::string(recordingExtension);
}

std::optional<RecordingName> parseRecordingName(std::string_view name) {
  constexpr std::size_t kMinimumLength = 30;
  // The prefix has 12 characters, so the "_" must be at index 12 and the number starts at 13. The
  // length test runs first and keeps that index inside the name.
  const std::size_t numberStart = recordingFilePrefix.size() + 1;
  if (name.size() < kMinimumLength || !name.starts_with(recordingFilePrefix) ||
      name[recordingFilePrefix.size()] != '_') {
    return std::nullopt;
  }
  std::size_t end = name.find('_', numberStart);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view camera = name.substr(numberStart, end - numberStart);
  // The number is only checked, and its text goes into the folder name: "03" gives "stream03", and
  // the cap in digits does no harm to large ids.
  if (!digits(camera)) return std::nullopt;

  struct Range {
    std::uint64_t low;
    std::uint64_t high;
  };
  constexpr std::array<Range, 6> kRanges = {
      {{2000, 2100}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}}};
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < kRanges.size(); ++i) {
    const std::size_t start = end + 1;
    end = name.find('_', start);
    // Only the second may lack a "_" after it. These searches start at the beginning of the name,
    // so they can hit a "(" or "." that lies before the number.
    if (end == std::string_view::npos && i + 1 == kRanges.size()) {
      end = name.find('(');
      if (end == std::string_view::npos) end = name.find('.');
    }
    // Rejects such an early hit; otherwise end - start would wrap around to a huge length.
    if (end == std::string_view::npos || end < start) return std::nullopt;
    const auto value = digits(name.substr(start, end - start));
    if (!value || *value < kRanges[i].low || *value > kRanges[i].high) return std::nullopt;
    // The year is taken as it is and each later number adds two decimal places: 2025, 202503,
    // 20250301 and so on to 20250301140509. A one-digit month therefore sorts correctly too.
    key = key * (i == 0 ? 1 : 100) + *value;
  }
  return RecordingName{key, std::string(recordingFolderPrefix) + std::string(camera)};
}

}  // namespace qoks
