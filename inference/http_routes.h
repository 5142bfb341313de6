#pragma once
// The HTTP face of the server: the routes, the error page, the request logger and the
// encrypted answer of the two image routes.
#include <cstdint>
#include <string>
#include <string_view>

#include <httplib.h>

#include "common/platform/status.h"
#include "inference/frame_buffers.h"
#include "inference/image_queue.h"

namespace quilden {

// Answer statuses of the image routes beyond the engine's own codes.
enum AnswerStatus : int32_t {
  kAnswerNoImage = 1000,
  kAnswerQueueFull = 1001,
  kAnswerSlotBusy = 1002,
  kAnswerBadByteCount = 1003,
  kAnswerMemoryException = 1004,
};

// Largest image the memory route accepts, in bytes.
inline constexpr uint32_t kMaxMemoryImageBytes = 30'000'000;

// Largest body of "/ImageInference": an image as large as the memory route takes, with room
// for the form's part headers and boundaries. Every other route carries a few small fields
// and keeps the guard's default limit.
inline constexpr size_t kMaxImageRequestBytes = kMaxMemoryImageBytes + 1'000'000;

// {"status":S[,"result":R][,"timePeriod":ms]} without blanks; "result" only when R is not
// empty, "timePeriod" only when ms is not 0.
std::string buildAnswerText(int32_t status, const std::string& result, uint32_t ms);

// Request workers of the HTTP server: enough for an image on every engine, every image the
// queue may hold (kMaxQueueLimit when the queue has no limit) and the manager's routes, and never
// fewer than the library's default. The guard keeps that many workers ready: a request holds
// its worker while its image waits and is recognised (a connection between two frames holds
// none), so fewer would make threads anew for every busy moment.
int32_t requestWorkerCount(int32_t engines, int32_t maxImagesInQueue);

// Workers kept for "/FPS", "/CheckRun" and "/StopServer" beside the image requests.
inline constexpr int32_t kControlRouteWorkers = 4;

// Reads a decimal byte count: leading white space skipped, digits up to the first other
// character. False when there are no digits or the value is beyond 32 bits unsigned.
bool parseByteCount(std::string_view text, uint32_t& value);

class InferenceRoutes {
 public:
  // `requestWorkers`: see requestWorkerCount.
  InferenceRoutes(ImagePipeline& pipeline, std::string resultKey, int32_t requestWorkers)
      : pipeline_(pipeline), resultKey_(std::move(resultKey)), requestWorkers_(requestWorkers) {}

  // Serves on localhost:`port` until "/StopServer", behind the common HTTP guard (body
  // limits, deadlines, loopback callers only). Ok after "/StopServer"; busy when the port
  // cannot be bound; an I/O error when serving stopped for any other reason.
  [[nodiscard]] qoks::Status runHTTP(int32_t port, int32_t mode);

  void handleImageInference(const httplib::Request& req, httplib::Response& res);
  // The same as the route runs it: the form is read here, its first "image" part into one
  // buffer of the body's announced length, and every other part is dropped. A body that is no
  // readable form gets status 400.
  void handleImageInference(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& body);
  void handleImageMemoryInference(const httplib::Request& req, httplib::Response& res);
  void handleFps(const httplib::Request& req, httplib::Response& res);

  // Encrypts the answer text with the result key and makes it the body ("text/plain").
  void sendInferenceResponse(int32_t status, const std::string& result, uint32_t ms,
                             httplib::Response& res) const;

 private:
  // handleImageInference on the parts of a form that has been read.
  void inferFormImage(const httplib::MultipartFormDataMap& parts, httplib::Response& res);
  // Answers with the outcome of processImage (its code and outs).
  void answerProcessed(int32_t code, int32_t status, const std::string& result, uint32_t ms,
                       httplib::Response& res) const;
  // runHTTP without its catch of exceptions.
  qoks::Status serve(int32_t port, int32_t mode);

  ImagePipeline& pipeline_;
  std::string resultKey_;
  int32_t requestWorkers_;
  FrameBuffers frames_;  // the memory route's copies of the frames
};

}  // namespace quilden
