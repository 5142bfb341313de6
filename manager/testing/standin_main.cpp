// Stand-in for the programs the manager starts, for the manager's tests. One binary placed
// under the names Quilden, Harbrin, Pendrel, Tessaly and camprobe; it acts by the name it was
// started under. Environment (NAME is the program name in capitals):
//   STANDIN_RECORD_DIR      append "<name>\t<arg>\t<arg>..." to launches.txt and
//                           "<name>\t<path>\t<body>" to requests.txt there
//   STANDIN_EXIT_<NAME>     exit at once with this code
//   STANDIN_IGNORE_STOP_<NAME>  answer "/StopServer" but keep running
//   STANDIN_FPS_BODY        body of the "/FPS" answer (default {"fps":25})
//   STANDIN_CAMPROBE_OUTPUT     what camprobe writes to its standard output
//   STANDIN_CAMPROBE_BYTES      camprobe first writes this many blanks (output beyond a pipe)
//   STANDIN_CAMPROBE_DELAY_MS   camprobe waits this long before it writes
//   STANDIN_CAMPROBE_STDERR     what camprobe writes to its standard error
//   STANDIN_TESSALY_TITLE   the camera window's title (default "camera")
//   STANDIN_TESSALY_NO_KEY  the camera window registers its title alone (no camera key)
// The servers listen on 127.0.0.1: Quilden and Pendrel at the "port" of their document
// (first argument), Harbrin at the "port" of configs/qz_control_config.json in its working
// folder. A port that is taken ends the program with code 5. Tessaly registers its window
// under the title and the key of the camera id in its document's name ("qz_stream<id>.json")
// (the title alone with STANDIN_TESSALY_NO_KEY) and runs until it receives "quit" (exit 0) or is
// terminated.
#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/message_endpoint.h"
#include "common/stream_commands.h"

namespace {

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const char* env(const std::string& name) { return std::getenv(name.c_str()); }

void record(const char* file, const std::vector<std::string>& fields) {
  const char* dir = env("STANDIN_RECORD_DIR");
  if (dir == nullptr) return;
  std::ofstream out(std::filesystem::path(dir) / file, std::ios::app);
  for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "\t" : "") << fields[i];
  out << '\n';
}

int portOf(const std::filesystem::path& document, int fallback) {
  std::ifstream in(document);
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_object() && json.contains("port") && json["port"].is_number_integer()) {
    return json["port"].get<int>();
  }
  return fallback;
}

// The camera discovery tool: answers both calls with what the environment gives.
int camprobe() {
  if (const char* delay = env("STANDIN_CAMPROBE_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  if (const char* bytes = env("STANDIN_CAMPROBE_BYTES")) {
    const std::string blanks(static_cast<std::size_t>(std::atoll(bytes)), ' ');
    std::fwrite(blanks.data(), 1, blanks.size(), stdout);
  }
  if (const char* text = env("STANDIN_CAMPROBE_OUTPUT")) std::fputs(text, stdout);
  std::fflush(stdout);
  if (const char* text = env("STANDIN_CAMPROBE_STDERR")) std::fputs(text, stderr);
  return 0;
}

// The camera program: a window found by its camera's key, ended by "quit".
int tessaly(const std::string& document) {
  const auto at = document.rfind("qz_stream");
  const int32_t id = at == std::string::npos ? 0 : std::atoi(document.c_str() + at + 9);
  const char* title = env("STANDIN_TESSALY_TITLE");
  const std::string key = env("STANDIN_TESSALY_NO_KEY") ? "" : qoks::cameraWindowKey(id);
  auto window = qoks::platform::MessageEndpoint::create(title ? title : "camera", key);
  if (!window.ok()) return 6;
  for (;;) {
    auto message = window.value()->receive(-1);
    if (!message) continue;
    const bool quit = message->bytes().rfind("quit", 0) == 0;
    message->acknowledge();
    if (quit) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  std::vector<std::string> launch = {name};
  for (int i = 1; i < argc; ++i) launch.push_back(argv[i]);
  record("launches.txt", launch);

  if (const char* code = env("STANDIN_EXIT_" + upper(name))) return std::atoi(code);
  if (name == "camprobe") return camprobe();
  if (name == "Tessaly") return tessaly(argc > 1 ? argv[1] : "");

  int port = 0;
  if (name == "Quilden" && argc > 1) port = portOf(argv[1], 1234);
  if (name == "Pendrel" && argc > 1) port = portOf(argv[1], 1236);
  if (name == "Harbrin") port = portOf("configs/qz_control_config.json", 1235);
  if (port == 0) return 2;

  const bool ignoreStop = env("STANDIN_IGNORE_STOP_" + upper(name)) != nullptr;
  httplib::Server server;
  server.Post(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    std::string body = request.body;
    if (request.has_param("value")) body = "value=" + request.get_param_value("value");
    record("requests.txt", {name, request.path, body});
    if (request.path == "/FPS") {
      const char* fps = env("STANDIN_FPS_BODY");
      response.set_content(fps ? fps : R"({"fps":25})", "application/json");
    } else if (request.path == "/StopServer") {
      response.set_content("ok", "text/plain");
      if (!ignoreStop) server.stop();
    } else {
      response.set_content("ok", "text/plain");
    }
  });
  if (!server.bind_to_port("127.0.0.1", port)) return 5;
  server.listen_after_bind();
  return 0;
}
