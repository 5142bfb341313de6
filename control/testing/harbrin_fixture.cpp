/*
 * Runs the real server binary in a folder of its own and gives tests both ends of its HTTP
 * traffic. A test fills in the settings, cameras and lists, then calls start(), which writes them
 * as configuration documents, launches the process and waits until it serves. The post helpers
 * send requests to that server, while Receiver is a small HTTP or HTTPS server that records what
 * is sent to it. Handler threads and the test share the recorded requests under a mutex.
 * Certificates for the HTTPS form come from makeTestCertificates, which has to run first.
 */
#include "control/testing/harbrin_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/cipher.h"
#include "common/keys.h"
#include "common/testing/wait_until.h"
#include "common/text.h"

namespace qoks::testing {

namespace fs = std::filesystem;

namespace {

// A document the fixture could not write leaves the test nothing to run on.
void mustSucceed(const Status& status) {
  if (!status.ok()) throw std::runtime_error(status.toString());
}

}  // namespace

// Lays out the folder tree, copies the server binary into it and points the configured paths
// there. Nothing is configured on disk yet, so a test can still change the public settings before
// the documents are written.
HarbrinFolder::HarbrinFolder(const fs::path& folder)
    : dir(folder),
      configs(folder / "configs"),
      logs(folder / "logs"),
      journal(folder / "journal"),
      reports(folder / "reports"),
      port(freeLoopbackPort()) {
  for (const fs::path& sub : {configs, logs, journal, reports, dir / "dumps"})
    fs::create_directories(sub);
  fs::copy_file(HARBRIN_BINARY, dir / "Harbrin", fs::copy_options::overwrite_existing);
  main.systemLogPath = logs.string();
  main.recogLogPath = journal.string();
  main.reportsPath = reports.string();
  main.videoPath = (dir / "videos").string();
  main.systemLevel = 0;
  control.modeDB = 0;
}

void HarbrinFolder::writeControlDocument() {
  ConfigStore store;
  store.configFolder = configs.string();
  store.controlSrv = control;
  // The fixture's port replaces any port set in control, so the document agrees with the port the
  // helpers post to.
  store.controlSrv.port = port;
  mustSucceed(store.saveControlGlobal());
}

void HarbrinFolder::writeDocuments() {
  ConfigStore store;
  store.configFolder = configs.string();
  store.mainConfig = main;
  store.controlSrv = control;
  store.controlSrv.port = port;

  std::vector<int32_t> ids;
  for (const CameraSetup& camera : cameras) {
    CameraCommon common;
    common.ID = static_cast<uint32_t>(camera.id);
    CameraControl cameraControl;
    // Rules beyond the fixed number of signal slots are dropped, and slots without a rule keep
    // their defaults.
    for (std::size_t i = 0; i < camera.rules.size() && i < cameraControl.signals.size(); ++i)
      cameraControl.signals[i] = camera.rules[i];
    // saveCamera is given only a path, so the camera has to be made the store's current one first.
    store.setCurrentCamera(common, CameraRecognition{}, cameraControl);
    mustSucceed(
        store.saveCamera((configs / ("qz_stream" + std::to_string(camera.id) + ".json")).string()));
    ids.push_back(camera.id);
  }
  // The main document; a test that names the camera documents itself (missing or repeated
  // ones) keeps its list.
  std::vector<std::string> streams = main.videoStreams;
  // Without a list from the test, cameras 4 and 7 give qz_stream4.json and qz_stream7.json, in the
  // order of cameras.
  if (streams.empty())
    for (int32_t id : ids) streams.push_back("qz_stream" + std::to_string(id) + ".json");
  // The settings hold code page 1251 text and are converted because the JSON library throws on
  // dumping a string that is not valid UTF-8.
  nlohmann::json document = {
      {"systemLogPath", cp1251ToUtf8(main.systemLogPath)},
      {"systemLevel", main.systemLevel},
      {"recogLogPath", cp1251ToUtf8(main.recogLogPath)},
      {"recogFormat", cp1251ToUtf8(main.recogFormat)},
      {"dataTimeFormat", cp1251ToUtf8(main.dataTimeFormat)},
      {"reportsPath", cp1251ToUtf8(main.reportsPath)},
      {"videoPath", cp1251ToUtf8(main.videoPath)},
      {"saveImage", main.saveImage},
      {"sizeImage", main.sizeImage},
      {"timeLife", main.timeLife},
      {"divideLogRecog", main.divideLogRecog},
      {"videoStreams", streams},
      {"autoRunStreams", std::vector<bool>(streams.size(), true)},
  };
  writeFileBytes(configs / "qz_main_config.json", document.dump(1, '\t'));
  writeControlDocument();

  // With no lists nothing is written here, so an index document a test placed itself stays in
  // force.
  if (!lists.empty()) {
    std::string index = "{\"whitelists\":[";
    for (std::size_t i = 0; i < lists.size(); ++i) {
      index += (i ? "," : "") + std::string("{\"name\":\"") + cp1251ToUtf8(lists[i].name) +
               "\",\"file\":\"" + lists[i].file + "\"}";
      writeFileBytes(configs / lists[i].file, lists[i].content);
    }
    writeFileBytes(configs / "qz_stream_config_whitelists.json", index + "]}");
  }
}

// Each launch gets its own output folder, run0, run1 and so on, so a restart does not mix its
// output with that of an earlier run. It returns without waiting for the server to serve.
std::unique_ptr<ServerProcess> HarbrinFolder::run(const std::vector<std::string>& args) {
  const fs::path out = dir / ("run" + std::to_string(runs_++));
  fs::create_directories(out);
  return std::make_unique<ServerProcess>(dir / "Harbrin", args, out);
}

// Makes up to five attempts and returns null when none of them serves. With writeFirst false the
// first attempt runs on the documents already on disk, which must therefore name the current port.
// The port can change between attempts, so callers should read it only after start() returns.
std::unique_ptr<ServerProcess> HarbrinFolder::start(bool writeFirst) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (writeFirst && attempt == 0) writeDocuments();
    // Another port: the server reads its port from the control document alone, so only that
    // one is written again and the documents a test wrote itself stay as they are.
    if (attempt > 0) writeControlDocument();
    auto server = run();
    if (server->waitUntilServing(port)) return server;
    // The failed process gets up to five seconds to end before the next attempt uses the same
    // folder.
    server->wait(5000);
    port = freeLoopbackPort();
  }
  return nullptr;
}

