#pragma once
// The names of the video archive, written by the camera program's recorder and read by the
// manager's archive housekeeping:
//
//   <root>/stream<id>/<YYYY_MM_DD>/video_stream_<id>_<YYYY_MM_DD_hh_mm_ss>.webm
//
// while a recording is written; when it ends the file is renamed with the whole seconds it
// was open before the extension: video_stream_3_2025_03_01_14_05_09(300).webm. Dates and
// times are local.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qoks {

inline constexpr std::string_view recordingFolderPrefix = "stream";
inline constexpr std::string_view recordingFilePrefix = "video_stream";
inline constexpr std::string_view recordingExtension = ".webm";

// "stream" + the camera id in decimal: "stream3".
std::string recordingCameraFolder(std::int64_t cameraId);
// The day folder of a local date: "2024_05_17".
std::string recordingDayFolder(const std::tm& local);
// The name of a recording started at local time `start`, while it is written.
std::string recordingFileName(std::int64_t cameraId, const std::tm& start);
// The name of that recording once it ended after `seconds`.
std::string finishedRecordingFileName(std::int64_t cameraId, const std::tm& start,
                                      std::int64_t seconds);

// What a recording's name tells: its start as the number YYYYMMDDhhmmss (sorting by it sorts
// by start time) and the camera folder it belongs in ("stream" + the digits of its name).
struct RecordingName {
  std::uint64_t timeKey = 0;
  std::string cameraFolder;
  bool operator==(const RecordingName&) const = default;
};

// Reads a recording's file name (the extension is not looked at). The name is at least 30
// characters and starts "video_stream_"; the camera number runs to the next "_"; then come
// year, month, day, hour, minute and second, each ended by "_" (the second by "_", else by
// the name's first "(", else by its first "."), each one or more decimal digits, in
// 2000..2100, 1..12, 1..31, 0..23, 0..59, 0..59. Nothing when the name does not fit.
std::optional<RecordingName> parseRecordingName(std::string_view fileName);

}  // namespace qoks
