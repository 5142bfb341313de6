/*
 * Runs the programs of one installation against camera clips in a fresh work folder and gathers
 * what they leave behind into a ScenarioOutcome. runScenario drives it all: it lays out the
 * folders, writes the documents with the ports it picked, starts both servers and then the
 * cameras, waits for the cameras, asks for the reports, stops the servers and only then reads
 * journal and database. SystemLayout carries the paths from one step to the next, so layOutSystem
 * has to fill it before any other step uses it. Data comes back through files, exit codes and the
 * requests the loopback Receiver recorded. journalPlates and describe work on the finished outcome
 * alone and start nothing.
 */
#include "tools/system_run/system_scenario.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "common/config/config_store.h"
#include "common/platform/atomic_file.h"
#include "common/platform/mutex.h"
#include "common/testing/free_port.h"
#include "common/testing/server_process.h"
#include "common/text.h"
#include "stream/camera/videoio/library_capture_module.h"

namespace qoks::system_run {

namespace {

using testing::ServerProcess;
using Clock = std::chrono::steady_clock;

// The programs of one installation and every library they load at run time from beside
// themselves (the inference server's engine, the camera program's video module for FFmpeg
// addresses and camera devices), copied (not linked: each program finds its folders beside its
// own executable).
constexpr const char* kPrograms[] = {"Quilden", "Harbrin", "Tessaly", "libzorvikCPU.so",
                                     tessaly::kVideoModuleFile};

// The main document before the run's own is saved over it: nothing but its name.
constexpr const char* kFirstMainDocument = "{\"name\":\"MainConfig\"}";
// The control server's report loop ticks every 10 s; a requested report is written on the
// next tick, so it is there within two ticks.
constexpr auto kReportWait = std::chrono::seconds(25);
// The gate rule's send waits this long after a read of a listed plate; a later read of the
// same camera replaces the waiting send, so one passage (a read about every second while the
// vehicle is in view) makes one send, after its last read.
constexpr int32_t kGateDelayMs = 3000;
// Results still travelling from a camera program's sender to the journal when it ends.
constexpr auto kSettleTime = std::chrono::seconds(2);
// A camera program stopped at the time limit ends within a few seconds (its sender gets a
// moment to send what waits); one that does not is reported with code -1.
constexpr int kStopWaitMs = 10000;

// Splits on '\n' and takes one '\r' off each line, so files with either line ending read the same.
// Empty lines are dropped: "a\r\n\r\nb" gives "a" and "b", and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Breaks the time down in the local time zone. tm_year counts from 1900 and tm_mon from 0, hence
// the two additions: tm_year 124 and tm_mon 0 become January 2024.
DateTime dateTimeOf(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  DateTime t;
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint16_t>(local.tm_mon + 1);
  t.day = static_cast<uint16_t>(local.tm_mday);
  t.hour = static_cast<uint16_t>(local.tm_hour);
  t.minute = static_cast<uint16_t>(local.tm_min);
  t.second = static_cast<uint16_t>(local.tm_sec);
  return t;
}

// An HTTP receiver on a loopback port that records every request (a gate controller).
class Receiver {
 public:
  // Handlers are registered before the server listens, and the port is bound here rather than on
  // the thread, so port() is final once the constructor returns. If binding fails no thread is
  // started and the caller sees a port that is not positive.
  Receiver() {
    auto record = [this](const httplib::Request& request, httplib::Response& response) {
      ReceiverHit hit;
      hit.method = request.method;
      hit.path = request.path;
      // A parameter given twice keeps its last value, since each assignment replaces the one
      // before.
      for (const auto& [key, value] : request.params) hit.params[key] = value;
      // Parts of a multipart body without a file name are plain form fields and are recorded like
      // parameters; parts with a file name are left out of the hit.
      for (const auto& [key, file] : request.files)
        if (file.filename.empty()) hit.params[key] = file.content;
      {
        // Requests are handled on the server's own threads while the run may be calling hits().
        // The hit is built before the lock is taken, so the lock covers the append alone.
        MutexLock lock(mutex_);
        hits_.push_back(std::move(hit));
      }
      response.set_content("OK", "text/plain");
    };
    // The pattern matches every path, so a request to an unexpected address is recorded too and
    // shows up in the outcome. Methods other than those registered here leave no hit.
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Put(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Stopping comes first because it makes listen_after_bind return; joining before it would wait
  // forever. The thread is not joinable when no port was bound.
  ~Receiver() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, so the caller can go through it while further requests
  // arrive.
  std::vector<ReceiverHit> hits() {
    MutexLock lock(mutex_);
    return hits_;
  }

 private:
  httplib::Server server_;
  // Stays -1 until the constructor has tried to bind.
  int port_ = -1;
  std::thread thread_;
  Mutex mutex_;  // guards hits_
  std::vector<ReceiverHit> hits_ QOKS_GUARDED_BY(mutex_);
};

// POST with an optional form body; true for "OK".
bool post(int port, const std::string& path, const std::string& form = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(10));
  // Without a form the request goes out with no body, as for /StopServer; with one it is sent as
  // an ordinary URL-encoded form.
  auto answer = form.empty() ? client.Post(path)
                             : client.Post(path, form, "application/x-www-form-urlencoded");
  // The answer is empty when no connection was made or it timed out, so it is tested before it is
  // read. Any other status or body counts as a refusal.
  return answer && answer->status == 200 && answer->body == "OK";
}

void collectJournal(const SystemLayout& layout, ScenarioOutcome& outcome) {
  std::error_code error;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(layout.journal, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting the paths makes the order of journal lines and
  // pictures repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, layout.journal).string();
    if (file.extension() == ".jpg") {
      outcome.pictures.push_back(relative);
      continue;
    }
    if (file.extension() != ".txt") continue;
    // stream<id>/recognition_journal_...
    const std::string folder = file.parent_path().filename().string();
    // The camera is taken from the folder name, past the six letters of "stream": "stream12" gives
    // 12. A text file in any other folder keeps -1, so its lines are kept without belonging to a
    // planned camera.
    int32_t id = -1;
    if (folder.rfind("stream", 0) == 0) id = std::atoi(folder.c_str() + 6);
    // Splitting before the conversion works because line ends are single bytes in CP1251 as in
    // UTF-8.
    for (const std::string& line : lines(testing::readFileBytes(file)))
      outcome.journal.push_back({id, relative, cp1251ToUtf8(line)});
  }
}

// Reads each .db file directly in the journal folder, not in its subfolders, and opens it
// read-only so that collecting cannot change the data. Each camera has its own table, and its
// number is the camera id: "ID_7" holds the rows of camera 7.
void collectDatabase(const SystemLayout& layout, ScenarioOutcome& outcome) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(layout.journal, error)) {
    if (entry.path().extension() != ".db") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it has to be closed all the
      // same; closing a null handle does nothing.
      sqlite3_close(db);
      continue;
    }
    // Waits up to 5 s for a lock held by another connection instead of failing at once with a busy
    // error.
    sqlite3_busy_timeout(db, 5000);
    std::vector<std::string> tables;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(
            db,
            "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'ID_%' ORDER BY name",
            -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    // Finalized before the statement is reused for the tables below. After a failed prepare the
    // pointer is null, which finalize accepts.
    sqlite3_finalize(statement);
    for (const std::string& table : tables) {
      // Table names come from the database itself ("ID_<number>"), checked before use.
      if (table.size() < 4 || table.find_first_not_of("0123456789", 3) != std::string::npos)
        continue;
      // A table name cannot be bound as a statement parameter, so it is joined into the text,
      // which is why it is checked first. At least one character must follow the three-character
      // prefix and all from there on must be digits: "ID_7" passes, "ID_" and "ID_7b" are skipped.
      const std::string query =
          "SELECT number, creation_datetime, signals FROM " + table + " ORDER BY ID";
      // A failed prepare leaves the statement null, so there is nothing to finalize before going
      // on to the next table.
      if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) continue;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        DatabaseRow row;
        row.cameraId = std::atoi(table.c_str() + 3);
        const auto* number = sqlite3_column_text(statement, 0);
        const auto* created = sqlite3_column_text(statement, 1);
        // An SQL NULL comes back as a null pointer, which must not reach std::string, so it
        // becomes an empty text. The text is copied here because SQLite's pointer is valid only
        // until the next step or finalize.
        row.number = number ? reinterpret_cast<const char*>(number) : "";
        row.created = created ? reinterpret_cast<const char*>(created) : "";
        row.signals = sqlite3_column_int(statement, 2);
        outcome.rows.push_back(std::move(row));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
  }
}

// Reports of every camera: "reportStream_<id>_user_...csv".
const std::map<int32_t, std::vector<std::string>>& collectReports(const SystemLayout& layout,
                                                                  ScenarioOutcome& outcome) {
  // runScenario calls this repeatedly while it waits for a report, so each call starts over and
  // mirrors what the folder holds at that moment.
  outcome.reports.clear();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(layout.reports, error)) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = "reportStream_";
    if (name.rfind(prefix, 0) != 0 || name.find("_user_") == std::string::npos) continue;
    // atoi stops at the first character that is not a digit: "reportStream_12_user_x.csv" gives
    // 12.
    const int32_t id = std::atoi(name.c_str() + prefix.size());
    outcome.reports[id] = lines(testing::readFileBytes(entry.path()));
  }
  // Hands back the outcome's own map so that the waiting loop can test it in its condition.
  return outcome.reports;
}

}  // namespace