// The reply to the stop request is ignored; what counts is the result of waiting for the process
// to end.
int HarbrinFolder::stop(ServerProcess& server, int timeoutMs) {
  postTo(port, "/StopServer");
  return server.wait(timeoutMs);
}

std::string HarbrinFolder::log() const { return readFileBytes(logs / "HarbrinLog.txt"); }

// Reads the whole log again on each poll, so text already there from earlier in the test satisfies
// the wait at once.
bool HarbrinFolder::waitForLog(const std::string& text, int timeoutMs) const {
  return static_cast<bool>(waitUntil([&] { return log().find(text) != std::string::npos; },
                                     std::chrono::milliseconds(timeoutMs)));
}

std::string HarbrinFolder::resultKey() const { return loadCipherKeys(configs).resultKey; }

// A failed connection or a timeout gives an empty result rather than an exception, so check it
// before reading the status.
httplib::Result postTo(int port, const std::string& path, const std::string& body,
                       const std::string& contentType) {
  httplib::Client client("localhost", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(30));
  return client.Post(path.c_str(), body, contentType.c_str());
}

// Both boxes fit the 64 by 48 picture: the plate box ends exactly at the right edge (44 + 20 =
// 64), and the object box ends at 32 across and 43 down. Changing the picture size means checking
// these numbers again.
ResultRecord pictureResult() {
  ResultRecord r;
  r.cameraId = 4;
  r.number = "A123BC77";
  r.direction = 1;
  r.image = testPicture(64, 48);
  r.x = 44;
  r.y = 8;
  r.width = 20;
  r.height = 10;
  r.objectType = 2;
  r.xO = 2;
  r.yO = 3;
  r.widthO = 30;
  r.heightO = 40;
  return r;
}

// Each channel grows along a different direction, so a shifted, mirrored or wrongly cropped
// picture shows up in its pixels. At 64 by 48 the largest values are 252, 235 and 220; in wider or
// taller pictures they wrap round at 256.
cv::Mat testPicture(int width, int height) {
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 4), static_cast<uchar>(y * 5),
                                              static_cast<uchar>((x + y) * 2));
  return picture;
}

httplib::MultipartFormDataItems dataInputForm(const DataInput& input,
                                              const std::string& resultKey) {
  std::vector<uchar> bmp;
  // BMP keeps the pixels exactly, so a test can compare them with the source picture; an empty
  // input image is replaced by the test picture.
  cv::imencode(".bmp", input.image.empty() ? testPicture() : input.image, bmp);
  httplib::MultipartFormDataItems form;
  form.push_back(
      {"image", std::string(bmp.begin(), bmp.end()), "image", "application/octet-stream"});
  // Only the plate number is encrypted, under the given result key; the other fields travel as
  // plain text. The array fixes the order of the parts after the image.
  const std::pair<const char*, std::string> fields[] = {
      {"cameraid", std::to_string(input.cameraId)},
      {"number", encryptToHex(input.plate, resultKey)},
      {"xywh", input.xywh},
      {"template", input.templateName},
      {"zone", input.zone},
      {"confidence", input.confidence},
      {"score", input.score},
      {"classobject", input.classobject},
      {"xywhobject", input.xywhobject},
      {"direction", input.direction},
  };
  for (const auto& [name, value] : fields) form.push_back({name, value, name, "text/plain"});
  return form;
}

