#pragma once
// The manager's clock work: the timer loop that picks up every tick of the main window's
// timer, the supervision that launches every server and camera program that should run and
// does not, the three server launchers with their start check, and the background tasks
// (pooled tasks without a future, wrappers whose futures wait in the pending list).
#include <sys/types.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/mutex.h"
#include "common/platform/process.h"
#include "manager/camera_side.h"
#include "manager/manager_context.h"
#include "manager/server_workers.h"

namespace qoks::manager {

// How long a launcher watches a new program before it counts as started.
inline constexpr int kStartCheckMs = 5000;
// The timer loop looks for a tick this often.
inline constexpr int kTickPollMs = 10;

// The pooled tasks of the timer loop and the settings menu.
enum class PooledTask {
  inferenceStatus,
  controlStatus,
  messengerStatus,
  videoArchive,
  updateConfig
};

class Supervisor : public ServerLaunchers {
 public:
  // `clientTimeoutMicroseconds`: the HTTP clients' limit for connecting and reading.
  Supervisor(ManagerContext& context, CameraSide& cameras,
             int clientTimeoutMicroseconds = kClientTimeoutMicroseconds);
  // Sets the quit flag, ends the timer loop and waits for every task still running.
  ~Supervisor() override;
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  ServerWorkers& workers() { return workers_; }

  // The video archive's clean-up, run under its lock as a pooled task (the archive side fills
  // it in).
  void setArchiveTask(std::function<void()> task) { archiveTask_ = std::move(task); }
  // Tests: pooled tasks go to `runner` instead of the pool.
  void setPooledRunner(std::function<void(PooledTask)> runner) {
    pooledRunner_ = std::move(runner);
  }

  // Tests: how long the launchers watch a new server (kStartCheckMs).
  void setStartCheckMs(int ms) { startCheckMs_ = ms; }

  // Launchers: start the program beside the manager with its arguments, watch it for the
  // start check (cut short when the manager quits), log the outcome, rebuild its client.
  // They block the calling thread for the start check; the caller holds the program's claim
  // (supervise, or a worker's stop sequence).
  void startInferenceServer() override;
  void startControlServer() override;
  void startMesService() override;

  // Starts the loop thread (once).
  void startTimerLoop();
  // One pass of the loop after a tick: purge, archive, camera refresh and status requests
  // (while shown), supervision, tick count. False when the quit flag ended the pass.
  bool timerPass();
  // Supervision alone: one process snapshot, a launch for each missing server that nobody
  // else launches or stops just now, checkStreams. Launches and their start checks run as
  // background tasks: the loop does not wait for them.
  void supervise();
  // Starts the camera programs that should run, do not and are not being started, from the
  // published camera list (each start a background task).
  void checkStreams(const SupervisionView& view,
                    const std::vector<platform::ProcessInfo>& snapshot);

  // Runs a pooled task (no future).
  void runPooled(PooledTask task);
  // Background-task wrappers: start at once on their own thread, future into the pending list.
  // "/StopServer" to one of the three servers and its stop sequence, relaunched when
  // `restart`. The request is numbered here, on the caller's thread: of several requests
  // for one server whose workers are still waiting, the last one made is the one that acts.
  void asyncStopServer(Program program, bool restart);
  void asyncUpdateConfig(bool restart, int value);
  // `done`, when given, gets the report request's outcome on the worker's thread.
  void asyncGenerateReport(bool restart, int value,
                           std::function<void(const Status&)> done = nullptr);
  void asyncCameraTask(std::function<void(int)> function, int index);
  // A camera's start (by table index, id -1, or by camera id) or stop (by table index),
  // numbered here like the servers' stop requests: the last request made for a camera acts.
  void asyncVideoStart(int index, int id);
  void asyncVideoStop(int index);
  // Any other background work with a future in the pending list.
  void addPending(std::function<void()> work);
  // A future of work started elsewhere, kept until it is ready.
  void addPendingFuture(std::future<void> future);
  std::size_t pendingCount() const;
  // Waits for every pending task and pooled task (tests; shut-down).
  void waitForTasks();

  // Children launched here that outlived their start check: reaped on every pass.
  std::vector<pid_t> watchedChildren() const;

 private:
  void launch(Program program, std::vector<std::string> args, void (ServerWorkers::*rebuild)());
  void reapChildren();
  // The number of a start or stop request for the camera of `index` (id -1) or of `id`;
  // kNotAsked for an index outside the table.
  std::uint64_t askForCamera(int index, int id);
  void purgePending();
  void timerLoop();

  ManagerContext& context_;
  CameraSide& cameras_;
  ServerWorkers workers_;
  std::unique_ptr<tbb::task_group> taskGroup_;
  std::function<void()> archiveTask_;
  std::function<void(PooledTask)> pooledRunner_;
  mutable Mutex pendingMutex_;  // guards pendingTasks_
  std::list<std::future<void>> pendingTasks_ QOKS_GUARDED_BY(pendingMutex_);
  mutable Mutex childrenMutex_;  // guards children_
  std::vector<pid_t> children_ QOKS_GUARDED_BY(childrenMutex_);
  std::atomic<int> startCheckMs_{kStartCheckMs};
  std::thread loop_;
  // The loop's own clocks (loop thread only).
  int purgeClockMs_ = 0;
  int archiveClockMs_ = 0;
  std::uint8_t tickCount_ = 0;
};

// The camera number in a camera document name: the digits right after the first "stream"
// (0 when no digit follows, -1 when the name holds no "stream").
int cameraNumberOfDocument(const std::string& documentName);

}  // namespace qoks::manager
