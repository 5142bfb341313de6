/*
 * Answers a request from a kept mapping when one fits, and maps the block anew otherwise. Both
 * public methods take the mutex themselves, while dropStale expects it to be held already. A
 * failed open leaves no entry for the name.
 */
#include "inference/block_views.h"

#include <algorithm>

namespace quilden {

using qoks::platform::SharedBlock;

qoks::Result<BlockViews::View> BlockViews::open(const std::string& name, std::size_t length,
                                                int64_t nowNs) {
  qoks::MutexLock lock(mutex_);
  const auto found = std::find_if(kept_.begin(), kept_.end(),
                                  [&](const Kept& k) { return k.view->name() == name; });
  if (found != kept_.end()) {
    if (found->view->size() >= length && found->view->stillCurrent()) {
      found->lastUseNs = nowNs;
      View view = found->view;
      // `found` may dangle after this erase, hence the copy above; its own entry was stamped just
      // now and so survives.
      dropStale(nowNs, false);
      return view;
    }
    kept_.erase(found);  // replaced below, or gone when the block cannot be opened
  }
  auto opened = SharedBlock::openReadOnly(name, length);
  if (!opened) return opened.status();
  View view(std::move(opened).value());
  // Room is made only after a successful open, so a failure evicts no other camera's view for
  // space.
  dropStale(nowNs, true);
  kept_.push_back({view, nowNs});
  return view;
}

std::size_t BlockViews::keptCount() const {
  qoks::MutexLock lock(mutex_);
  return kept_.size();
}

void BlockViews::dropStale(int64_t nowNs, bool room) {
  kept_.erase(
      std::remove_if(kept_.begin(), kept_.end(),
                     [&](const Kept& k) { return nowNs - k.lastUseNs >= kBlockViewIdleNs; }),
      kept_.end());
  if (room && kept_.size() >= kKeptBlockViews) {
    kept_.erase(std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
      return a.lastUseNs < b.lastUseNs;
    }));
  }
}

}  // namespace quilden