httplib::Result postDataInput(int port, const httplib::MultipartFormDataItems& form) {
  httplib::Client client("localhost", port);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(30));
  return client.Post("/DataInput", form);
}

// ---------------------------------------------------------------------------------------------

Receiver::Receiver() : server_(std::make_unique<httplib::Server>()) { serve(); }

// The certificate and key files must exist already. The TLS server is held through the base class,
// so both kinds share the same handlers.
Receiver::Receiver(const fs::path& certificate, const fs::path& key)
    : server_(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())) {
  serve();
}

// Handlers are registered and the port is bound before the thread starts, so port_ is already
// known when the constructor returns.
void Receiver::serve() {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    record(req, {});
    res.set_content("OK", "text/plain");
  });
  // Bodies are read as they come, so multipart parts keep their order.
  const auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
    std::vector<ReceivedPart> parts;
    if (req.is_multipart_form_data()) {
      reader(
          [&parts](const httplib::MultipartFormData& file) {
            // A part's header arrives before its data, so the data callback can append to the last
            // part. Content may come in several chunks, and each one is followed by the pause.
            parts.push_back({file.name, file.filename, file.content_type, {}});
            return true;
          },
          [this, &parts](const char* data, std::size_t length) {
            parts.back().content.append(data, length);
            pauseReading();
            return true;
          });
    } else {
      // Other bodies are read to the end and dropped, so such a request is recorded without parts.
      reader([](const char*, std::size_t) { return true; });
    }
    // Recording comes before the reply, so a sender that has its OK can rely on the request being
    // in requests().
    record(req, std::move(parts));
    res.set_content("OK", "text/plain");
  };
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->set_address_family(AF_INET);
  port_ = server_->bind_to_any_port("localhost");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// Slows a multipart upload chunk by chunk: a pause of 200 ms over three chunks adds about 600 ms.
// The loop checks the deadline again because a wait may end early, and stopping_ cuts the pause
// short.
void Receiver::pauseReading() {
  const int pause = readPauseMs.load();
  if (pause <= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
  MutexLock lock(pauseMutex_);
  while (!stopping_ && std::chrono::steady_clock::now() < until)
    (void)stopped_.waitFor(until - std::chrono::steady_clock::now());
}

Receiver::~Receiver() {
  {
    MutexLock lock(pauseMutex_);
    // Set under the mutex, so a pausing handler either sees the flag before it waits or is woken
    // by the signal below. Otherwise the join could last as long as the pause.
    stopping_ = true;
  }
  stopped_.signalAll();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void Receiver::record(const httplib::Request& req, std::vector<ReceivedPart> parts) {
  ReceivedRequest hit;
  hit.method = req.method;
  hit.target = req.target;
  hit.path = req.path;
  hit.authorization = req.get_header_value("Authorization");
  hit.at = std::chrono::steady_clock::now();
  hit.parts = std::move(parts);
  // The entry is built before the lock is taken, so handlers hold it only for the move into the
  // list.
  MutexLock lock(mutex_);
  requests_.push_back(std::move(hit));
}

std::vector<ReceivedRequest> Receiver::requests() {
  MutexLock lock(mutex_);
  // Returns a copy, so the caller can go through it while handlers add more.
  return requests_;
}

// Counts every request since construction, not just new ones: after two earlier requests, waiting
// for one more means passing 3.
bool Receiver::waitFor(std::size_t count, int timeoutMs) {
  return static_cast<bool>(
      waitUntil([&] { return requests().size() >= count; }, std::chrono::milliseconds(timeoutMs)));
}

// Creates a test authority and a server certificate signed by it for names, which is in OpenSSL's
// form such as "DNS:localhost". A client has to trust ca.pem; server.pem and server.key are for
// the Receiver. Both certificates last two days, so make them afresh for each run.
bool makeTestCertificates(const fs::path& dir, const std::string& names) {
  fs::create_directories(dir);
  writeFileBytes(dir / "server.ext", "subjectAltName=" + names +
                                         "\n"
                                         "basicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n");
  const std::string d = dir.string();
  // The order matters: the last step signs the request from the second with the key and
  // certificate from the first.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj",
       "/CN=Harbrin test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"},
      {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"},
  };
  int n = 0;
  for (const auto& args : steps) {
    const fs::path out = dir / ("openssl" + std::to_string(n++));
    fs::create_directories(out);
    ServerProcess tool("/usr/bin/openssl", args, out);
    // The first step that fails ends the chain, since later ones need its files; its output stays
    // in its own openssl folder, numbered from 0.
    if (tool.wait(60000) != 0) return false;
  }
  return fs::exists(dir / "server.pem");
}

}  // namespace qoks::testing
