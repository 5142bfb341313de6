#include "inference/http_routes.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>

#include "common/cipher.h"
#include "common/http_dump.h"
#include "common/http_form.h"
#include "common/http_guard.h"
#include "common/http_server.h"
#include "common/platform/shared_block.h"

namespace quilden {

std::string buildAnswerText(int32_t status, const std::string& result, uint32_t ms) {
  std::string text = "{\"status\":" + std::to_string(status);
  if (!result.empty()) text += ",\"result\":" + result;
  if (ms != 0) text += ",\"timePeriod\":" + std::to_string(ms);
  text += "}";
  return text;
}

bool parseByteCount(std::string_view text, uint32_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  uint64_t number = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > std::numeric_limits<uint32_t>::max()) return false;
  }
  if (digits == 0) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

void InferenceRoutes::sendInferenceResponse(int32_t status, const std::string& result, uint32_t ms,
                                            httplib::Response& res) const {
  res.status = 200;
  res.set_content(qoks::encryptToHex(buildAnswerText(status, result, ms), resultKey_),
                  "text/plain");
}

void InferenceRoutes::answerProcessed(int32_t code, int32_t status, const std::string& result,
                                      uint32_t ms, httplib::Response& res) const {
  switch (code) {
    case kProcessed:
      break;
    case kQueueFull:
      status = kAnswerQueueFull;
      break;
    case kSlotBusy:
      status = kAnswerSlotBusy;
      break;
    default:
      status = kAnswerNoImage;
      break;
  }
  sendInferenceResponse(status, code == kProcessed ? result : std::string(), ms, res);
}

void InferenceRoutes::handleImageInference(const httplib::Request& req, httplib::Response& res) {
  inferFormImage(req.files, res);
}

void InferenceRoutes::handleImageInference(const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& body) {
  const qoks::Result<httplib::MultipartFormDataMap> parts =
      qoks::readFormParts(req, body, {{"image"}, "image", kMaxImageRequestBytes});
  if (!parts.ok()) {
    res.status = 400;  // the error page is filled in by the error handler
    return;
  }
  inferFormImage(parts.value(), res);
}

void InferenceRoutes::inferFormImage(const httplib::MultipartFormDataMap& parts,
                                     httplib::Response& res) {
  const auto image = parts.lower_bound("image");  // the first of its name
  if (image == parts.end() || image->first != "image") {
    sendInferenceResponse(kAnswerNoImage, {}, 0, res);
    return;
  }
  int32_t status = kAnswerNoImage;
  std::string result;
  uint32_t ms = 0;
  // The worker reads the image where the form holds it: this request waits for the outcome.
  const std::string& bytes = image->second.content;
  const int32_t code =
      bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
          ? kImageTooShort  // no image is that long
          : pipeline_.processImage(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size()), result, status, ms);
  answerProcessed(code, status, result, ms, res);
}

void InferenceRoutes::handleImageMemoryInference(const httplib::Request& req,
                                                 httplib::Response& res) {
  const std::string bytesText = req.get_file_value("bytes").content;
  const std::string memoryName = req.get_file_value("memoryname").content;

  uint32_t length = 0;
  if (!parseByteCount(bytesText, length)) {
    res.status = 500;  // the error page is filled in by the error handler
    return;
  }
  if (length == 0 || length > kMaxMemoryImageBytes) {
    sendInferenceResponse(kAnswerBadByteCount, {}, 0, res);
    return;
  }

  // The frame is copied out of the block before it is queued: the camera program may write
  // its next frame, or anyone may shrink the block, while this one waits for an engine.
  // The copy goes into a kept buffer (see FrameBuffers), returned once the frame is processed.
  std::optional<FrameBuffers::Lease> frame;
  qoks::Status copied;
  try {
    frame.emplace(frames_.take(length));
    // The name is checked (letters, digits, '_') before the block is opened.
    copied = qoks::platform::SharedBlock::readCopy(memoryName, frame->data(), length);
  } catch (const std::exception&) {
    std::cerr << "Exception occurred: " << errno << std::endl;
    sendInferenceResponse(kAnswerMemoryException, {}, 0, res);
    return;
  }
  if (!copied.ok()) {
    sendInferenceResponse(kAnswerNoImage, {}, 0, res);
    return;
  }
  int32_t status = kAnswerNoImage;
  std::string result;
  uint32_t ms = 0;
  const int32_t code =
      pipeline_.processImage(frame->data(), static_cast<int32_t>(length), result, status, ms);
  answerProcessed(code, status, result, ms, res);
}

void InferenceRoutes::handleFps(const httplib::Request&, httplib::Response& res) {
  const int32_t fps = pipeline_.takePublishedRate();
  res.set_content("{\"status\":1000,\"fps\":" + std::to_string(fps) + "}", "application/json");
}

int32_t requestWorkerCount(int32_t engines, int32_t maxImagesInQueue) {
  const int64_t queued = maxImagesInQueue < 0 ? kMaxQueueLimit : maxImagesInQueue;
  const int64_t wanted = int64_t{std::max(engines, 1)} + queued + kControlRouteWorkers;
  return static_cast<int32_t>(std::max<int64_t>(CPPHTTPLIB_THREAD_POOL_COUNT, wanted));
}

qoks::Status InferenceRoutes::runHTTP(int32_t port, int32_t mode) {
  try {
    return serve(port, mode);
  } catch (const std::exception& e) {
    return qoks::Status::ioError(std::string("serving stopped: ") + e.what());
  }
}

qoks::Status InferenceRoutes::serve(int32_t port, int32_t mode) {
  qoks::GuardedHttpServer server;
  std::atomic<bool> stopAsked{false};

  server.Post("/", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/CheckRun");
  });
  server.Post("/CheckRun", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  server.Post("/ImageInference",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& body) { handleImageInference(req, res, body); });
  server.Post("/ImageMemoryInference", [this](const httplib::Request& req, httplib::Response& res) {
    handleImageMemoryInference(req, res);
  });
  server.Post("/FPS",
              [this](const httplib::Request& req, httplib::Response& res) { handleFps(req, res); });
  server.Post("/StopServer",
              [&server, &stopAsked](const httplib::Request&, httplib::Response& res) {
                res.status = 200;
                stopAsked = true;
                server.stop();
              });

  qoks::setErrorPage(server);

  if (mode == 1) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cout << qoks::dumpRequest(req, res) << std::flush;
    });
  }

  if (!qoks::bindLocalhost(server, port)) {
    return qoks::Status::busy("cannot listen on localhost:" + std::to_string(port));
  }
  // The guard's pool keeps the request workers ready and grows past them for slow requests,
  // so that those never take the workers the images and the manager need; connections that
  // wait for a request hold no worker.
  qoks::HttpGuardOptions guard;
  guard.port = port;
  guard.routeBodyLimits["/ImageInference"] = kMaxImageRequestBytes;
  guard.idleWorkers = static_cast<size_t>(requestWorkers_);
  guard.maxConnections = std::max(guard.maxConnections, guard.idleWorkers);
  qoks::guardHttpServer(server, guard);
  // The library also says "stopped cleanly" when its listening socket was shut under it;
  // only a stop that "/StopServer" asked for counts as one.
  if (!server.listen_after_bind() || !stopAsked) {
    return qoks::Status::ioError("serving stopped: the listening socket failed");
  }
  return {};
}

}  // namespace quilden
