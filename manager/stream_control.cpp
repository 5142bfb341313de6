// The camera table's control of the camera programs: start, stop, window commands and the
// reply channel through which their pictures arrive.
#include <strings.h>

#include <algorithm>
#include <cctype>

#include <opencv2/imgcodecs.hpp>

#include "common/log_buffer.h"
#include "common/text.h"
#include "manager/camera_table.h"
#include "manager/programs.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

namespace {

// The start check watches a new camera program this long (as the servers' launchers do).
constexpr int kCameraStartCheckMs = 5000;
// After "quit" a camera program gets this long to end before it is terminated. The camera
// program bounds its own stop at 2 s, the drain of its waiting results included; a second
// more covers a loaded machine, so no program is killed within its own bounded drain.
constexpr int kQuitGraceMs = 3000;
// A terminated program is waited for this long at most (it dies at once, unless the machine
// is very busy).
constexpr int kKilledGoneMs = 2000;

// The index as the log lines print it: an unsigned 32-bit number.
std::string unsignedText(int index) { return std::to_string(static_cast<uint32_t>(index)); }

// True when the process runs the camera program with `documentPath` as its first argument.
bool runsDocument(const platform::ProcessInfo& process, const std::string& documentPath) {
  return process.comm == programFileName(Program::stream) && process.cmdline.size() >= 2 &&
         sameCommandArgument(process.cmdline[1], documentPath);
}

}  // namespace

std::string normalizeCommandArgument(const std::string& text) {
  std::string s = text;
  while (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  auto blank = [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)); };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t first = 0;
  while (first < s.size() && blank(s[first])) ++first;
  s.erase(0, first);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool sameCommandArgument(const std::string& a, const std::string& b) {
  return ::strcasecmp(normalizeCommandArgument(a).c_str(), normalizeCommandArgument(b).c_str()) ==
         0;
}

pid_t findCameraProcess(const std::vector<platform::ProcessInfo>& snapshot,
                        const std::string& firstArgument) {
  for (const auto& process : snapshot) {
    if (runsDocument(process, firstArgument)) return process.pid;
  }
  return 0;
}

std::vector<std::string> cameraProgramArguments(const std::string& configFolder,
                                                const std::string& documentName,
                                                const std::string& videoPath,
                                                const std::string& systemLogPath, int32_t id) {
  return {nativePath(configFolder + "/" + documentName).string(), nativePath(videoPath).string(),
          nativePath(systemLogPath + "/TessalyLog" + std::to_string(id) + ".txt").string()};
}

platform::WindowHandle findCameraWindow(int32_t id, const std::string& videoName) {
  if (const platform::WindowHandle byKey = platform::findWindowByKey(cameraWindowKey(id))) {
    return byKey;
  }
  if (videoName.empty()) return 0;
  // A program that registers its window under the title alone. A window of that title with
  // another camera's key is that camera's (two cameras may share a name).
  const std::string ownKey = cameraWindowKey(id);
  return platform::findWindowByTitle(cp1251ToUtf8(videoName), [&ownKey](const std::string& key) {
    return key == ownKey || !isCameraWindowKey(key);
  });
}

pid_t CameraTable::findStreamProcess(const std::vector<platform::ProcessInfo>& snapshot,
                                     const std::string& firstArgument) const {
  return findCameraProcess(snapshot, cp1251ToUtf8(firstArgument));
}

std::string CameraTable::documentPath(const std::string& documentName) const {
  return nativePath(context_.configFolder() + "/" + documentName).string();
}

void CameraTable::reapChildren() {
  MutexLock lock(childrenMutex_);
  std::erase_if(children_, [](pid_t pid) { return platform::waitForProcess(pid, 0).finished; });
}

