#pragma once
// The video archive's housekeeping: the manager's picture of the folder in which the camera
// programs record (root/stream<n>/YYYY_MM_DD/video_stream_<n>_..._.webm, names in
// common/recording_names.h), kept under the size limit of the main document by deleting the
// oldest recordings, and day folders that became empty removed.
//
// The newest recording of each camera folder is never deleted: it is the one its camera
// program may still be writing. A listed recording whose file has gone (renamed by its
// writer when it ended, or removed by hand) is dropped with its size.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/mutex.h"

namespace qoks::manager {

struct RecordingFile {
  std::filesystem::path path;  // root / camera folder / day folder / file name
  std::uint64_t timeKey = 0;   // YYYYMMDDhhmmss of its start
  std::uint64_t size = 0;      // bytes, as first seen
};

struct DayFolder {
  std::vector<RecordingFile> files;  // in the order found
  std::uint64_t totalBytes = 0;
};

struct CameraFolder {
  std::map<std::string, DayFolder> days;  // by day folder name
  std::uint64_t totalBytes = 0;
};

// The current time in seconds since 1970; the archive's seam for tests.
using ArchiveClock = std::function<std::time_t()>;

struct VideoArchive {
  std::map<std::string, CameraFolder> folders;  // by camera folder name ("stream3")
  std::uint64_t totalBytes = 0;
  std::uint64_t limitBytes = 0;  // megabytes << 20
  std::filesystem::path root;
  ArchiveClock now;
};

// Builds the archive of `root` with a limit of `megabytes` and scans every day folder of
// every camera folder at once (scanVideoFolder). A root that cannot be listed gives an empty
// archive.
VideoArchive openVideoArchive(const std::filesystem::path& root, std::uint32_t megabytes,
                              ArchiveClock now = {});

// The full scan: every recording in root/<any folder>/<any folder>/ whose name parses and
// names that camera folder.
void scanVideoFolder(VideoArchive& archive);

// One housekeeping pass: picks up new recordings of yesterday, today and tomorrow (and drops
// listed ones of those days that have gone), deletes the oldest recordings while the archive
// is over its limit, and removes empty day folders older than yesterday.
void cleanVideoArchive(VideoArchive& archive);

// The three day folder names of a pass: the start of the current day in UTC, one day before
// and one day after, each as a local date ("2024_05_17"): yesterday, today, tomorrow.
std::vector<std::string> archiveDayNames(std::time_t now);

// The shell's archive with its lock: built at start-up and after the settings, cleaned by
// the timer loop's pooled task. A pass never runs during a rebuild.
class ArchiveKeeper {
 public:
  explicit ArchiveKeeper(ArchiveClock now = {}) : now_(std::move(now)) {}
  // `cp1251Root`: the main document's videoPath; `megabytes`: maxSizeVideoDirectoryMb.
  void rebuild(const std::string& cp1251Root, std::int32_t megabytes);
  void clean();
  // A copy of the archive as it stands (tests).
  std::optional<VideoArchive> snapshot() const;

 private:
  ArchiveClock now_;
  mutable Mutex archiveMutex_;  // guards archive_
  std::optional<VideoArchive> archive_ QOKS_GUARDED_BY(archiveMutex_);
};

}  // namespace qoks::manager
