// The camera table's control of the camera programs: start, stop, window commands and the
// reply channel through which their pictures arrive.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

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
// After "quit" a camera program gets this long to end before it is terminated.
constexpr int kQuitGraceMs = 1000;

// Splits at ':' with runs of ':' counting as one separator (empty tokens are skipped).
std::vector<std::string> decodeCommand(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(':', at);
    if (start == std::string::npos) break;
    const std::size_t end = text.find(':', start);
    tokens.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    at = end == std::string::npos ? text.size() : end;
  }
  return tokens;
}

// The index as the log lines print it: an unsigned 32-bit number.
std::string unsignedText(int index) { return std::to_string(static_cast<uint32_t>(index)); }

// True when the process runs the camera program with `documentPath` as its first argument.
bool runsDocument(const platform::ProcessInfo& process, const std::string& documentPath) {
  return process.comm == programFileName(Program::stream) && process.cmdline.size() >= 2 &&
         sameCommandArgument(process.cmdline[1], documentPath);
}

}  // namespace

std::optional<int32_t> announcedCameraId(std::uint64_t dwData) {
  if (dwData > static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max())) return {};
  return static_cast<int32_t>(dwData);
}

std::optional<ImageReply> parseImageReply(const std::uint8_t* block, std::size_t blockBytes) {
  if (block == nullptr || blockBytes == 0) return {};
  // The text with its zero byte must lie within the first 255 bytes.
  const std::size_t limit = std::min(blockBytes, kReplyTextBytes);
  const void* zero = std::memchr(block, 0, limit);
  if (zero == nullptr) return {};
  const std::size_t n = static_cast<const std::uint8_t*>(zero) - block;
  const auto tokens = decodeCommand(std::string(reinterpret_cast<const char*>(block), n));
  if (tokens.size() < 3 || tokens[0] != "getimage") return {};
  std::uint64_t length = 0;
  const std::string& lengthText = tokens[2];
  const auto [end, error] =
      std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
  if (error != std::errc() || end != lengthText.data() + lengthText.size()) return {};
  if (length > blockBytes - (n + 1)) return {};
  ImageReply reply;
  reply.window = platform::parseWindowHandle(tokens[1]);
  reply.imageOffset = n + 1;
  reply.imageBytes = static_cast<std::size_t>(length);
  return reply;
}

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

void CameraTable::videoStart(int index, int id) {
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
  platform::SpawnOptions options;
  options.workingDir = context_.programFolder();
  options.nullStdio = true;
  options.newSession = true;
  int error = 0;
  const auto pid =
      platform::spawnProcess(context_.programFolder() / program,
                             cameraProgramArguments(context_.configFolder(), names[index],
                                                    view.videoPath, view.systemLogPath, id),
                             options, &error);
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
        kLogError, "videoStart ID" + std::to_string(id) + " spawn error " + std::to_string(error));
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
  if (!platform::waitForProcess(pid, kQuitGraceMs).finished && !platform::terminateProcess(pid)) {
    if (platform::isProcessRunning(pid)) {
      context_.writeLog(kLogError, "videoStop error " + std::to_string(errno));
    }
  }
  reapChildren();
  context_.writeLog(kLogInfo, "videoStop " + what + " made!");
  return true;
}

void CameraTable::videoStop(int index) {
  platform::WindowHandle window = 0;
  int32_t id = 0;
  std::string name;
  {
    MutexLock table(tableMutex_);
    if (valid(index)) {
      window = cameras_[index].streamWindow.window;
      id = cameras_[index].id;
      name = "qz_stream" + std::to_string(cameras_[index].common.ID) + ".json";
    }
  }
  const std::string what = "index " + unsignedText(index);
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
  videoStop(index);
  videoStart(index, -1);
}

void CameraTable::setStreamWindowState(int kind, int show, int index) {
  StreamWindowLink link;
  {
    MutexLock table(tableMutex_);
    if (!valid(index)) return;
    link = cameras_[index].streamWindow;
  }
  const std::string flag = show != 0 ? "false" : "true";
  if (kind == 0) {
    (void)sendHideConsole(link, flag);
  } else if (kind == 1) {
    (void)sendHideVideo(link, flag);
  }
}

std::int64_t CameraTable::onCopyData(std::uint64_t dwData, const std::string&) {
  context_.writeLog(kLogDebug, "Get copy message");
  const auto id = announcedCameraId(dwData);
  if (!id) return -1;
  MutexLock table(tableMutex_);
  auto entry =
      std::find_if(cameras_.begin(), cameras_.end(), [&id](const Entry& e) { return e.id == *id; });
  if (entry == cameras_.end()) return -1;
  if (!entry->replyBlock) {
    // The block's real size is checked before it is mapped (a short file would fault).
    entry->replyBlock = platform::SharedBlock::openReadOnly(kReplyBlockPrefix + std::to_string(*id),
                                                            kReplyBlockBytes);
    if (!entry->replyBlock) return -1;
  }
  const platform::SharedBlock& view = *entry->replyBlock;  // read-only: its const data()
  const auto* block = static_cast<const std::uint8_t*>(view.data());
  const auto reply = parseImageReply(block, entry->replyBlock->size());
  if (!reply) {
    context_.writeLog(kLogDebug, "CopyMes: reply dropped");
    return 0;
  }
  const cv::Mat bytes(1, static_cast<int>(reply->imageBytes), CV_8UC1,
                      const_cast<std::uint8_t*>(block + reply->imageOffset));
  const cv::Mat image =
      reply->imageBytes > 0 ? cv::imdecode(bytes.clone(), cv::IMREAD_COLOR) : cv::Mat();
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
