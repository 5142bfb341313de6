/*
 * Keeps the manager's server and camera programs running from a timer loop, and carries the
 * background work that the loop and other callers ask for. A tick wakes timerLoop, timerPass does
 * one round of clean-up, display and status requests, and supervise compares one process list with
 * what should run. Missing servers go through launch and missing cameras through asyncVideoStart,
 * both as pending tasks, so a start check does not stall the loop. Claims and request numbers in
 * the shared context settle which thread may launch or stop a program. Shut-down depends on order:
 * quit flag, loop, then the remaining tasks.
 */
#include "manager/supervision.h"

#include <tbb/task_group.h>

#include <charconv>
#include <chrono>

#include "common/text.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

int cameraNumberOfDocument(const std::string& documentName) {
  const auto at = documentName.find("stream");
  if (at == std::string::npos) return -1;
  // 6 is the length of "stream". In "qz_stream12.json" the word is found at 3, so parsing begins
  // at 9, reads 12 and stops at the dot.
  const char* first = documentName.data() + at + 6;
  const char* last = documentName.data() + documentName.size();
  // from_chars accepts a minus sign, so without the digit test "stream-4" would give -4 instead of
  // 0.
  if (first == last || *first < '0' || *first > '9') return 0;
  int number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  // Digits too large for an int make from_chars report an error, which also gives 0.
  return error == std::errc() ? number : 0;
}

// workers_ receives *this while the members declared after it, among them the pending list and its
// mutex, are not yet constructed. Its constructor must not call a launcher.
Supervisor::Supervisor(ManagerContext& context, CameraSide& cameras, int clientTimeoutMicroseconds)
    : context_(context),
      cameras_(cameras),
      workers_(context, *this, clientTimeoutMicroseconds),
      taskGroup_(std::make_unique<tbb::task_group>()) {}

Supervisor::~Supervisor() {
  // The quit flag must be set before the tick. In the other order the loop could use up the tick
  // on an ordinary pass and then wait for another one while the join below blocks.
  context_.quitFlag = true;
  context_.tickFlag = true;
  workers_.cancelReports();  // a report's answer may be seconds away
  // The loop adds pending and pooled tasks, so it has to end before waitForTasks collects them.
  if (loop_.joinable()) loop_.join();
  waitForTasks();
}

// `rebuild` runs whatever the outcome, even when the spawn failed or the program ended early.
void Supervisor::launch(Program program, std::vector<std::string> args,
                        void (ServerWorkers::*rebuild)()) {
  const std::string name = programFileName(program);
  platform::SpawnOptions options;
  options.workingDir = context_.programFolder();
  options.nullStdio = true;
  options.newSession = true;
  const auto pid = platform::spawnProcess(context_.programFolder() / name, args, options);
  if (pid) {
    const platform::WaitOutcome outcome = watchStart(*pid, startCheckMs_, context_.quitFlag);
    if (!outcome.finished) {
      {
        MutexLock lock(childrenMutex_);
        children_.push_back(*pid);
      }
      // Quitting cuts the check short, so the message would then claim a time that has not passed.
      // The child is recorded above all the same.
      if (!context_.quitFlag) context_.writeLog(kLogInfo, name + " restarted 5 second ago!");
    } else if (outcome.exitCode != 0) {
      context_.writeLog(kLogError, name + uiText(kUiEndedEarlyWithCode) +
                                       std::to_string(static_cast<unsigned>(outcome.exitCode)));
    } else {
      context_.writeLog(kLogError, name + uiText(kUiEndedEarly));
    }
  }
  (workers_.*rebuild)();
}

void Supervisor::startInferenceServer() {
  const SupervisionView view = context_.view();
  launch(Program::inference,
         {nativePath(context_.configFolder() + "/qz_recog_config_srv.json").string(),
          nativePath(view.systemLogPath + "/QuildenLog.txt").string()},
         &ServerWorkers::initHTTPClient);
}

void Supervisor::startControlServer() {
  launch(Program::control, {}, &ServerWorkers::initHTTPClientDirect);
}

void Supervisor::startMesService() {
  const SupervisionView view = context_.view();
  std::vector<std::string> args = {
      nativePath(context_.configFolder() + "/qz_mess_config.json").string(),
      nativePath(view.systemLogPath + "/Pendrel.txt").string()};
  if (context_.logLevel() <= kLogInfo) args.push_back("-logging");
  launch(Program::messenger, std::move(args), &ServerWorkers::initHTTPClientMes);
}

void Supervisor::reapChildren() {
  MutexLock lock(childrenMutex_);
  // A zero timeout only polls, so the lock is not held while a living child runs on.
  std::erase_if(children_, [](pid_t pid) { return platform::waitForProcess(pid, 0).finished; });
}

