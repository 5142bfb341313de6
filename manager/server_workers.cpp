/*
 * Sends single POST requests to the three local servers and turns each answer, or the lack of one,
 * into a status value in the shared ManagerContext, a log line or a returned Status. The init
 * methods must run first, after the ports are published: until then the shared clients are null
 * and the workers find no client. A worker takes its launch claim if it is stopping a server,
 * copies the shared client pointer, posts, and then records the result or runs the stop sequence.
 * Report requests bypass the shared clients and register with reportCuts_, so that another thread
 * can end them.
 */
#include "manager/server_workers.h"

#include <httplib.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/http_server.h"
#include "common/json_number.h"
#include "common/platform/process.h"
#include "common/text.h"

namespace qoks::manager {

namespace {

const char kLocalHost[] = "localhost";

}  // namespace

ServerWorkers::ServerWorkers(ManagerContext& context, ServerLaunchers& launchers,
                             int timeoutMicroseconds)
    : context_(context), launchers_(launchers), timeoutMicroseconds_(timeoutMicroseconds) {}

ServerWorkers::~ServerWorkers() = default;

// Builds a client without contacting the server, so an absent server shows up only at the first
// request. The connection limit is the object's own, while the read limit is the caller's, which
// lets a report wait long for its answer yet still give up quickly on connecting. Returns null
// when construction throws, so callers must test the result.
std::shared_ptr<httplib::Client> ServerWorkers::makeClient(int port, const char* errorPrefix,
                                                           int readTimeoutMicroseconds) {
  try {
    auto client = std::make_shared<httplib::Client>(kLocalHost, port);
    // The library takes whole seconds and the remaining microseconds separately: 100000 becomes 0
    // s and 100000 us, 5000000 becomes 5 s and 0 us.
    client->set_connection_timeout(timeoutMicroseconds_ / 1000000, timeoutMicroseconds_ % 1000000);
    client->set_read_timeout(readTimeoutMicroseconds / 1000000, readTimeoutMicroseconds % 1000000);
    // Each request opens its own connection, so a client kept across a server restart holds no
    // idle connection to the old process.
    client->set_keep_alive(false);
    closeSocketsOnExec(*client);
    return client;
  } catch (const std::exception& e) {
    // The error stream is the log's, line by line.
    std::cerr << utf8ToCp1251(errorPrefix) << e.what() << std::endl;
  } catch (...) {
    std::cerr << utf8ToCp1251(errorPrefix) << std::endl;
  }
  return nullptr;
}

// Replaces the pointer under the lock, even with null when makeClient fails; workers then log that
// there is no client instead of using one for an outdated port. The other two init methods do the
// same for their servers.
void ServerWorkers::initHTTPClient() {
  MutexLock lock(inferenceClientMutex_);
  inferenceClient_ =
      makeClient(context_.view().recognitionPort, "Ошибка initHTTPClient: ", timeoutMicroseconds_);
}

void ServerWorkers::initHTTPClientDirect() {
  MutexLock lock(controlClientMutex_);
  controlClient_ = makeClient(context_.view().controlPort,
                              "Ошибка initHTTPClientDirect: ", timeoutMicroseconds_);
}

void ServerWorkers::initHTTPClientMes() {
  MutexLock lock(messengerClientMutex_);
  messengerClient_ =
      makeClient(context_.view().messengerPort, "Ошибка initHTTPClientMes: ", timeoutMicroseconds_);
}

// Returns a copy of the pointer and releases the lock before any request starts. Posting under the
// lock would block a rebuild for as long as the server takes to answer.
std::shared_ptr<httplib::Client> ServerWorkers::inferenceClient() {
  MutexLock lock(inferenceClientMutex_);
  return inferenceClient_;
}

std::shared_ptr<httplib::Client> ServerWorkers::controlClient() {
  MutexLock lock(controlClientMutex_);
  return controlClient_;
}

std::shared_ptr<httplib::Client> ServerWorkers::messengerClient() {
  MutexLock lock(messengerClientMutex_);
  return messengerClient_;
}

// The caller must hold the program's launch claim until this returns, as the relaunch happens
// inside.
bool ServerWorkers::stopSequence(Program program, const char* prefix, int terminateFailureLevel,
                                 bool restart, void (ServerLaunchers::*launcher)()) {
  const std::string name = programFileName(program);
  // The quit flag is read after each 100 ms wait, so a quit is noticed within about one step. The
  // full ten steps pass even when the server exits early.
  for (int step = 0; step < kStopWaitSteps; ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopWaitStepMs));
    if (context_.quitFlag) {
      context_.writeLog(kLogTrace, std::string(prefix) + " 'finish' ok!");
      return false;
    }
  }
  // The process list is taken only after the waits, so a server that obeyed the request is
  // normally gone by now and is not terminated.
  const pid_t found = findProgram(platform::listProcesses(), program, context_.programFolder());
  if (found == 0) {
    context_.writeLog(kLogDebug, std::string(prefix) + " " + name + " pid == 0");
  } else if (platform::terminateProcess(found)) {
    try {
      context_.writeLog(kLogDebug, std::string(prefix) + " " + name + " Terminated!");
    } catch (...) {
      context_.writeLog(terminateFailureLevel,
                        std::string(prefix) + " " + name + " terminate ...!");
    }
  }
  // Reached also when no process was found: a restart request starts the server even if it was not
  // running.
  if (restart) (launchers_.*launcher)();
  return true;
}

