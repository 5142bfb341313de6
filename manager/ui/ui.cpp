/*
 * Keeps the dialogs, the timers and the queue of posted work, and leaves drawing and waiting to
 * the host. Other threads enter through post(), which queues under the mutex and wakes the host;
 * pump() then runs that work on the GUI thread, followed by the due timers. Modal and child
 * dialogs take their handles from one counter, so a handle is not used twice and a late request
 * cannot hit a newer dialog.
 */
#include "manager/ui/ui.h"

#include <algorithm>

namespace qoks::ui {

MenuItem* MainWindow::menuItem(int id) {
  for (auto& popup : menu) {
    for (auto& item : popup.items) {
      if (item.id == id) return &item;
    }
  }
  return nullptr;
}

Ui::Ui(UiHost& host) : host_(host) {}

// The pickers are filled before init, so the procedure can read or replace their values. The
// returned reference survives later growth of children_, because the vector holds pointers.
Dialog& Ui::createChild(const DialogTemplate& dialogTemplate, DialogProc procedure) {
  children_.push_back(
      std::make_unique<Dialog>(dialogTemplate, std::move(procedure), nextHandle_++));
  Dialog& dialog = *children_.back();
  startPickers(dialog);
  dialog.send({DialogMessage::init, 0, 0, 0});
  return dialog;
}

int Ui::dialogBox(const DialogTemplate& dialogTemplate, DialogProc procedure) {
  Dialog dialog(dialogTemplate, std::move(procedure), nextHandle_++);
  modalStack_.push_back(&dialog);
  startPickers(dialog);
  dialog.send({DialogMessage::init, 0, 0, 0});
  // Typing right after the dialog opens goes into its first text field, unless its procedure
  // chose another control.
  if (dialog.focus() == 0) dialog.setFocus(dialog.firstTextField());
  // The procedure may end the dialog during init; the host's loop is then skipped and the result
  // taken directly.
  const int result = dialog.ended() ? dialog.result() : host_.runModal(*this, dialog);
  modalStack_.erase(std::find(modalStack_.begin(), modalStack_.end(), &dialog));
  return result;
}

void Ui::startPickers(Dialog& dialog) const {
  bool any = false;
  for (const auto& spec : dialog.dialogTemplate().controls)
    any |= spec.kind == ControlKind::dateTime;
  if (!any) return;
  // One reading serves all pickers of the dialog, so a date picker and a time picker cannot
  // disagree across a tick.
  const DateTime now = localTime();
  for (const auto& spec : dialog.dialogTemplate().controls) {
    if (spec.kind == ControlKind::dateTime) dialog.setDateTime(spec.id, now);
  }
}

int Ui::messageBox(const Dialog* owner, const std::string& text, const std::string& caption,
                   MessageBoxStyle style) {
  return host_.messageBox(*this, owner, text, caption, style);
}

Dialog* Ui::findDialog(std::uint64_t handle) {
  for (Dialog* dialog : modalStack_) {
    if (dialog->handle() == handle && !dialog->ended()) return dialog;
  }
  for (auto& child : children_) {
    if (child->handle() == handle && !child->ended()) return child.get();
  }
  return nullptr;
}

void Ui::post(std::function<void()> work) {
  {
    MutexLock lock(queueMutex_);
    queue_.push_back(std::move(work));
  }
  host_.wake();
}

// Carries the handle rather than a pointer: the dialog may be destroyed before the queue is
// served, and the lookup then finds nothing.
void Ui::endDialogLater(std::uint64_t handle, int result) {
  post([this, handle, result] {
    if (Dialog* dialog = findDialog(handle)) dialog->end(result);
  });
}

void Ui::setTimer(int id, std::chrono::milliseconds interval, std::function<void()> handler) {
  killTimer(id);
  timers_.push_back({id, interval, Clock::now() + interval, std::move(handler)});
}

void Ui::killTimer(int id) {
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [id](const Timer& timer) { return timer.id == id; }),
                timers_.end());
}

void Ui::fireTimer(int id) {
  for (const auto& timer : timers_) {
    if (timer.id == id) {
      const auto handler = timer.handler;  // the handler may change the timer list
      handler();
      return;
    }
  }
}

Ui::Clock::duration Ui::pump(Clock::time_point now) {
  // Work posted while this batch runs waits for the next pass, so a handler that posts
  // again cannot starve the loop.
  std::deque<std::function<void()>> batch;
  {
    MutexLock lock(queueMutex_);
    // Only the swap is done under the lock. The work runs without it, since it may call post(),
    // which takes the same mutex.
    batch.swap(queue_);
  }
  for (auto& work : batch) work();

  Clock::duration next = std::chrono::milliseconds(100);
  // Goes by index because a handler may add or remove timers, which would invalidate iterators.
  // The handler is copied below for the same reason.
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].due <= now) {
      // Ticks missed while the loop was busy merge into one.
      timers_[i].due = now + timers_[i].interval;
      const auto handler = timers_[i].handler;
      handler();
    }
  }
  // The wait is capped at 100 ms: with timers due in 30 ms and 400 ms the result is 30 ms. A due
  // time already behind `now` gives zero, not a negative wait.
  for (const auto& timer : timers_) next = std::min(next, timer.due - now);
  return std::max(next, Clock::duration::zero());
}

}  // namespace qoks::ui