void CameraTable::videoStart(int index, int id, std::uint64_t asked) {
  const SupervisionView view = context_.view();
  const auto& names = view.videoStreams;
  const std::string program = programFileName(Program::stream);
  if (id == -1 && static_cast<uint32_t>(index) >= names.size()) {
    context_.writeLog(kLogError, "videoStart index " + unsignedText(index) + " error!");
    return;
  }
  const std::vector<int32_t> ids = getCameraIds();
  if (id == -1) {
    if (static_cast<uint32_t>(index) < ids.size()) id = ids[index];
  } else {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at != ids.end()) index = static_cast<int>(at - ids.begin());
    if (static_cast<uint32_t>(index) >= names.size()) {
      context_.writeLog(kLogError, "videoStart index " + unsignedText(index) + " error!");
      return;
    }
  }
  // One launch of a camera at a time, whoever asks (supervision, start all, a restart): a
  // second asker waits for the first one's start check and then finds the program running.
  const LaunchClaim claim = claimCamera(id, asked, "videoStart ID" + std::to_string(id));
  if (!claim) return;
  if (findCameraProcess(platform::listProcesses(), documentPath(names[index])) != 0) {
    context_.writeLog(kLogTrace, "videoStart ID" + std::to_string(id) + " runs already");
    return;
  }
  platform::SpawnOptions options;
  options.workingDir = context_.programFolder();
  options.nullStdio = true;
  options.newSession = true;
  const auto pid =
      platform::spawnProcess(context_.programFolder() / program,
                             cameraProgramArguments(context_.configFolder(), names[index],
                                                    view.videoPath, view.systemLogPath, id),
                             options);
  if (pid) {
    const platform::WaitOutcome outcome = watchStart(*pid, kCameraStartCheckMs, context_.quitFlag);
    if (!outcome.finished) {
      MutexLock lock(childrenMutex_);
      children_.push_back(*pid);
    } else if (outcome.exitCode != 0) {
      context_.writeLog(kLogError, program + " ID=" + std::to_string(id) + " " +
                                       uiText(kUiEndedEarlyWithCode) +
                                       std::to_string(outcome.exitCode));
    } else {
      context_.writeLog(kLogError,
                        program + " ID=" + std::to_string(id) + " " + uiText(kUiEndedEarly));
    }
  } else {
    // A program that cannot be started at all is worth a line (else supervision retries
    // silently every tick).
    context_.writeLog(
        kLogError, "videoStart ID" + std::to_string(id) + " spawn error " + pid.status().message());
  }
  context_.writeLog(kLogTrace, "videoStart ID" + std::to_string(id) + " ok!");
}

bool CameraTable::stopProgram(platform::WindowHandle window, const std::string& documentName,
                              const std::string& what) {
  // The window must belong to a camera program that runs this camera's document: two
  // cameras with one name never stop each other.
  const pid_t owner = platform::windowOwnerPid(window);
  const std::string document = documentPath(documentName);
  pid_t pid = 0;
  if (owner != 0) {
    for (const auto& process : platform::listProcesses()) {
      if (process.pid == owner && runsDocument(process, document)) pid = owner;
    }
  }
  if (pid == 0) {
    context_.writeLog(kLogWarning, "videoStop " + what + " not found!");
    return false;
  }
  (void)sendCommandText(window, "quit", commandTimeoutMs_);
  if (!platform::waitForProcess(pid, kQuitGraceMs).finished) {
    if (!platform::terminateProcess(pid)) {
      if (platform::isProcessRunning(pid)) {
        context_.writeLog(kLogError, "videoStop error " + std::to_string(errno));
      }
    } else {
      // Gone before a start that follows (a restart) looks for it.
      (void)platform::waitForProcess(pid, kKilledGoneMs);
    }
  }
  reapChildren();
  context_.writeLog(kLogInfo, "videoStop " + what + " made!");
  return true;
}

LaunchClaim CameraTable::claimCamera(int32_t id, std::uint64_t asked, const std::string& what) {
  LaunchClaim claim = context_.launches.claim(cameraClaimName(id), context_.quitFlag, asked);
  if (!claim && !context_.quitFlag) {
    context_.writeLog(kLogDebug, what + ": a later request for the camera replaces this one");
  }
  return claim;
}