// An empty claim has two meanings, "not a stop" and "do not stop", so callers test the path
// together with the claim.
LaunchClaim ServerWorkers::claimForStop(const std::string& path, Program program,
                                        const char* prefix, std::uint64_t asked) {
  if (path != "/StopServer") return {};
  LaunchClaim claim = context_.launches.claim(serverClaimName(program), context_.quitFlag, asked);
  if (claim) return claim;
  // A refused claim does not say why; the quit flag tells a closing manager from a newer stop
  // request.
  if (context_.quitFlag) {
    context_.writeLog(kLogTrace, std::string(prefix) + " 'finish' ok!");
  } else {
    context_.writeLog(kLogDebug, std::string(prefix) + " " + programFileName(program) +
                                     ": a later stop request replaces this one");
  }
  return claim;
}

void ServerWorkers::ThreadRequests(std::string path, bool restart, std::uint64_t asked) {
  int fps = -1;
  context_.writeLog(kLogDebug, "ThreadRequests " + path);
  // Held in a local until the worker returns, so it covers the request, the waits and the
  // relaunch.
  const LaunchClaim claim = claimForStop(path, Program::inference, "ThreadRequests", asked);
  if (path == "/StopServer" && !claim) return;
  try {
    const auto client = inferenceClient();
    if (client) {
      const auto answer = client->Post(path);
      if (answer) {
        context_.writeLog(kLogDebug, "ThreadRequests res " + std::to_string(answer->status));
        // Any other status keeps fps at -1, so a 500 with {"fps":12} still reads as a failure.
        if (answer->status == 200 && path == "/FPS") {
          try {
            const auto document = nlohmann::json::parse(answer->body);
            context_.writeLog(kLogDebug, "ThreadRequests JSON " + answer->body);
            if (!document.is_object()) throw std::runtime_error("not an object");
            // An object without "fps" gives 0, distinct from the -1 of a failure. The checked
            // conversion throws for 3000000000, which an int cannot hold, and cuts 12.9 to 12.
            fps = document.contains("fps") ? qoks::jsonGetChecked<int>(document.at("fps")) : 0;
          } catch (const nlohmann::json::parse_error&) {
            context_.writeLog(kLogError, "ThreadRequests JSON parse_error");
            fps = -1;
          } catch (...) {
            // Takes the non-object error thrown above as well as failed conversions, neither of
            // which is a parse_error.
            context_.writeLog(kLogError, "ThreadRequests JSON ...");
            fps = -1;
          }
        }
      }
    } else {
      context_.writeLog(kLogError, "HTTP POST request failed: no client");
    }
  } catch (const std::exception& e) {
    context_.writeLog(kLogError, std::string("HTTP POST request failed: ") + e.what());
  } catch (...) {
    context_.writeLog(kLogError, "HTTP POST request failed with unknown exception");
  }
  if (path == "/StopServer" && !stopSequence(Program::inference, "ThreadRequests", kLogWarning,
                                             restart, &ServerLaunchers::startInferenceServer)) {
    return;
  }
  // Stored last. After a completed stop this writes -1, since only "/FPS" changes fps; a stop cut
  // short by the quit returns earlier and leaves the old value.
  context_.inferenceFps = fps;
  context_.writeLog(kLogTrace, "statusInferenceServer:" + std::to_string(fps));
}

