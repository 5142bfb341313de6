#pragma once
// ConfigStore: the in-memory configuration state of a program (the configuration folder, the
// records of every configuration document, the current camera and the white lists) and the
// readers and writers of the documents. Every document read or write holds the document kind's
// cross-process lock for its whole file access; the white lists are guarded by whiteListLock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/camera_config.h"
#include "common/config/config_constants.h"
#include "common/config/main_config.h"
#include "common/config/messengers_config.h"
#include "common/config/server_config.h"
#include "common/config/white_list.h"
#include "common/platform/mutex.h"
#include "common/platform/status.h"

namespace qoks {

// Receiver templates: the built-in "Custom" entry, then those of "receiversamples.json".
using SignalTemplates = std::vector<SignalRequest>;

class ConfigStore {
 public:
  ConfigStore() = default;
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Text in code page 1251; the program sets it to its program folder + "/configs".
  std::string configFolder;
  std::string defaultSystemLogPath;
  std::string defaultRecogLogPath;
  std::string defaultReportsPath;
  std::string defaultVideoPath;
  SignalTemplates signalTemplates;
  // The white lists and the lookup tables a plate check reads. whiteListLock guards them against
  // the control server's plate checks (request threads) and its reload (timer thread), which
  // all hold it; the lookup tables are only touched under it. The lists themselves are also
  // edited by the manager's white-list editor on its one thread without the lock (no other
  // thread of that program reads them), so they carry no guard the compiler could check.
  std::vector<WhiteList> whiteLists;
  Mutex whiteListLock;
  // Per list: sanitizeFileName(num) -> entry.
  std::vector<WhiteListLookup> plateLookup QOKS_GUARDED_BY(whiteListLock);
  // Per list: latinizePlate(key) -> entry.
  std::vector<WhiteListLookup> latinLookup QOKS_GUARDED_BY(whiteListLock);
  MainConfig mainConfig;
  RecognitionSrvConfig recogSrv;
  ControlSrvConfig controlSrv;
  MessengersConfig messengers;
  CameraCommon cameraCommon;
  CameraRecognition cameraRecognition;
  CameraControl cameraControl;
  int32_t nextListNumber = 1;
  WhiteListSelection listSelection;  // set by the manager's white-list editor

  // configFolder + "/" + file name.
  std::string documentPath(std::string_view fileName) const;

  // --- main document "qz_main_config.json" (lock "QoConfigFileRWMC") ---
  // Sets the default folders from programFolder and reads the document; a missing document
  // is first written from the record. False on a lock failure, an unreadable or broken document.
  bool loadConfig(const std::string& programFolder);
  // Every writer below replaces its document through a temporary file renamed over it
  // (configjson::writeFile) while it holds the document's lock, and says why when it could not:
  // the lock's failure, or the file system's (ioError; notFound for a missing folder). A
  // document that was not written stays as it was.
  //
  // Writes the document; the camera list is "qz_stream<n>.json" per number and the run
  // switches, which also replace mainConfig's videoStreams and autoRunStreams once written.
  [[nodiscard]] Status saveConfig(const std::vector<int32_t>& cameraNumbers,
                                  const std::vector<bool>& autoRun);

  // --- server documents (locks "QoConfigFileRWRG", "QoConfigFileRWCG") ---
  [[nodiscard]] Status saveRecogGlobal();
  bool loadRecogGlobal();  // false on a lock failure, unreadable or broken document
  [[nodiscard]] Status saveControlGlobal();
  bool loadControlGlobal();  // a broken document is logged and still counts as read

  // --- messenger document (lock "QoConfigFileRWSM") ---
  // unavailable (and the document kept) when a token cannot be encoded.
  [[nodiscard]] Status saveMessengers();
  bool loadMessengers();  // a broken document is logged and still counts as read

  // --- camera documents (lock "QoConfigFileRWVS", shared by all of them) ---
  // Reads a camera document into the current camera. The name is a file name in
  // configFolder; when configFolder is empty or the name is an absolute path, it is used as
  // it stands (the camera program passes its document's path). Never creates the file.
  bool loadCamera(const std::string& name);
  // Writes the current camera to the path as it stands; "portServer" and "ControlPortServer"
  // come from recogSrv and controlSrv, "numSignal" is each rule's position.
  [[nodiscard]] Status saveCamera(const std::string& fullPath);
  void setCurrentCamera(CameraCommon common, CameraRecognition recognition, CameraControl control);
  [[nodiscard]] Status saveCameraByIndex(int32_t cameraNumber);
  bool loadCameraByIndex(int32_t cameraNumber);

  // --- receiver templates "receiversamples.json" (no lock, never written) ---
  void loadSignals();

  // --- white lists (no named lock; whiteListLock in-process) ---
  // Reads the index and every list under whiteListLock; call it without holding the lock.
  void loadAllWhiteLists() QOKS_EXCLUDES(whiteListLock);
  // The index's lists (their entries empty) and an empty lookup table for each.
  void loadWhiteListsList() QOKS_REQUIRES(whiteListLock);
  // 0 read, 1 bad index, 2 not opened, 3 bad header, 4 bad ID.
  int32_t loadWhiteList(int32_t index) QOKS_REQUIRES(whiteListLock);
  int32_t loadExtendedWhiteList(int32_t index);  // 0 opened, 1 bad index, 2 not opened
  void linkExtendedLists();
  [[nodiscard]] Status createDefaultWhiteLists();
  [[nodiscard]] Status saveWhiteListsList();
  // Writes one list (invalidArgument for a bad index or a file name that is not a plain name);
  // the list's modified mark is cleared only once it is on disk.
  [[nodiscard]] Status saveWhiteList(int32_t index);
  // The two that add or remove a list take whiteListLock (they change the lookup tables
  // as well); call them without holding it.
  // 0 made, 1 too many, 2 name taken, 3 no file name. A list whose file or index entry could
  // not be written is still made, marked modified, so that it can be saved again.
  int32_t createWhiteList(const std::string& name, int32_t kind) QOKS_EXCLUDES(whiteListLock);
  bool deleteWhiteList(int32_t index) QOKS_EXCLUDES(whiteListLock);
  bool addWhiteListEntry(int32_t index, const std::string& num, const std::string& car,
                         const std::string& add, const DateTime& time1, const DateTime& time2);
  bool updateWhiteListEntry(int32_t index, int32_t entryId, const WhiteListEntry& entry);
  WhiteListEntry getSelectedWhiteListEntry() const;
  bool deleteWhiteListEntry(int32_t key);
  bool updateAccessRule(int32_t index, int32_t ruleIndex, const AccessRule& rule);
};

}  // namespace qoks
