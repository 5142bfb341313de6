// The main document "qz_main_config.json" and the store's shared pieces.
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include "common/config/config_json.h"
#include "common/config/config_store.h"
#include "common/config/document_lock.h"
#include "common/text.h"

namespace qoks {

using configjson::Json;

// Turns the main settings in memory into a JSON document and back, and supplies the column table
// and the file names and paths that go with it. Saving builds the whole text first and updates the
// camera lists in memory only once the write has succeeded. Loading fills the same settings key by
// key, and when the document is missing it calls the save to create it, then reads what was
// written. Both take the same document lock, so that nested save needs a lock its holder can take
// again.
const std::map<std::string, int32_t>& whiteListColumns() {
  static const std::map<std::string, int32_t> columns = {
      {"ID", columnID},   {"num", columnNum},     {"car", columnCar},
      {"add", columnAdd}, {"time1", columnTime1}, {"time2", columnTime2},
  };
  return columns;
}

// The number goes in as plain decimal without padding, so 3 gives "qz_stream3.json". saveConfig
// stores these names in videoStreams, so the form must stay stable for documents already written.
std::string cameraConfigFileName(int32_t cameraNumber) {
  return std::string(streamConfigPrefix) + std::to_string(cameraNumber) + ".json";
}

// Works byte by byte: the character is copied first and a backslash then gets a second one, so
// C:\logs becomes C:\\logs. Quotes and control characters pass unchanged, so this alone does not
// make a text valid inside JSON.
std::string escapeBackslashes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

std::string ConfigStore::documentPath(std::string_view fileName) const {
  return configFolder + "/" + std::string(fileName);
}

namespace {

// A text as it stands between the quotes of a document: UTF-8, escaped for JSON.
std::string jsonText(const std::string& cp1251) { return escapeJson(cp1251ToUtf8(cp1251)); }

// A stream prints a bool as 1 or 0 by default, and the reader treats a number in a switch's place
// as a type error, so the words are written out.
const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

Status ConfigStore::saveConfig(const std::vector<int32_t>& cameraNumbers,
                               const std::vector<bool>& autoRun) {
  DocumentLock lock(mainConfigLock);
  if (!lock.locked()) return lock.status();

  const std::string path = documentPath(mainConfigFile);
  // The error_code form reports a failed copy instead of throwing. On the first save there is no
  // document to copy, so the failure is only logged and the save goes on.
  std::error_code error;
  std::filesystem::copy_file(configjson::fsPath(path), configjson::fsPath(path + ".tmp"),
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) std::cerr << "Failed to copy main config file: " << error.message() << std::endl;

  const MainConfig& m = mainConfig;
  std::ostringstream doc;
  // Line ends are CRLF whatever the platform, and nothing follows the closing brace; the layout is
  // compared byte for byte by the tests.
  const char* eol = "\r\n";
  doc << "{" << eol;
  doc << "\t\"name\":\"MainConfig\"," << eol;
  doc << "\t\"version\":1," << eol;
  doc << "\t\"systemLogPath\":\"" << jsonText(m.systemLogPath) << "\"," << eol;
  doc << "\t\"systemLevel\":" << m.systemLevel << "," << eol;
  doc << "\t\"recogLogPath\":\"" << jsonText(m.recogLogPath) << "\"," << eol;
  doc << "\t\"recogFormat\":\"" << jsonText(m.recogFormat) << "\"," << eol;
  doc << "\t\"dataTimeFormat\":\"" << jsonText(m.dataTimeFormat) << "\"," << eol;
  doc << "\t\"reportsPath\":\"" << jsonText(m.reportsPath) << "\"," << eol;
  doc << "\t\"videoPath\":\"" << jsonText(m.videoPath) << "\"," << eol;
  doc << "\t\"saveImage\":" << boolText(m.saveImage) << "," << eol;
  doc << "\t\"sizeImage\":" << m.sizeImage << "," << eol;
  doc << "\t\"timeLife\":" << m.timeLife << "," << eol;
  doc << "\t\"videoChunk\":" << m.videoChunk << "," << eol;
  doc << "\t\"maxSizeVideoDirectoryMb\":" << m.maxSizeVideoDirectoryMb << "," << eol;
  doc << "\t\"divideLogRecog\":" << m.divideLogRecog << "," << eol;
  doc << "\t\"autoRunManager\":" << boolText(m.autoRunManager) << "," << eol;
  doc << "\t\"startStatus\":" << boolText(m.startStatus) << "," << eol;
  doc << "\t\"globalRestart\":" << boolText(m.globalRestart) << "," << eol;
  doc << "\t\"xWindow\":" << m.xWindow << "," << eol;
  doc << "\t\"yWindow\":" << m.yWindow << "," << eol;
  doc << "\t\"wWindow\":" << m.wWindow << "," << eol;
  doc << "\t\"hWindow\":" << m.hWindow << "," << eol;
  doc << "\t\"display\":" << m.display << "," << eol;

  std::vector<std::string> streams;
  doc << "\t\"videoStreams\":[" << eol;
  // The comma depends on a following item, since JSON allows none after the last. The names are
  // collected here and become videoStreams only after the write.
  for (std::size_t i = 0; i < cameraNumbers.size(); ++i) {
    streams.push_back(cameraConfigFileName(cameraNumbers[i]));
    doc << "\t\t\"" << streams.back() << "\"" << (i + 1 < cameraNumbers.size() ? "," : "") << eol;
  }
  doc << "\t]," << eol;
  doc << "\t\"autoRunStreams\":[" << eol;
  // This list has its own length: three switches beside one camera are written as given.
  for (std::size_t i = 0; i < autoRun.size(); ++i)
    doc << "\t\t" << boolText(autoRun[i]) << (i + 1 < autoRun.size() ? "," : "") << eol;
  doc << "\t]" << eol;
  doc << "}";

  Status written = configjson::writeFile(path, doc.str());
  // Leaving here keeps videoStreams and autoRunStreams as they were, so memory does not claim a
  // camera list that never reached the disk.
  if (!written.ok()) return written;
  mainConfig.videoStreams = std::move(streams);
  mainConfig.autoRunStreams = autoRun;
  return written;
}

bool ConfigStore::loadConfig(const std::string& programFolder) {
  DocumentLock lock(mainConfigLock);
  if (!lock.locked()) return false;

  // Set before the read because both the defaults callback and the empty videoPath rule below use
  // them.
  defaultSystemLogPath = programFolder + "/logs";
  defaultRecogLogPath = programFolder + "/logs";
  defaultReportsPath = programFolder + "/reports";
  defaultVideoPath = programFolder + "/videos";

  const std::string path = documentPath(mainConfigFile);
  // The callback fills only the four folders, which start empty; other settings go out as they
  // stand in memory, and both camera lists become empty.
  const Result<std::string> bytes = configjson::readOrWriteDefaults(path, [this] {
    mainConfig.systemLogPath = defaultSystemLogPath;
    mainConfig.recogLogPath = defaultRecogLogPath;
    mainConfig.reportsPath = defaultReportsPath;
    mainConfig.videoPath = defaultVideoPath;
    return saveConfig({}, {});
  });
  if (!bytes) {
    configjson::reportReadError("loadConfig", bytes.status());
    return false;
  }

  using namespace configjson;
  // Fields are assigned as they are read, with no rollback. A missing scalar key keeps the value
  // passed as fallback; a wrong type throws, which ends the load as false with the earlier fields
  // already changed.
  return readDocument(*bytes, "loadConfig", [this](const Json& doc) {
    MainConfig& m = mainConfig;
    m.systemLogPath = readCp1251(doc, "systemLogPath", m.systemLogPath);
    m.recogLogPath = readCp1251(doc, "recogLogPath", m.recogLogPath);
    m.reportsPath = readCp1251(doc, "reportsPath", m.reportsPath);
    m.videoPath = readCp1251(doc, "videoPath", m.videoPath);
    // Only videoPath has this fallback; the other folders may stay empty if the document says so.
    if (m.videoPath.empty()) m.videoPath = defaultVideoPath;
    m.recogFormat = readCp1251(doc, "recogFormat", m.recogFormat);
    m.dataTimeFormat = readCp1251(doc, "dataTimeFormat", m.dataTimeFormat);

    const int32_t level = readInt(doc, "systemLevel", m.systemLevel);
    // An out-of-range level becomes 0 rather than the nearest limit or the old value: 9 and -1
    // both give 0.
    m.systemLevel = (level >= 0 && level <= 5) ? level : 0;
    m.saveImage = readBool(doc, "saveImage", m.saveImage);
    m.videoChunk = readInt(doc, "videoChunk", m.videoChunk);
    m.maxSizeVideoDirectoryMb = readInt(doc, "maxSizeVideoDirectoryMb", m.maxSizeVideoDirectoryMb);
    m.autoRunManager = readBool(doc, "autoRunManager", m.autoRunManager);
    m.startStatus = readBool(doc, "startStatus", m.startStatus);
    m.globalRestart = readBool(doc, "globalRestart", m.globalRestart);
    const int32_t size = readInt(doc, "sizeImage", m.sizeImage);
    m.sizeImage = (size >= 0 && size <= 4) ? size : 0;
    const int32_t life = readInt(doc, "timeLife", m.timeLife);
    m.timeLife = life < 0 ? 0 : life;
    const int32_t divide = readInt(doc, "divideLogRecog", m.divideLogRecog);
    m.divideLogRecog = (divide == 0 || divide == 1) ? divide : 0;

    // Unlike the scalars, both lists are required: a missing one is not an array and throws. Names
    // gather in a local vector, so a bad item leaves the previous list whole.
    const Json& streams = member(doc, "videoStreams");
    if (!streams.is_array()) throw TypeError("videoStreams");
    std::vector<std::string> names;
    for (const Json& item : streams) {
      if (!item.is_string()) throw TypeError("videoStreams item");
      names.push_back(item.get<std::string>());
    }
    m.videoStreams = std::move(names);

    const Json& runs = member(doc, "autoRunStreams");
    if (!runs.is_array()) throw TypeError("autoRunStreams");
    std::vector<bool> switches;
    for (const Json& item : runs) switches.push_back(toBool(item));
    m.autoRunStreams = std::move(switches);

    // The window keys fall back to fixed values, not to the current ones, so a document without
    // them resets the window.
    m.xWindow = readInt(doc, "xWindow", -1);
    m.yWindow = readInt(doc, "yWindow", -1);
    m.wWindow = readInt(doc, "wWindow", -1);
    m.hWindow = readInt(doc, "hWindow", -1);
    m.display = readInt(doc, "display", 0);
  });
}

}  // namespace qoks
