#pragma once
// Test support for the control server: a throw-away program folder with every document, the
// real program run in it, results posted as the camera programs post them, and receivers
// inside the test that record what the forwarder sends them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <opencv2/core.hpp>

#include "common/config/config_store.h"
#include "common/platform/mutex.h"
#include "common/testing/server_process.h"
#include "control/result_record.h"

namespace qoks::testing {

// A white list as its files: index name, file name and file content.
struct WhiteListFile {
  std::string name;
  std::string file;
  std::string content;
};

struct CameraSetup {
  int32_t id = 0;
  std::vector<ControlSignal> rules;  // at most four, written in this order
};

class HarbrinFolder {
 public:
  // Copies the program into `dir` and creates its folders (configs, dumps, logs, journal,
  // reports). The port is a free loopback port.
  explicit HarbrinFolder(const std::filesystem::path& dir);

  // Writes the main and control documents, every camera document and every white list.
  void writeDocuments();
  // Writes the control document alone (the server's port is read from it).
  void writeControlDocument();
  // Writes the documents (unless the test wrote them itself), starts the program and waits
  // until it serves on its port (a port taken meanwhile by another server is replaced by
  // another one, written into the control document). Null when it never served.
  std::unique_ptr<ServerProcess> start(bool writeFirst = true);
  // Runs the program with `args` without waiting for anything.
  std::unique_ptr<ServerProcess> run(const std::vector<std::string>& args = {});
  // "/StopServer" and the process's end; the exit code, -1 when it did not end in time.
  int stop(ServerProcess& server, int timeoutMs = 5000);
  // The log file's text.
  std::string log() const;
  // Waits until the log holds `text`; false after timeoutMs.
  bool waitForLog(const std::string& text, int timeoutMs = 60000) const;

  // The result key of the documents in this folder.
  std::string resultKey() const;

  std::filesystem::path dir;
  std::filesystem::path configs;
  std::filesystem::path logs;
  std::filesystem::path journal;
  std::filesystem::path reports;
  int port = -1;
  MainConfig main;
  ControlSrvConfig control;
  std::vector<CameraSetup> cameras;
  std::vector<WhiteListFile> lists;

 private:
  int runs_ = 0;
};

// A POST with a body of `contentType`.
httplib::Result postTo(int port, const std::string& path, const std::string& body = "",
                       const std::string& contentType = "text/plain");

// The parts of a "/DataInput" form as a camera program fills them.
struct DataInput {
  int32_t cameraId = 0;
  std::string plate = "A123BC77";  // code page 1251, encrypted with the result key
  std::string xywh = "10,20,40,10";
  std::string templateName = "rus";
  std::string zone = "ru";
  std::string confidence = "0.900000";
  std::string score = "0.800000";
  std::string classobject = "2";
  std::string xywhobject = "0,0,60,40";
  std::string direction = "0";
  cv::Mat image;  // empty: a 64x48 BGR picture
};

// A small BGR picture with a pattern (not all one colour).
cv::Mat testPicture(int width = 64, int height = 48);

// A result of camera 4 ("A123BC77", OUT) with a 64x48 picture, its plate at (44,8) 20x10
// reaching the right edge exactly, and a vehicle (class 2) at (2,3) 30x40.
ResultRecord pictureResult();

// The eleven parts: "image" (BMP) then the ten text parts, each with file name = part name.
httplib::MultipartFormDataItems dataInputForm(const DataInput& input, const std::string& resultKey);
httplib::Result postDataInput(int port, const httplib::MultipartFormDataItems& form);

// One multipart part as a receiver saw it.
struct ReceivedPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

// One request as a receiver saw it.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string authorization;
  std::vector<ReceivedPart> parts;  // in the order they came
  std::chrono::steady_clock::time_point at;
};

// An HTTP or HTTPS server on "localhost" at a free port that answers every GET, POST and PUT
// with "OK" and records it.
class Receiver {
 public:
  // Plain HTTP.
  Receiver();
  // HTTPS with this certificate chain and key (PEM files).
  Receiver(const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int port() const { return port_; }
  std::vector<ReceivedRequest> requests();
  // A pause after each piece of a body it reads, so that it takes a large body in slowly
  // (a receiver that works while it reads); none unless set. The pause is the pace under
  // test, not a wait for something: it ends at once when the receiver stops.
  std::atomic<int> readPauseMs{0};
  // Waits until `count` requests came; false after timeoutMs.
  bool waitFor(std::size_t count, int timeoutMs = 60000);

 private:
  void serve();
  void record(const httplib::Request& req, std::vector<ReceivedPart> parts);
  void pauseReading();

  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;
  Mutex mutex_;  // guards requests_
  std::vector<ReceivedRequest> requests_ QOKS_GUARDED_BY(mutex_);
  Mutex pauseMutex_;  // guards stopping_
  CondVar stopped_{&pauseMutex_};
  bool stopping_ QOKS_GUARDED_BY(pauseMutex_) = false;
};

// A certificate authority and a server certificate for `names` (a subjectAltName value) signed
// by it, made with the openssl tool in `dir`: ca.pem, server.pem, server.key. False when the
// tool failed.
bool makeTestCertificates(const std::filesystem::path& dir,
                          const std::string& names = "DNS:localhost,IP:127.0.0.1,IP:::1");

}  // namespace qoks::testing
