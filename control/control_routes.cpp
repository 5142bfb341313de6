// The HTTP face of the control server: routes, error page, request logger.
#include <iostream>

#include "common/http_dump.h"
#include "common/http_guard.h"
#include "common/http_server.h"
#include "control/control_server.h"
#include "control/result_decoding.h"

namespace qoks {

Status ControlServer::runHTTP(int32_t port, bool httpLogger) {
  http_.Post("/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/CheckRun");
  });
  http_.Post("/CheckRun", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  http_.Post("/DataInput", [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& body) {
    intake_->handleDataInput(req, res, body);
  });
  http_.Post("/UpdateConfig", [this](const httplib::Request& req, httplib::Response& res) {
    handleUpdateConfig(req, res);
  });
  http_.Post("/GenerateReport", [this](const httplib::Request& req, httplib::Response& res) {
    handleGenerateReport(req, res);
  });
  http_.Post("/StopServer", [this](const httplib::Request& req, httplib::Response& res) {
    handleStopServer(req, res);
  });

  setErrorPage(http_);
  // A handler's exception is status 500 and nothing else (no header carrying its text).
  http_.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                 std::exception_ptr) { res.status = 500; });
  if (httpLogger) {
    http_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cout << dumpRequest(req, res) << std::flush;
    });
  }

  if (!bindLocalhost(http_, port))
    return Status::ioError("Cannot listen on localhost:" + std::to_string(port));
  // Loopback callers only, small bodies except a result with its image, request deadlines.
  HttpGuardOptions guard;
  guard.port = port;
  guard.routeBodyLimits["/DataInput"] = kMaxResultRequestBytes;
  guardHttpServer(http_, guard);
  http_.listen_after_bind();
  return {};
}

void ControlServer::handleUpdateConfig(const httplib::Request&, httplib::Response& res) {
  reload();
  res.set_content("OK", "text/plain");
}

void ControlServer::handleGenerateReport(const httplib::Request& req, httplib::Response& res) {
  if (!req.has_param("value")) {
    res.set_content("ERROR", "text/plain");
    return;
  }
  // Not a number: the exception makes the reply a 500 before anything is reloaded.
  const int32_t cameraId = parseLeadingInt(req.get_param_value("value"));
  reload();
  // The report of this camera is written at once by the report loop ("OK" means written); a
  // failure to write it reaches the requester, not only the log.
  const Status written =
      reportTimer_->awaitUserReport(cameraId, std::chrono::milliseconds(kReportAnswerWaitMs));
  res.set_content(written.ok() ? "OK" : kReportFailedPrefix + written.message(), "text/plain");
}

void ControlServer::handleStopServer(const httplib::Request&, httplib::Response&) {
  // Results that come after the stop are refused, never answered "OK" and then lost.
  intake_->stopAccepting();
  if (http_.is_running()) http_.stop();
  MutexLock lock(stopMutex_);
  stopRequested_ = true;
  stopSignal_.signalAll();
}

}  // namespace qoks
