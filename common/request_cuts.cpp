/*
 * Tracks the HTTP clients with a request under way, so that another thread can stop them all and
 * have new ones refused until resume.
 */
#include "common/request_cuts.h"

#include <algorithm>

#include <httplib.h>

namespace qoks {

bool RequestCuts::begin(httplib::Client& client) {
  MutexLock lock(mutex_);
  if (cut_) return false;
  underWay_.push_back(&client);
  return true;
}

bool RequestCuts::end(httplib::Client& client) {
  MutexLock lock(mutex_);
  std::erase(underWay_, &client);
  ended_.signalAll();
  // Tells the caller whether a cut is in force, so a failed request can be put down to it.
  return cut_;
}

void RequestCuts::cut() {
  MutexLock lock(mutex_);
  cut_ = true;
  // Returns only once the list is empty, so every successful begin needs its end. Stopping is
  // repeated because a client may be listed before its connection is open.
  while (!underWay_.empty()) {
    for (httplib::Client* client : underWay_) client->stop();
    (void)ended_.waitFor(kCutAgainAfter);
  }
}

void RequestCuts::resume() {
  MutexLock lock(mutex_);
  cut_ = false;
}

bool RequestCuts::isCut() const {
  MutexLock lock(mutex_);
  return cut_;
}

}  // namespace qoks