// Deletes the whole work folder before building it anew, so options.work must not hold anything
// worth keeping, nor the programs or the data themselves. The layout is filled in along the way
// and is complete only when the status is ok.
Status layOutSystem(const ScenarioOptions& options, SystemLayout& layout) {
  std::error_code error;
  fs::remove_all(options.work, error);
  layout.program = options.work / "program";
  layout.configs = layout.program / "configs";
  layout.runtime = options.work / "runtime";
  layout.logs = options.work / "logs";
  layout.journal = options.work / "journal";
  layout.reports = options.work / "reports";
  layout.videos = options.work / "videos";
  layout.output = options.work / "output";
  for (const fs::path& folder :
       {layout.configs, layout.program / "dumps", layout.runtime, layout.logs, layout.journal,
        layout.reports, layout.videos, layout.output}) {
    // create_directories also returns false, without an error, for a folder that already exists,
    // so only false together with an error is a failure.
    if (!fs::create_directories(folder, error) && error)
      return Status::ioError("create " + folder.string() + ": " + error.message());
  }
  ::chmod(layout.runtime.c_str(), 0700);
  for (const char* program : kPrograms) {
    // The first program or library that cannot be copied ends the layout, so a missing one is
    // named here rather than showing up later as a server that does not start.
    fs::copy_file(options.programs / program, layout.program / program,
                  fs::copy_options::overwrite_existing, error);
    if (error)
      return Status::notFound("copy " + (options.programs / program).string() + ": " +
                              error.message());
  }
  // The target is made absolute because a relative link is resolved from the folder the link lies
  // in: "data" would point back at the link itself.
  fs::create_directory_symlink(fs::absolute(options.data), layout.program / "data", error);
  if (error) return Status::ioError("link the data folder: " + error.message());
  return Status();
}

