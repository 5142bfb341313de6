#pragma once
// Read-only views of the camera programs' frame blocks, kept from request to request. A camera
// writes every frame into the same block and waits for the answer before writing the next, so
// the view mapped for one frame serves the next as well: mapping the block anew for each frame
// costs a page fault for every few pages the engine reads (about 0.3 ms for a 1920x1080 BMP
// frame, a third of what the memory route may add to the engine's own time).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/mutex.h"
#include "common/platform/shared_block.h"
#include "common/platform/status.h"

namespace quilden {

// Views kept at most: one per camera the server serves at a time, with room to spare. Beyond
// it the least recently used view is let go.
inline constexpr std::size_t kKeptBlockViews = 32;

// A kept view unused this long is let go at the next request (a camera sends several frames a
// second; a view holds the block's memory even after its writer removed it).
inline constexpr int64_t kBlockViewIdleNs = 10'000'000'000;

class BlockViews {
 public:
  using View = std::shared_ptr<const qoks::platform::SharedBlock>;

  // A read-only view of at least the first `length` bytes of block `name`: the kept one while
  // the name still names the file it maps and that file still holds the whole view, else a
  // new one, kept in its place. Failures as SharedBlock::openReadOnly (nothing is kept then).
  // The view stays valid as long as the caller holds it, whatever happens to the kept ones.
  // `nowNs`: the monotonic clock (a parameter, so that tests can move it).
  qoks::Result<View> open(const std::string& name, std::size_t length, int64_t nowNs);

  // Views kept now.
  std::size_t keptCount() const;

 private:
  struct Kept {
    View view;
    int64_t lastUseNs = 0;
  };
  // Lets go of views unused for kBlockViewIdleNs and, when `room` is wanted and the list is
  // full, of the least recently used one.
  void dropStale(int64_t nowNs, bool room) QOKS_REQUIRES(mutex_);

  mutable qoks::Mutex mutex_;  // guards kept_
  std::vector<Kept> kept_ QOKS_GUARDED_BY(mutex_);
};

}  // namespace quilden
