/*
 * Keeps an in-memory listing of recordings, grouped by camera folder and day, with byte totals on
 * three levels that must move together. A full scan fills the listing once. Each later pass
 * refreshes three days from disk, deletes the oldest files while the total exceeds the limit, then
 * removes old empty day folders. The free functions work on the VideoArchive they are given and
 * take no lock; ArchiveKeeper holds its mutex around whole rebuilds and passes.
 */
#include "manager/video_archive.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "common/recording_names.h"
#include "common/text.h"

namespace qoks::manager {

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kSecondsPerDay = 86400;

// The entries of `folder` whose kind fits, sorted by name; empty when it cannot be listed.
std::vector<fs::directory_entry> listFolder(const fs::path& folder, bool directories) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // An error part-way ends the walk; the entries read so far are still sorted and returned.
    if (error) break;
    std::error_code kindError;
    // An entry whose kind cannot be read counts as not a directory.
    if (it->is_directory(kindError) == directories) entries.push_back(*it);
  }
  // Directory iteration has no fixed order. Sorting by name gives the full scan a repeatable list
  // order, which deleteOldest uses to break ties.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

bool isRecordingFile(const fs::directory_entry& entry) {
  return entry.path().extension() == recordingExtension;
}

// Lists the recording `entry` under camera folder `camera` and day `day` when its name parses
// and names that camera folder.
void addRecording(VideoArchive& archive, const std::string& camera, const std::string& day,
                  const fs::directory_entry& entry) {
  const auto name = parseRecordingName(entry.path().filename().string());
  // A file video_stream_3_... lying in stream4 is skipped here, so it is neither counted nor
  // deleted.
  if (!name || name->cameraFolder != camera) return;
  std::error_code error;
  const std::uint64_t size = entry.file_size(error);
  if (error) return;  // gone since the listing
  // The map entries are created only after the checks above, so a camera folder without a valid
  // recording never gets one, and removeEmptyDays does not visit it.
  CameraFolder& folder = archive.folders[camera];
  DayFolder& dayFolder = folder.days[day];
  dayFolder.files.push_back({entry.path(), name->timeKey, size});
  dayFolder.totalBytes += size;
  folder.totalBytes += size;
  archive.totalBytes += size;
}

// Undoes the additions of addRecording. Pass the stored size, not the current file size, and call
// it once per recording: the sums are unsigned and would wrap below zero.
void subtract(VideoArchive& archive, CameraFolder& folder, DayFolder& day, std::uint64_t size) {
  day.totalBytes -= size;
  folder.totalBytes -= size;
  archive.totalBytes -= size;
}

// Picks up the recordings of one day folder that are not listed yet, and drops the listed
// ones whose files are no longer there.
void refreshDay(VideoArchive& archive, const std::string& camera, const std::string& day) {
  const fs::path folder = archive.root / camera / day;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;  // missing or unreadable: nothing changes
  std::vector<fs::directory_entry> entries = listFolder(folder, false);
  std::erase_if(entries, [](const auto& entry) { return !isRecordingFile(entry); });
  std::set<fs::path> present;
  for (const auto& entry : entries) present.insert(entry.path());

  if (auto cameraIt = archive.folders.find(camera); cameraIt != archive.folders.end()) {
    if (auto dayIt = cameraIt->second.days.find(day); dayIt != cameraIt->second.days.end()) {
      // The predicate also adjusts the totals while it selects. A day left without files keeps its
      // map entry with a total of 0.
      std::erase_if(dayIt->second.files, [&](const RecordingFile& file) {
        if (present.count(file.path) != 0) return false;
        subtract(archive, cameraIt->second, dayIt->second, file.size);
        return true;
      });
    }
  }
  for (const auto& entry : entries) {
    const auto cameraIt = archive.folders.find(camera);
    if (cameraIt != archive.folders.end()) {
      const auto dayIt = cameraIt->second.days.find(day);
      // Comparing paths keeps a second pass from counting a file twice. A renamed file was dropped
      // above under its old path and is added here under the new one: 1000 bytes renamed plus a
      // new file of 10 give 1010.
      if (dayIt != cameraIt->second.days.end() &&
          std::any_of(dayIt->second.files.begin(), dayIt->second.files.end(),
                      [&](const RecordingFile& file) { return file.path == entry.path(); })) {
        continue;
      }
    }
    addRecording(archive, camera, day, entry);
  }
}

