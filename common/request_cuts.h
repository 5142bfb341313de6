#pragma once
// HTTP requests that another thread must be able to cut short at any moment (a program's stop
// or quit). The library's stop shuts a client's connection down only once its request holds
// one: a stop that lands while the request is still connecting does nothing, and the request
// then runs to its own time-out. A cut therefore stops each request under way again every
// kCutAgainAfter until that request has ended.
//
//   if (!cuts.begin(client)) return canceled;   // cut already: not made at all
//   auto answer = client.Post(...);
//   const bool wasCut = cuts.end(client);        // whatever the answer looked like
//
// Locks: mutex_ alone; the library's stop is called under it (it takes only the client's own
// socket lock).
#include <chrono>
#include <vector>

#include "common/platform/mutex.h"

namespace httplib {
class Client;
}

namespace qoks {

// A cut that came before the request held its connection is made again after this long: a
// connection to a server on this machine is made within it.
inline constexpr std::chrono::milliseconds kCutAgainAfter{20};

class RequestCuts {
 public:
  RequestCuts() = default;
  RequestCuts(const RequestCuts&) = delete;
  RequestCuts& operator=(const RequestCuts&) = delete;

  // Before a request on `client`: registers it, or false (nothing registered, the request is
  // not to be made) while cut.
  [[nodiscard]] bool begin(httplib::Client& client) QOKS_EXCLUDES(mutex_);
  // After the request on `client` ended, however it ended; true when it was cut meanwhile.
  bool end(httplib::Client& client) QOKS_EXCLUDES(mutex_);
  // Cuts every request under way and refuses later ones until resume(); returns once each
  // request under way has ended.
  void cut() QOKS_EXCLUDES(mutex_);
  // Requests are made again.
  void resume() QOKS_EXCLUDES(mutex_);
  bool isCut() const QOKS_EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;     // guards everything below
  CondVar ended_{&mutex_};  // a request ended
  bool cut_ QOKS_GUARDED_BY(mutex_) = false;
  std::vector<httplib::Client*> underWay_ QOKS_GUARDED_BY(mutex_);
};

}  // namespace qoks