// Fills one ConfigStore and saves it document by document: main, recognition, control, white list,
// then one per camera. The folders of the layout must exist. The first failure is returned at
// once, and documents saved before it stay on disk.
Status writeSystemDocuments(const ScenarioOptions& options, const SystemLayout& layout,
                            int inferencePort, int controlPort, int receiverPort) {
  ConfigStore store;
  store.configFolder = layout.configs.string();
  MainConfig& main = store.mainConfig;
  main.systemLogPath = layout.logs.string();
  main.systemLevel = 1;  // DEBUG: the logs tell the whole story of the run
  main.recogLogPath = layout.journal.string();
  main.reportsPath = layout.reports.string();
  main.videoPath = layout.videos.string();
  main.saveImage = true;
  main.sizeImage = 1;
  std::vector<int32_t> ids;
  for (const CameraPlan& camera : options.cameras) ids.push_back(camera.id);
  // The store keeps a copy of the main document before it saves over it, and says so when
  // there is none: the run writes a first one, as an installation ships it.
  if (Status written =
          platform::writeFileReplacing(store.documentPath(mainConfigFile), kFirstMainDocument);
      !written.ok())
    return written;
  // The two lists run in parallel, one flag for each camera id.
  if (Status saved = store.saveConfig(ids, std::vector<bool>(ids.size(), true)); !saved.ok())
    return saved;

  RecognitionSrvConfig& recognition = store.recogSrv;
  recognition.ru = recognition.kz = true;
  recognition.port = inferencePort;
  recognition.gpuObjects = options.engines;
  recognition.modeConfig = options.modeConfig;
  if (Status saved = store.saveRecogGlobal(); !saved.ok()) return saved;

  store.controlSrv.port = controlPort;
  store.controlSrv.modeDB = 2;
  if (Status saved = store.saveControlGlobal(); !saved.ok()) return saved;

  // The camera's rule further down refers to the list by this name, so both take it from the same
  // constant.
  const std::string listName = "Gate";
  if (store.createWhiteList(listName, 0) != 0) return Status::ioError("create the white list");
  for (const std::string& plate : options.whiteList)
    if (!store.addWhiteListEntry(0, plate, "", "", DateTime{}, DateTime{}))
      return Status::invalidArgument("white-list entry " + plate);
  if (Status saved = store.saveWhiteList(0); !saved.ok()) return saved;

  const std::time_t now = std::time(nullptr);
  for (const CameraPlan& camera : options.cameras) {
    CameraCommon common;
    common.ID = static_cast<uint32_t>(camera.id);
    // A given source replaces the clip as the address. A clip's path is made absolute so that it
    // does not depend on the folder the camera program runs in.
    common.videoPath = camera.source.empty() ? fs::absolute(camera.clip).string() : camera.source;
    common.videoName = camera.name;
    common.fps = camera.fps;
    // The run waits for each camera program to end with its clip, so the program must not try to
    // open the clip again.
    common.reconnect = false;
    common.tcp = camera.tcp;
    common.unShowVideo = true;
    CameraRecognition recognitionSettings;
    recognitionSettings.method = camera.method;
    // A track ends a second after its plate was last seen (vehicles of a clip follow each
    // other more than a second apart), so each vehicle's reads stand apart in the report.
    recognitionSettings.tLimitTime = 1;
    recognitionSettings.tLimitFrames = 10;
    CameraControl control;
    // A visit of a few seconds is a vehicle that stood in view: the report keeps it.
    control.timeMinStop = 1;
    // The report covers an hour either side of the moment the documents are written: written at
    // 14:30, it spans 13:30 to 15:30. Reads made more than an hour later would fall outside it.
    control.timeReportStart = dateTimeOf(now - 3600);
    control.timeReportEnd = dateTimeOf(now + 3600);
    if (camera.gateRule) {
      ControlSignal& rule = control.signals[0];
      rule.on = true;
      rule.name = "Gate";
      rule.typeOpen = false;
      rule.timeOutClose = kGateDelayMs;
      rule.notSendClose = true;
      rule.typeSendAll = false;
      rule.nameWhiteList = listName;
      rule.timeOutSend = 2000;
      rule.signal.typeRequest = 0;
      // The names in braces go into the document as they stand and are filled in when the request
      // is sent; only the port is put in here. This is why the receiver must be bound before the
      // documents are written.
      rule.signal.URL = "http://127.0.0.1:" + std::to_string(receiverPort) +
                        "/open?plate={plate}&camera={streamIdx}&direction={direction}";
    }
    store.setCurrentCamera(common, recognitionSettings, control);
    if (Status saved = store.saveCameraByIndex(camera.id); !saved.ok()) return saved;
  }
  return Status();
}