// Deletes the oldest recordings (by start, then camera folder, day folder and list order)
// while the archive is over its limit, never the newest of a camera folder.
void deleteOldest(VideoArchive& archive) {
  struct Candidate {
    std::uint64_t timeKey;
    // Index in `candidates`, which is filled in camera, day and list order. It breaks ties between
    // equal start times and also indexes `kept` and `dropped`.
    std::size_t position;
    CameraFolder* folder;
    DayFolder* day;
    std::size_t index;
  };
  std::vector<Candidate> candidates;
  std::vector<std::size_t> newest;  // per camera folder, the position of its newest recording
  for (auto& [cameraName, folder] : archive.folders) {
    std::optional<Candidate> latest;
    for (auto& [dayName, day] : folder.days) {
      for (std::size_t i = 0; i < day.files.size(); ++i) {
        const Candidate candidate{day.files[i].timeKey, candidates.size(), &folder, &day, i};
        candidates.push_back(candidate);
        // With equal start times the later position wins, so exactly one recording per camera
        // folder is protected.
        if (!latest || candidate.timeKey >= latest->timeKey) latest = candidate;
      }
    }
    if (latest) newest.push_back(latest->position);
  }
  std::vector<bool> kept(candidates.size(), false);
  for (const std::size_t position : newest) kept[position] = true;
  std::vector<bool> dropped(candidates.size(), false);
  std::vector<Candidate> order = candidates;
  std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.timeKey, a.position) < std::tie(b.timeKey, b.position);
  });
  for (const Candidate& candidate : order) {
    // Tested before each deletion, so no more goes than needed. With a limit of 1048576 and three
    // files of 629145, the total falls from 1887435 to 1258290, then to 629145, and the loop
    // stops. If only protected files remain, the archive stays over its limit.
    if (archive.totalBytes <= archive.limitBytes) break;
    if (kept[candidate.position]) continue;
    const RecordingFile& file = candidate.day->files[candidate.index];
    std::error_code error;
    (void)fs::remove(file.path, error);  // false without an error: the file has gone already
    if (error) continue;                 // still there: it keeps counting
    subtract(archive, *candidate.folder, *candidate.day, file.size);
    // Only marked here: erasing from the vector now would shift the indexes that other candidates
    // of the same day still hold.
    dropped[candidate.position] = true;
  }
  // Going backwards erases the higher indexes of a day first, so the lower ones stay valid.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (dropped[it->position]) it->day->files.erase(it->day->files.begin() + it->index);
  }
}

// Removes the empty day folders whose names sort before yesterday's.
void removeEmptyDays(VideoArchive& archive, const std::string& yesterday) {
  for (auto& [cameraName, folder] : archive.folders) {
    for (const auto& entry : listFolder(archive.root / cameraName, true)) {
      const std::string day = entry.path().filename().string();
      std::error_code error;
      // Names of the form YYYY_MM_DD compare as text in date order. A name such as "archive" sorts
      // after the digits and is therefore left alone.
      if (!(day < yesterday) || !fs::is_empty(entry.path(), error) || error) continue;
      // Removing a directory fails when it is not empty, so a file that appears after the check
      // above keeps its folder.
      if (!fs::remove(entry.path(), error) || error) continue;
      if (const auto it = folder.days.find(day); it != folder.days.end()) {
        // Whatever was still listed there is gone with the folder.
        folder.totalBytes -= it->second.totalBytes;
        archive.totalBytes -= it->second.totalBytes;
        folder.days.erase(it);
      }
    }
  }
}

std::time_t nowOf(const VideoArchive& archive) {
  return archive.now ? archive.now() : std::time(nullptr);
}

}  // namespace

std::vector<std::string> archiveDayNames(std::time_t now) {
  // The double remainder keeps the offset into the day non-negative for times before 1970 too: now
  // = -1 gives 86399, hence a day start of -86400.
  const std::time_t dayStart = now - ((now % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  std::vector<std::string> names;
  for (const std::time_t t : {dayStart - kSecondsPerDay, dayStart, dayStart + kSecondsPerDay}) {
    // The UTC day start is converted to local time. In EST5, 02:00 UTC on 18 May has its day start
    // at 19:00 local on 17 May, so the names are 16, 17 and 18 May.
    std::tm local{};
    ::localtime_r(&t, &local);
    names.push_back(recordingDayFolder(local));
  }
  return names;
}

// Adds without looking for duplicates, so it needs an archive with nothing listed yet; a second
// call would count every file again.
void scanVideoFolder(VideoArchive& archive) {
  for (const auto& camera : listFolder(archive.root, true)) {
    const std::string cameraName = camera.path().filename().string();
    for (const auto& day : listFolder(camera.path(), true)) {
      const std::string dayName = day.path().filename().string();
      for (const auto& file : listFolder(day.path(), false)) {
        if (isRecordingFile(file)) addRecording(archive, cameraName, dayName, file);
      }
    }
  }
}

VideoArchive openVideoArchive(const fs::path& root, std::uint32_t megabytes, ArchiveClock now) {
  VideoArchive archive;
  archive.root = root;
  // Widened before the shift, because 4096 << 20 is 4294967296 and no longer fits in 32 bits.
  archive.limitBytes = static_cast<std::uint64_t>(megabytes) << 20;
  archive.now = std::move(now);
  scanVideoFolder(archive);
  return archive;
}

void cleanVideoArchive(VideoArchive& archive) {
  std::set<std::string> cameras;
  // Camera folders are read from disk rather than from the listing, so one created since the full
  // scan is found as well.
  for (const auto& entry : listFolder(archive.root, true)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(recordingFolderPrefix)) cameras.insert(name);
  }
  const std::vector<std::string> days = archiveDayNames(nowOf(archive));
  for (const auto& camera : cameras) {
    for (const auto& day : days) refreshDay(archive, camera, day);
  }
  // Runs after the refresh, so new files count towards the limit, and before the folder removal,
  // so an old day emptied here disappears in the same pass.
  if (archive.limitBytes < archive.totalBytes) deleteOldest(archive);
  removeEmptyDays(archive, days.front());
}

void ArchiveKeeper::rebuild(const std::string& cp1251Root, std::int32_t megabytes) {
  MutexLock lock(archiveMutex_);
  archive_ = openVideoArchive(nativePath(cp1251Root), static_cast<std::uint32_t>(megabytes), now_);
}

void ArchiveKeeper::clean() {
  MutexLock lock(archiveMutex_);
  // Before the first rebuild there is no archive, and the pass does nothing.
  if (archive_) cleanVideoArchive(*archive_);
}

std::optional<VideoArchive> ArchiveKeeper::snapshot() const {
  MutexLock lock(archiveMutex_);
  return archive_;
}

}  // namespace qoks::manager