std::vector<pid_t> Supervisor::watchedChildren() const {
  MutexLock lock(childrenMutex_);
  return children_;
}

void Supervisor::checkStreams(const SupervisionView& view,
                              const std::vector<platform::ProcessInfo>& snapshot) {
  for (std::size_t i = 0; i < view.videoStreams.size(); ++i) {
    // A stream without an entry in the shorter autoRunStreams counts as switched off.
    if (i >= view.autoRunStreams.size() || !view.autoRunStreams[i]) continue;
    const std::string firstArgument = context_.configFolder() + "/" + view.videoStreams[i];
    if (cameras_.findStreamProcess(snapshot, firstArgument) != 0) continue;
    const int number = cameraNumberOfDocument(view.videoStreams[i]);
    // A launch of this camera under way (with its start check) is left to finish.
    if (context_.launches.held(cameraClaimName(number))) continue;
    // The start runs beside the loop: tiles and status go on while it is checked.
    asyncVideoStart(100000, number);
  }
}

void Supervisor::supervise() {
  const SupervisionView view = context_.view();
  struct Server {
    Program program;
    void (Supervisor::*launcher)();
    bool wanted;
  };
  const Server servers[] = {
      {Program::inference, &Supervisor::startInferenceServer, true},
      {Program::control, &Supervisor::startControlServer, true},
      {Program::messenger, &Supervisor::startMesService, view.messengersOn},
  };
  // Claimed before the snapshot is taken: a launch or stop sequence of another thread that
  // ends in between is then seen in the snapshot, and one still under way is left alone.
  std::vector<std::pair<const Server*, LaunchClaim>> claimed;
  for (const auto& server : servers) {
    if (!server.wanted) continue;
    // An empty claim means another thread is launching or stopping this server, so this pass skips
    // it.
    LaunchClaim claim = context_.launches.tryClaim(serverClaimName(server.program));
    if (claim) claimed.emplace_back(&server, std::move(claim));
  }
  const auto snapshot = platform::listProcesses();
  for (auto& [server, claim] : claimed) {
    // The claim of a server that already runs stays in `claimed` and is released when this method
    // returns.
    if (findProgram(snapshot, server->program, context_.programFolder()) != 0) continue;
    // The launch and its start check run beside the loop, holding the claim until the end.
    auto held = std::make_shared<LaunchClaim>(std::move(claim));
    // std::function needs a copyable callable, hence the claim behind a shared_ptr. It lasts until
    // the last copy of the task is destroyed.
    addPending([this, launcher = server->launcher, held] { (this->*launcher)(); });
  }
  checkStreams(view, snapshot);
}

void Supervisor::runPooled(PooledTask task) {
  if (pooledRunner_) {
    pooledRunner_(task);
    return;
  }
  taskGroup_->run([this, task] {
    switch (task) {
      case PooledTask::inferenceStatus:
        workers_.ThreadRequests("/FPS", true);
        break;
      case PooledTask::controlStatus:
        workers_.ThreadRequestsToDirect("/CheckRun", true, -1);
        break;
      case PooledTask::messengerStatus:
        workers_.threadRequestsToMes("/CheckRun", true);
        break;
      case PooledTask::videoArchive:
        if (archiveTask_) archiveTask_();
        break;
      case PooledTask::updateConfig:
        workers_.ThreadRequestsToDirect("/UpdateConfig", true, -1);
        break;
    }
  });
}

void Supervisor::addPending(std::function<void()> work) {
  // A deferred task would run only when waited for and never poll as ready. The future must also
  // be kept, because the destructor of one from std::async blocks until the work is done.
  addPendingFuture(std::async(std::launch::async, std::move(work)));
}

void Supervisor::addPendingFuture(std::future<void> future) {
  MutexLock lock(pendingMutex_);
  pendingTasks_.push_back(std::move(future));
}

void Supervisor::asyncStopServer(Program program, bool restart) {
  const std::uint64_t asked = context_.launches.ask(serverClaimName(program));
  addPending([this, program, restart, asked] {
    switch (program) {
      case Program::inference:
        workers_.ThreadRequests("/StopServer", restart, asked);
        break;
      case Program::control:
        workers_.ThreadRequestsToDirect("/StopServer", restart, -1, asked);
        break;
      case Program::messenger:
        workers_.threadRequestsToMes("/StopServer", restart, asked);
        break;
      case Program::stream:
      case Program::probe:
        break;  // not servers
    }
  });
}

void Supervisor::asyncUpdateConfig(bool restart, int value) {
  addPending(
      [this, restart, value] { workers_.ThreadRequestsToDirect("/UpdateConfig", restart, value); });
}

