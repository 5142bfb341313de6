#pragma once
// The manager's HTTP clients of the three servers on "localhost" and the three workers that
// POST one path to a server and act on the answer: status ("/FPS", "/CheckRun"), the control
// server's "/UpdateConfig" and "/GenerateReport", and "/StopServer" followed by the stop
// sequence (about one second, then termination by program name, then a new launch when
// asked). Workers run on pool threads; several may run at once. A stop sequence holds its
// server's launch claim (programs.h) from the request to the end of the relaunch.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "common/request_cuts.h"
#include "manager/manager_context.h"
#include "manager/programs.h"

namespace httplib {
class Client;
}

namespace qoks::manager {

// The launchers of the three servers (the supervision owns them). Each blocks its thread
// for the start check and rebuilds the server's client.
class ServerLaunchers {
 public:
  virtual ~ServerLaunchers() = default;
  virtual void startInferenceServer() = 0;
  virtual void startControlServer() = 0;
  virtual void startMesService() = 0;
};

// Client time-outs for connecting and reading: the servers run on this machine, so an
// answer takes far less; an absent server then costs little on every status pass.
inline constexpr int kClientTimeoutMicroseconds = 100000;
// "/GenerateReport" is answered only once the report is written: the control server waits up
// to 20 s for it, so the report's request reads this long (5 s past the server's own limit
// covers a loaded machine). It runs on its own thread, never on the timer loop's.
inline constexpr int kReportAnswerTimeoutMs = 25000;
// The stop sequence gives a server this many waits of this length between "/StopServer"
// and its termination.
inline constexpr int kStopWaitSteps = 10;
inline constexpr int kStopWaitStepMs = 100;

class ServerWorkers {
 public:
  // `timeoutMicroseconds` bounds connecting and reading (tests on a loaded machine give more).
  ServerWorkers(ManagerContext& context, ServerLaunchers& launchers,
                int timeoutMicroseconds = kClientTimeoutMicroseconds);
  ~ServerWorkers();
  ServerWorkers(const ServerWorkers&) = delete;
  ServerWorkers& operator=(const ServerWorkers&) = delete;

  // Rebuild one client on the port of the published working records. A worker busy with
  // the old client keeps it alive until its request ends.
  void initHTTPClient();
  void initHTTPClientDirect();
  void initHTTPClientMes();

  // Inference server: "/FPS" sets inferenceFps (-1 after any other path or a failure),
  // "/StopServer" runs the stop sequence. `asked`: the stop request's number from
  // LaunchClaims::ask, when it has one (a request superseded by a later one does nothing).
  void ThreadRequests(std::string path, bool restart, std::uint64_t asked = kNotAsked);
  // Control server: "/CheckRun", "/UpdateConfig", "/StopServer", and "/GenerateReport" with
  // the form field "value".
  void ThreadRequestsToDirect(std::string path, bool restart, int value,
                              std::uint64_t asked = kNotAsked);
  // "/GenerateReport" with the form field "value" (the camera id), read for up to
  // kReportAnswerTimeoutMs on a client of its own: ok only when the control server answers
  // "OK". No control port or no answer is `unavailable`; another status or any other body is
  // `ioError` with the server's own text (its "ERROR" or its reason) as the message. A
  // failure is logged as an ERROR line with the status it was answered with.
  [[nodiscard]] Status generateReport(int value);
  // Cuts the report requests under way short and refuses later ones (the manager's quit):
  // returns once each request under way has ended, however far it had gone (a cut that lands
  // while a request is still connecting is made again, see RequestCuts).
  void cancelReports();
  // Whether cancelReports was called (every report request made now fails at once).
  bool reportsCancelled() const { return reportCuts_.isCut(); }
  // Called on the report request's thread once the request is registered for a cut and
  // before it connects (tests land a cancel there); empty in the manager.
  std::function<void()> beforeReportConnects;
  // Messenger service: "/CheckRun", "/StopServer".
  void threadRequestsToMes(std::string path, bool restart, std::uint64_t asked = kNotAsked);

 private:
  std::shared_ptr<httplib::Client> makeClient(int port, const char* errorPrefix,
                                              int readTimeoutMicroseconds);
  Status requestReport(int value, std::string& logged);
  std::shared_ptr<httplib::Client> inferenceClient();
  std::shared_ptr<httplib::Client> controlClient();
  std::shared_ptr<httplib::Client> messengerClient();
  // For "/StopServer", the program's launch claim, held through the whole stop sequence and
  // relaunch so that the supervision launches nothing meanwhile (waits for a launch under
  // way); empty for other paths, when the manager's quit cut the wait short (logged as the
  // stop sequence's end), and when a later stop request superseded `asked` (logged).
  LaunchClaim claimForStop(const std::string& path, Program program, const char* prefix,
                           std::uint64_t asked);
  // After "/StopServer": waits, terminates the program when still running, relaunches when
  // `restart`. False when the manager's quit cut it short (the worker then ends at once).
  bool stopSequence(Program program, const char* prefix, int terminateFailureLevel, bool restart,
                    void (ServerLaunchers::*launcher)());

  ManagerContext& context_;
  ServerLaunchers& launchers_;
  const int timeoutMicroseconds_;
  Mutex inferenceClientMutex_;  // guards inferenceClient_
  std::shared_ptr<httplib::Client> inferenceClient_ QOKS_GUARDED_BY(inferenceClientMutex_);
  Mutex controlClientMutex_;  // guards controlClient_
  std::shared_ptr<httplib::Client> controlClient_ QOKS_GUARDED_BY(controlClientMutex_);
  Mutex messengerClientMutex_;  // guards messengerClient_
  std::shared_ptr<httplib::Client> messengerClient_ QOKS_GUARDED_BY(messengerClientMutex_);

  RequestCuts reportCuts_;  // the report requests under way, for the quit's cut
};

}  // namespace qoks::manager
