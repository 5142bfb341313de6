/*
 * Runs an HTTP server on its own thread that replies to each inference request with an encrypted
 * text from a fixed list, and builds the JSON for such texts. The handler runs on the server's
 * threads while the test calls requests(), so the mutex guards the answers and the counter that
 * selects among them.
 */
#include "stream/camera/testing/scripted_inference.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/cipher.h"
#include "common/testing/wait_until.h"

namespace tessaly::testing {

ScriptedInference::ScriptedInference(std::vector<std::string> answers, std::string key)
    : key_(std::move(key)), answers_(std::move(answers)) {
  server_.Post("/ImageMemoryInference",
               [this](const httplib::Request&, httplib::Response& response) {
                 std::string answer;
                 {
                   qoks::MutexLock lock(mutex_);
                   // Two answers and requests 0, 1, 2 give indexes 0, 1, 1. With no answers the
                   // subtraction wraps to the largest size_t, but the index is then not used: the
                   // status 1001 text is sent.
                   const size_t at = std::min(static_cast<size_t>(requests_), answers_.size() - 1);
                   answer = answers_.empty() ? std::string(R"({"status":1001})") : answers_[at];
                   ++requests_;
                 }
                 response.set_content(qoks::encryptToHex(answer, key_), "text/plain");
               });
  // Binding comes before the thread starts, so port_ is known and fixed by the time the
  // constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  (void)qoks::testing::waitUntil([this] { return server_.is_running(); });
}

ScriptedInference::~ScriptedInference() {
  // Stopping makes listen_after_bind return; without it the join would wait forever.
  server_.stop();
  thread_.join();
}

int ScriptedInference::requests() {
  qoks::MutexLock lock(mutex_);
  return requests_;
}

PlateResult samplePlate(int x, int y, const std::string& text) {
  PlateResult p;
  p.x = x;
  p.y = y;
  p.width = 120;
  p.height = 30;
  p.strings = {text};
  p.templates = {"test"};
  p.zones = {"rus"};
  p.confidence = {0.9f};
  p.score = 0.8f;
  return p;
}

std::string plateAnswer(const PlateResult& plate) {
  const nlohmann::json p = {{"x", plate.x},
                            {"y", plate.y},
                            {"width", plate.width},
                            {"height", plate.height},
                            {"strings", plate.strings},
                            {"templates", plate.templates},
                            {"zones", plate.zones},
                            {"confidence", plate.confidence},
                            {"score", plate.score}};
  // The doubled braces around p make "images" a list of images, each a list of plates: here one
  // image with one plate.
  const nlohmann::json answer = {
      {"status", 0},
      {"result", {{"number", {{"images", {{p}}}}}, {"objects", nlohmann::json::object()}}}};
  return answer.dump();
}

}  // namespace tessaly::testing