void Supervisor::asyncGenerateReport(bool restart, int value,
                                     std::function<void(const Status&)> done) {
  addPending([this, restart, value, done = std::move(done)] {
    if (!done) {
      workers_.ThreadRequestsToDirect("/GenerateReport", restart, value);
      return;
    }
    context_.writeLog(kLogDebug, "threadRequestsToDirect /GenerateReport");
    done(workers_.generateReport(value));
  });
}

void Supervisor::asyncCameraTask(std::function<void(int)> function, int index) {
  addPending([function = std::move(function), index] { function(index); });
}

// Requests by index and by id end at the same claim name, so they compete in one numbering. With
// ids {4, 9}, index 1 asks for camera 9 and index 2 gives kNotAsked.
std::uint64_t Supervisor::askForCamera(int index, int id) {
  if (id == -1) {
    const std::vector<int32_t> ids = cameras_.getCameraIds();
    if (index < 0 || static_cast<std::size_t>(index) >= ids.size()) return kNotAsked;
    id = ids[index];
  }
  return context_.launches.ask(cameraClaimName(id));
}

void Supervisor::asyncVideoStart(int index, int id) {
  const std::uint64_t asked = askForCamera(index, id);
  addPending([this, index, id, asked] { cameras_.videoStart(index, id, asked); });
}

void Supervisor::asyncVideoStop(int index) {
  const std::uint64_t asked = askForCamera(index, -1);
  addPending([this, index, asked] { cameras_.videoStop(index, asked); });
}

// Finished tasks are counted too until purgePending or waitForTasks removes them.
std::size_t Supervisor::pendingCount() const {
  MutexLock lock(pendingMutex_);
  return pendingTasks_.size();
}

void Supervisor::purgePending() {
  MutexLock lock(pendingMutex_);
  // Only ready futures are erased; destroying a running one would block here with the lock held.
  std::erase_if(pendingTasks_, [](const std::future<void>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

void Supervisor::waitForTasks() {
  std::list<std::future<void>> pending;
  {
    MutexLock lock(pendingMutex_);
    // Swapping the list out lets other threads add tasks during the wait. Tasks added after the
    // swap are not waited for by this call.
    pending.swap(pendingTasks_);
  }
  for (auto& future : pending) future.wait();
  taskGroup_->wait();
}

bool Supervisor::timerPass() {
  if (context_.quitFlag) return false;
  reapChildren();
  purgeClockMs_ += 1000;
  if (purgeClockMs_ > 5000) purgePending();
  archiveClockMs_ += 1000;
  // The clock counts 1000 per pass, not measured time. It reaches 10000 on the tenth pass, which
  // is not enough, so the task runs on the eleventh and counting starts again.
  if (archiveClockMs_ > 10000) {
    runPooled(PooledTask::videoArchive);
    archiveClockMs_ = 0;
  }
  if (!context_.minimised) {
    context_.writeLog(kLogDebug, "updateCamera procedure!");
    cameras_.updateCamera();
    context_.writeLog(kLogDebug,
                      "drawCamera procedure. Cameras:" + std::to_string(cameras_.cameraCount()));
    cameras_.drawCamera();
    if (context_.quitFlag) return false;
    // Status requests go out on every other tick. The 8-bit counter wraps from 255 to 0, which
    // keeps even and odd alternating.
    if (tickCount_ % 2 == 0) {
      context_.writeLog(kLogDebug, "inference request!");
      runPooled(PooledTask::inferenceStatus);
      if (context_.quitFlag) return false;
      context_.writeLog(kLogDebug, "control request!");
      runPooled(PooledTask::controlStatus);
      context_.writeLog(kLogDebug, "mes request!");
      runPooled(PooledTask::messengerStatus);
    }
    context_.writeLog(kLogDebug, "updateCamera procedure end!");
  }
  // Outside the minimised check, so programs are supervised while the window is hidden too.
  if (context_.runState >= kRunStateOn && context_.view().startStatus) supervise();
  ++tickCount_;
  return true;
}

void Supervisor::timerLoop() {
  context_.writeLog(kLogTrace, "Timer started!");
  for (;;) {
    // exchange takes the tick and clears it in one step. Several ticks arriving during a long pass
    // merge into one further pass.
    while (!context_.tickFlag.exchange(false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kTickPollMs));
    }
    if (!timerPass()) break;
  }
  context_.writeLog(kLogTrace, "Timer finished!");
}

void Supervisor::startTimerLoop() {
  // Assigning to a joinable std::thread would terminate the process. A loop that has ended stays
  // joinable until joined, so it is not started again.
  if (!loop_.joinable()) loop_ = std::thread([this] { timerLoop(); });
}

}  // namespace qoks::manager
