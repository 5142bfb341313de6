#pragma once
// The inference client: each frame goes as a BMP into the camera's frame block, the
// inference server is asked over HTTP to recognise the picture in that block, and its
// encrypted answer becomes plate and object lists. Synchronous; one call at a time, which
// another thread can cut short (cancel).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <opencv2/core.hpp>

#include "common/platform/shared_block.h"
#include "common/platform/status.h"
#include "common/request_cuts.h"
#include "stream/camera/console_print.h"
#include "stream/camera/result_decision.h"
#include "stream/camera/stream_parts.h"

namespace tessaly {

// A time-out in whole seconds and the microseconds beyond them.
struct TimeoutParts {
  long seconds = 0;
  long microseconds = 0;
  bool operator==(const TimeoutParts&) const = default;
};
TimeoutParts splitTimeout(float seconds);

// "TessalySharedFullImageID" + the camera id.
std::string frameBlockName(int32_t cameraId);
// The block size for a BMP of `bmpBytes`: half as much again, so ordinary frames fit.
size_t frameBlockSize(size_t bmpBytes);

// A colour frame (8 bits, 3 channels) as a 24-bit BMP file, byte for byte as the image
// library's encoder writes it (bottom-up rows padded to 4 bytes, no resolution), written
// straight to where it goes, so a frame is copied once. Other frames: 0 bytes.
size_t colourBmpBytes(const cv::Mat& frame);
// Writes the colourBmpBytes(frame) bytes at `out`.
void writeColourBmp(const cv::Mat& frame, unsigned char* out);
// Any other 8-bit frame (grey, BGRA) as the colour BMP of its picture in `out`; false for an
// empty frame or another depth. The program writes its BMP files itself: the image library's
// codecs module would load dozens of libraries at every start for it.
bool encodeBmp(const cv::Mat& frame, std::vector<unsigned char>& out);

// Appends the plates and objects of a decrypted answer. A text without "result" leaves both
// untouched (every answer whose status is not 0). Plate texts come as UTF-8 and are kept in
// code page 1251. On a parse or type error, what was appended before stays and the Status
// says what failed.
qoks::Status parseRecognitionReply(const std::string& text, PlateLists& plates,
                                   ObjectLists& objects);

class RecognitionClient : public PlateRecognizer {
 public:
  RecognitionClient(std::shared_ptr<ConsolePrint> console, int32_t cameraId, int32_t port,
                    float timeoutSeconds, std::string resultKey, std::string host = "localhost");
  // Unmaps the frame block and removes it: nothing of the camera's frames stays behind.
  ~RecognitionClient();
  RecognitionClient(const RecognitionClient&) = delete;
  RecognitionClient& operator=(const RecognitionClient&) = delete;

  // Recognises `frame`; `plates` and `objects` are expected empty.
  RecognitionOutcome recognize(const cv::Mat& frame, PlateLists& plates,
                               ObjectLists& objects) override;
  // The request under way is cut: its connection is shut down, so a server that took the
  // request and never answers holds the stop no longer than the cut takes.
  void cancel() override;
  void resume() override;

  // The frame block's size so far (0 before the first frame).
  size_t blockSize() const { return block_ ? block_->size() : 0; }
  const TimeoutParts& timeout() const { return timeout_; }

 private:
  // Creates or grows the frame block so that `bytes` fit; false when it cannot.
  bool mapFullImage(size_t bmpBytes);
  // Posts the block's `bytes` to the inference server unless cancelled; no answer when cut.
  httplib::Result post(size_t bytes);

  std::shared_ptr<ConsolePrint> console_;
  int32_t cameraId_;
  int32_t port_;
  TimeoutParts timeout_;
  std::string resultKey_;
  std::string host_;
  std::string blockName_;
  std::unique_ptr<qoks::platform::SharedBlock> block_;
  std::vector<unsigned char> bmp_;  // reused encoder buffer of frames other than colour ones

  // The request under way, so that cancel() can cut it.
  qoks::RequestCuts cuts_;
};

}  // namespace tessaly