void CameraTable::videoStop(int index, std::uint64_t asked) {
  bool found = false;
  int32_t id = 0;
  std::string name;
  std::string videoName;
  {
    MutexLock table(tableMutex_);
    if (valid(index)) {
      found = true;
      id = cameras_[index].id;
      videoName = cameras_[index].common.videoName;
      name = "qz_stream" + std::to_string(cameras_[index].common.ID) + ".json";
    }
  }
  const std::string what = "index " + unsignedText(index);
  // A start of the camera under way ends its start check first: its program is then found
  // and stopped, not left running after the stop.
  LaunchClaim claim;
  if (found) {
    claim = claimCamera(id, asked, "videoStop " + what);
    if (!claim) return;
  }
  // Looked up now by the camera's id (its title only when no window has the key): the tile's
  // handle may be stale, and a title may belong to another camera of the same name.
  const platform::WindowHandle window = found ? findCameraWindow(id, videoName) : 0;
  if (window == 0) {
    context_.writeLog(kLogWarning, "videoStop " + what + " not found!");
    return;
  }
  if (!stopProgram(window, name, what)) return;
  MutexLock table(tableMutex_);
  MutexLock frames(frameMutex_);
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    if (cameras_[i].id == id) frames_[i].newFrame = false;
  }
}

void CameraTable::restartStream(int index) {
  videoStop(index, kNotAsked);
  videoStart(index, -1, kNotAsked);
}

void CameraTable::setStreamWindowState(int kind, int show, int index) {
  StreamWindowLink link;
  {
    MutexLock table(tableMutex_);
    if (!valid(index)) return;
    link = cameras_[index].streamWindow;
  }
  const std::string flag = show != 0 ? "false" : "true";
  const char* word = kind == 0 ? "hideconsole" : kind == 1 ? "hidevideo" : nullptr;
  if (word == nullptr) return;
  const int32_t result = kind == 0 ? sendHideConsole(link, flag) : sendHideVideo(link, flag);
  context_.writeLog(kLogTrace, std::string(word) + " " + flag + " index " + unsignedText(index) +
                                   (result == 0 ? " sent" : " not delivered"));
}

std::int64_t CameraTable::onCopyData(const platform::ReceivedMessage& message) {
  context_.writeLog(kLogDebug, "Get copy message");
  const auto id = announcedCameraId(message);
  if (!id) return -1;
  MutexLock table(tableMutex_);
  auto entry =
      std::find_if(cameras_.begin(), cameras_.end(), [&id](const Entry& e) { return e.id == *id; });
  if (entry == cameras_.end()) return -1;
  if (!entry->replyBlock) {
    // The block's real size is checked before it is mapped (a short file would fault).
    entry->replyBlock =
        platform::SharedBlock::openReadOnly(replyBlockName(*id), replyBlockSize).value_or(nullptr);
    if (!entry->replyBlock) return -1;
  }
  const platform::SharedBlock& view = *entry->replyBlock;  // read-only: its const data()
  const auto reply = readStreamReply(view.data(), view.size());
  if (!reply.ok()) {
    context_.writeLog(kLogDebug, "CopyMes: reply dropped: " + reply.status().message());
    return 0;
  }
  if (reply->word != "getimage") return 0;
  const cv::Mat bytes(1, static_cast<int>(reply->picture.size()), CV_8UC1,
                      const_cast<char*>(reply->picture.data()));
  const cv::Mat image = bytes.empty() ? cv::Mat() : cv::imdecode(bytes, cv::IMREAD_COLOR);
  context_.writeLog(kLogDebug,
                    std::string("CopyMes: getimage empty = ") + (image.empty() ? "true" : "false"));
  if (image.empty()) return 0;
  const std::int64_t time = now();
  MutexLock frames(frameMutex_);
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    if (cameras_[i].streamWindow.window != reply->window) continue;
    frames_[i].frame = image;
    frames_[i].frameTime = time;
    frames_[i].newFrame = true;
  }
  return 0;
}

}  // namespace qoks::manager