void ServerWorkers::ThreadRequestsToDirect(std::string path, bool restart, int value,
                                           std::uint64_t asked) {
  context_.writeLog(kLogDebug, "threadRequestsToDirect " + path);
  const LaunchClaim claim = claimForStop(path, Program::control, "ThreadRequestsToDirect", asked);
  if (path == "/StopServer" && !claim) return;
  try {
    if (path == "/GenerateReport") {
      (void)generateReport(value);  // its failure is logged
      return;
    }
    const auto client = controlClient();
    // Set before the request so that a missing client, no answer or an exception all leave -1. Any
    // answer, even a 404, then sets 0, because it proves the server is running.
    if (path == "/CheckRun") context_.controlStatus = -1;
    if (client) {
      const auto answer = client->Post(path);
      if (answer) {
        context_.writeLog(kLogDebug,
                          "ThreadRequestsToDirect res " + std::to_string(answer->status));
        if (path == "/CheckRun") context_.controlStatus = 0;
      }
    } else {
      context_.writeLog(kLogError, "HTTP ToDirect POST request failed: no client");
    }
  } catch (const std::exception& e) {
    context_.writeLog(kLogError, std::string("HTTP ToDirect POST request failed: ") + e.what());
    if (path == "/GenerateReport") return;
  } catch (...) {
    context_.writeLog(kLogError, "HTTP ToDirect POST request failed with unknown exception");
    if (path == "/GenerateReport") return;
  }
  // Reached even when the request failed or got no answer, so a hung server is still terminated.
  if (path == "/StopServer") {
    (void)stopSequence(Program::control, "ThreadRequestsToDirect", kLogInfo, restart,
                       &ServerLaunchers::startControlServer);
  }
}

// The log text and the returned message differ on purpose: for a 503 with an empty body the log
// says "the control server answered 503", while the message is empty.
Status ServerWorkers::generateReport(int value) {
  std::string logged;
  Status outcome = requestReport(value, logged);
  if (!outcome.ok()) context_.writeLog(kLogError, "GenerateReport: " + logged);
  return outcome;
}

void ServerWorkers::cancelReports() { reportCuts_.cut(); }

Status ServerWorkers::requestReport(int value, std::string& logged) {
  const int port = context_.view().controlPort;
  // A client of its own: the status clients read for a tenth of a second, a report for as
  // long as the server may take to write it.
  const auto client = makeClient(port, "Ошибка GenerateReport: ", kReportAnswerTimeoutMs * 1000);
  if (!client) {
    logged = "no client of the control server";
    return Status::unavailable(logged);
  }
  // Registration comes before connecting, so a cancel finds the request at any later stage. A
  // refused request returns without calling end.
  if (!reportCuts_.begin(*client)) {
    logged = "the manager is closing";
    return Status::unavailable(logged);
  }
  if (beforeReportConnects) beforeReportConnects();
  const httplib::Params form{{"value", std::to_string(value)}};
  const auto answer = client->Post("/GenerateReport", form);
  // end must stay first in this condition: it pairs with begin and has to run even when an answer
  // came. An answer that arrived despite the cut is still judged below.
  if (reportCuts_.end(*client) && !answer) {
    logged = "the manager is closing";
    return Status::unavailable(logged);
  }
  if (!answer) {
    logged = "no answer from the control server (" + httplib::to_string(answer.error()) + ")";
    return Status::unavailable(logged);
  }
  // Trimming lets "OK\r\n" count as "OK".
  const std::string body = trimText(answer->body);
  if (answer->status == 200 && body == "OK") return {};
  logged = "the control server answered " + std::to_string(answer->status) +
           (body.empty() ? std::string() : " " + body);
  return Status::ioError(body);
}

void ServerWorkers::threadRequestsToMes(std::string path, bool restart, std::uint64_t asked) {
  context_.writeLog(kLogDebug, "threadRequestsToMes " + path);
  const LaunchClaim claim = claimForStop(path, Program::messenger, "threadRequestsToMes", asked);
  if (path == "/StopServer" && !claim) return;
  auto client = messengerClient();
  if (!client) {
    context_.writeLog(kLogWarning, "HTTP Mes client not initialized");
    return;
  }
  if (path == "/CheckRun") context_.messengerStatus = -1;
  try {
    const auto answer = client->Post(path);
    if (answer) {
      context_.writeLog(kLogDebug, "threadRequestsToMes res " + std::to_string(answer->status));
      if (path == "/CheckRun") context_.messengerStatus = 0;
    }
  } catch (const std::exception& e) {
    context_.writeLog(kLogError, std::string("HTTP ToMes POST request failed: ") + e.what());
  } catch (...) {
    context_.writeLog(kLogError, "HTTP ToMes POST request failed with unknown exception");
  }
  if (path == "/StopServer") {
    (void)stopSequence(Program::messenger, "threadRequestsToMes", kLogInfo, restart,
                       &ServerLaunchers::startMesService);
  }
  client.reset();
}

}  // namespace qoks::manager