namespace {

// One folder for each program keeps their captured output apart.
fs::path outputFolder(const SystemLayout& layout, const std::string& name) {
  const fs::path dir = layout.output / name;
  std::error_code error;
  fs::create_directories(dir, error);
  return dir;
}

}  // namespace

// The two arguments are the recognition document saved by writeSystemDocuments and the log file to
// write.
std::unique_ptr<ServerProcess> startQuilden(const SystemLayout& layout) {
  return std::make_unique<ServerProcess>(
      layout.program / "Quilden",
      std::vector<std::string>{(layout.configs / "qz_recog_config_srv.json").string(),
                               (layout.logs / "QuildenLog.txt").string()},
      outputFolder(layout, "Quilden"), layout.program);
}

// Takes no arguments, unlike the other two programs.
std::unique_ptr<ServerProcess> startHarbrin(const SystemLayout& layout) {
  return std::make_unique<ServerProcess>(layout.program / "Harbrin", std::vector<std::string>{},
                                         outputFolder(layout, "Harbrin"), layout.program);
}

// Expects the camera's document to be saved already, under a name made from the same id: camera 3
// reads qz_stream3.json and logs to TessalyLog3.txt. The caller sets QOKS_RUNTIME_DIR beforehand,
// as the program inherits the environment.
std::unique_ptr<ServerProcess> startCamera(const SystemLayout& layout, int32_t id) {
  const std::string text = std::to_string(id);
  return std::make_unique<ServerProcess>(
      layout.program / "Tessaly",
      std::vector<std::string>{(layout.configs / ("qz_stream" + text + ".json")).string(),
                               layout.videos.string(),
                               (layout.logs / ("TessalyLog" + text + ".txt")).string()},
      outputFolder(layout, "Tessaly" + text), layout.program);
}

