#pragma once
// A stand-in inference server on 127.0.0.1 with scripted answers: each "/ImageMemoryInference"
// request gets the next answer of the script (the last one repeats), encrypted with the key
// the camera program uses. The frame block is not read.
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/platform/mutex.h"
#include "engine/exports/zorvik.h"

namespace tessaly::testing {

class ScriptedInference {
 public:
  // `answers` are the plain JSON texts; listens on a free loopback port at once.
  ScriptedInference(std::vector<std::string> answers, std::string key);
  ~ScriptedInference();
  ScriptedInference(const ScriptedInference&) = delete;
  ScriptedInference& operator=(const ScriptedInference&) = delete;

  int port() const { return port_; }
  int requests();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::string key_;
  qoks::Mutex mutex_;
  std::vector<std::string> answers_ QOKS_GUARDED_BY(mutex_);
  int requests_ QOKS_GUARDED_BY(mutex_) = 0;
};

// The answer with one plate (its first reading `text`, template, confidences 0.9) on image 0.
std::string plateAnswer(const PlateResult& plate);

// A 120 x 30 plate at (x, y) reading `text` (template "test", zone "rus", confidence 0.9,
// score 0.8). The template has no drawer: its plate picture is the white label.
PlateResult samplePlate(int x, int y, const std::string& text = "A123BC77");

}  // namespace tessaly::testing