// Returns an error only when the system could not be set up or a server did not start serving.
// What happens later, such as a camera stopped at the limit, a refused report or an odd exit code,
// is recorded in the outcome or told through progress, and the run goes on.
Result<ScenarioOutcome> runScenario(const ScenarioOptions& options,
                                    const std::function<void(const std::string&)>& progress) {
  SystemLayout layout;
  if (Status status = layOutSystem(options, layout); !status.ok()) return status;
  // Every program of the run keeps its locks, blocks and endpoints in the run's own folder.
  ::setenv("QOKS_RUNTIME_DIR", layout.runtime.c_str(), 1);

  // Started ahead of everything else because its port goes into the gate rule. As a local declared
  // before the programs it also outlives them, so a late send still finds it listening.
  Receiver receiver;
  if (receiver.port() <= 0) return Status::unavailable("no loopback port for the receiver");
  const int inferencePort = testing::freeLoopbackPort();
  const int controlPort = testing::freeLoopbackPort();
  // Each port is free when asked for but not reserved, so two calls may return the same one.
  if (inferencePort <= 0 || controlPort <= 0 || inferencePort == controlPort)
    return Status::unavailable("no free loopback ports for the servers");
  if (Status status =
          writeSystemDocuments(options, layout, inferencePort, controlPort, receiver.port());
      !status.ok())
    return status.withContext("writing the documents");
  progress("documents written to " + layout.configs.string());

  ScenarioOutcome outcome;
  // Each server has to answer on its port before the next program starts, so that the cameras find
  // both of them ready.
  std::unique_ptr<ServerProcess> quilden = startQuilden(layout);
  if (!quilden->waitUntilServing(inferencePort))
    return Status::unavailable("Quilden did not start: " + quilden->output() + quilden->errors());
  progress("Quilden serves on port " + std::to_string(inferencePort));

  std::unique_ptr<ServerProcess> harbrin = startHarbrin(layout);
  if (!harbrin->waitUntilServing(controlPort))
    return Status::unavailable("Harbrin did not start: " + harbrin->output() + harbrin->errors());
  progress("Harbrin serves on port " + std::to_string(controlPort));

  std::vector<std::unique_ptr<ServerProcess>> cameras;
  for (const CameraPlan& camera : options.cameras) {
    const std::string id = std::to_string(camera.id);
    cameras.push_back(startCamera(layout, camera.id));
    progress("camera " + id + " (" + camera.name + ", method " + std::to_string(camera.method) +
             ") reads " + camera.clip.filename().string());
  }
  // A clip that ends is a stream that is gone: the camera program gives up and ends.
  const std::vector<CameraEnd> ends =
      awaitCameras(cameras, Clock::now() + std::chrono::seconds(options.timeLimitSeconds));
  // awaitCameras returns one end for each camera in the order they were started, which is the
  // order of options.cameras, so one index serves all three.
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    const std::string program = "Tessaly " + std::to_string(options.cameras[i].id);
    outcome.exitCodes[program] = ends[i].code;
    if (ends[i].stopped) outcome.stopped.insert(program);
    progress(cameraEndLine(options.cameras[i].id, ends[i], options.timeLimitSeconds));
  }
  std::this_thread::sleep_for(kSettleTime);

  // The control server takes one report request at a time: each is asked for once the one
  // before it is written.
  for (const CameraPlan& camera : options.cameras) {
    const std::string id = std::to_string(camera.id);
    if (!post(controlPort, "/GenerateReport", "value=" + id)) {
      progress("Harbrin refused the report of camera " + id);
      continue;
    }
    // Each camera gets the full wait of its own, so two reports that never appear cost up to 50 s.
    const auto reportDeadline = Clock::now() + kReportWait;
    while (!collectReports(layout, outcome).count(camera.id) && Clock::now() < reportDeadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    progress(outcome.reports.count(camera.id) ? "report of camera " + id + " written"
                                              : "no report of camera " + id);
  }

  (void)post(controlPort, "/StopServer");
  // wait gives a negative code when the program has not ended within its 10 s, so a server that
  // ignored the stop request shows up in the exit codes.
  outcome.exitCodes["Harbrin"] = harbrin->wait(10000);
  (void)post(inferencePort, "/StopServer");
  outcome.exitCodes["Quilden"] = quilden->wait(10000);
  progress("servers stopped");

  // Read only after both servers were asked to stop and waited for, so that the last results are
  // in the files.
  collectJournal(layout, outcome);
  collectDatabase(layout, outcome);
  outcome.hits = receiver.hits();
  return outcome;
}

// All cameras share one deadline though they are waited for one after another: with 60 s in all,
// if the first ends after 40 s the second has 20 s left. Stopping a camera may take up to
// kStopWaitMs more, during which the later ones keep running and may still end by themselves.
std::vector<CameraEnd> awaitCameras(const std::vector<std::unique_ptr<ServerProcess>>& cameras,
                                    Clock::time_point deadline) {
  std::vector<CameraEnd> ends;
  for (const auto& camera : cameras) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    CameraEnd end;
    // Past the deadline the wait is 0 rather than negative, which still picks up the code of a
    // program that has already ended. A negative result means it is still running.
    end.code = camera->wait(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (end.code < 0) {
      end.stopped = true;
      (void)camera->signal(SIGTERM);
      // Replaces the negative code with that of the stop: 143 (128 + SIGTERM) for a program the
      // signal kills, or whatever code a program that handles the signal returns.
      end.code = camera->wait(kStopWaitMs);
    }
    ends.push_back(end);
  }
  return ends;
}

// A stopped camera may well end with code 0, so the line says in words that its clip was not read
// to the end.
std::string cameraEndLine(int32_t id, const CameraEnd& end, int32_t timeLimitSeconds) {
  const std::string camera = "camera " + std::to_string(id);
  if (!end.stopped) return camera + " ended with code " + std::to_string(end.code);
  return camera + " still ran at the time limit of " + std::to_string(timeLimitSeconds) +
         " s: stopped (code " + std::to_string(end.code) + "), the rest of its clip unread";
}

// Takes the text between "number: " and the next comma: "number: A123EX77, ..." gives A123EX77.
// Lines without the mark are passed over. Repeated plates are kept in journal order, so the result
// can be compared one to one with the database rows.
std::vector<std::string> journalPlates(const ScenarioOutcome& outcome, int32_t cameraId) {
  std::vector<std::string> plates;
  const std::string mark = "number: ";
  for (const JournalLine& line : outcome.journal) {
    if (line.cameraId != cameraId) continue;
    const std::size_t at = line.text.find(mark);
    if (at == std::string::npos) continue;
    const std::size_t start = at + mark.size();
    const std::size_t end = line.text.find(',', start);
    // Without a comma, end is npos, which substr takes as the rest of the line.
    plates.push_back(line.text.substr(start, end == std::string::npos ? end : end - start));
  }
  return plates;
}

std::string describe(const ScenarioOptions& options, const ScenarioOutcome& outcome) {
  std::ostringstream out;
  for (const CameraPlan& camera : options.cameras) {
    out << "\nCamera " << camera.id << " \"" << camera.name << "\" (method " << camera.method
        << ", " << camera.clip.filename().string() << ")\n  plates journaled:";
    std::vector<std::string> plates = journalPlates(outcome, camera.id);
    // unique removes only neighbouring duplicates, so the plates are sorted first. The repeats
    // stay visible in the journal lines below.
    std::sort(plates.begin(), plates.end());
    plates.erase(std::unique(plates.begin(), plates.end()), plates.end());
    for (const std::string& plate : plates) out << ' ' << plate;
    out << "\n  journal lines:\n";
    for (const JournalLine& line : outcome.journal)
      if (line.cameraId == camera.id) out << "    " << line.text << '\n';
    out << "  database rows (number, time, signals):\n";
    for (const DatabaseRow& row : outcome.rows)
      if (row.cameraId == camera.id)
        out << "    " << row.number << "  " << row.created << "  " << row.signals << '\n';
    out << "  report:\n";
    // "(none)" means that no report file was found; a report file without lines prints nothing
    // under the heading.
    const auto report = outcome.reports.find(camera.id);
    if (report == outcome.reports.end())
      out << "    (none)\n";
    else
      for (const std::string& line : report->second) out << "    " << line << '\n';
  }
  out << "\nPictures saved with the journal: " << outcome.pictures.size() << '\n';
  out << "Receiver (gate controller) hits: " << outcome.hits.size() << '\n';
  for (const ReceiverHit& hit : outcome.hits) {
    out << "  " << hit.method << ' ' << hit.path;
    for (const auto& [key, value] : hit.params) out << ' ' << key << '=' << value;
    out << '\n';
  }
  out << "Exit codes:";
  for (const auto& [program, code] : outcome.exitCodes) {
    out << "  " << program << ' ' << code;
    if (outcome.stopped.contains(program)) out << " (stopped at the time limit)";
  }
  out << '\n';
  return out.str();
}

}  // namespace qoks::system_run
