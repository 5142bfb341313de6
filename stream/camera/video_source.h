#pragma once
// Video sources: the kind of a source address and the capture text opened for it (a
// GStreamer pipeline, an FFmpeg address or a camera index). Pure text functions, apart from
// the decoder probe, which asks GStreamer which decoder elements this machine has, and the
// RTSP codec probe, which asks the camera.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly {

class CaptureInterrupt;

enum SourceKind : int32_t {
  kSourceEmpty = 0,
  kSourceFile = 1,
  kSourceRtsp = 2,
  kSourceHttp = 3,
  kSourceFfmpeg = 4,
  kSourceGstreamer = 5,
  kSourceWebCamera = 6,
};

// The kind by the case-sensitive prefix: "rtsp://", "http://", "https://", "GSTREAMER://",
// "FFMPEG://", "webcamera:"; empty is kSourceEmpty, anything else a file path.
SourceKind getSourceKind(std::string_view address);

// What a connection needs to build its capture text.
struct CaptureRequest {
  std::string captureSource;
  int32_t width = 0;  // scaling width of file and HTTP sources (0: no scaling)
  bool tcp = false;
  bool decodeNvidia = false;
  bool decodeDirectX = false;
};

// Tells whether a GStreamer element factory of that name exists on this machine.
using ElementProbe = std::function<bool(std::string_view element)>;
// The probe that asks GStreamer (initialising it when needed).
bool gstreamerElementExists(std::string_view element);

// The decoder element of an RTSP pipeline, blank-framed as it stands in the pipeline text.
struct DecoderChoice {
  std::string text;       // e.g. " avdec_h264 "
  bool fellBack = false;  // a hardware decoder was asked for but is missing here
};
// NVIDIA ("nvh264dec"/"nvh265dec") when asked for and present; else the VA-API decoders
// ("vah264dec"/"vah265dec") for decodeDirectX when present; else the software decoders
// ("avdec_h264"/"avdec_h265"). NVIDIA wins when both are asked for.
DecoderChoice selectDecoder(bool h265, bool decodeNvidia, bool decodeDirectX,
                            const ElementProbe& exists);

// A location value as a pipeline text takes it: unchanged when it holds no blank and no
// pipeline syntax, else in double quotes with '"' and '\' escaped.
std::string pipelineValue(std::string_view value);

std::string makeFilePipeline(std::string_view path, int32_t width);
std::string makeHttpPipeline(std::string_view address, int32_t width);
// The decoder comes from selectDecoder with `exists`; `decoder` (may be null) receives it.
std::string makeRtspPipeline(const CaptureRequest& request, bool h265, const ElementProbe& exists,
                             DecoderChoice* decoder = nullptr);

// The capture text for attempt 0 or 1 (the second attempt of an RTSP source asks for
// H.265); returns the source's kind.
SourceKind makeCaptureString(const CaptureRequest& request, int attempt, std::string& text,
                             const ElementProbe& exists, DecoderChoice* decoder = nullptr);

// The video codec an RTSP server announces.
enum class RtspCodec { unknown, h264, h265, other };

// A camera's description of its streams, asked for over RTSP before the capture connects: no
// session is set up and no frame is read. The connection stays open while this lives, so a
// server that prepares its stream for a description keeps it prepared for the capture's own
// request (one that took it down as the probe left could answer the capture with an error).
class RtspDescription {
 public:
  // Asks the camera at `address` ("rtsp://[user:password@]host...") and waits at most
  // `timeout` for the codec of its first video stream; `interrupt` (may be null) ends the wait
  // early, the codec then unknown.
  RtspDescription(const std::string& address, std::chrono::milliseconds timeout,
                  CaptureInterrupt* interrupt = nullptr);
  // Lets the connection go; the probe's pipeline is taken down before it is released.
  ~RtspDescription();
  RtspDescription(const RtspDescription&) = delete;
  RtspDescription& operator=(const RtspDescription&) = delete;

  // unknown when the camera could not be reached, refused, announced no video or did not
  // answer in time.
  RtspCodec codec() const { return codec_; }
  // Whether the camera answered within the time-out at all (a description, a refusal, an
  // error); false when it stayed silent.
  bool answered() const { return answered_; }

  // The probe's pipeline and the gate its thread waits at inside the stream selection.
  struct Probe;

 private:
  RtspCodec codec_ = RtspCodec::unknown;
  bool answered_ = false;
  std::unique_ptr<Probe> probe_;
};

// Whether the RTSP pipeline of attempt 0 (H.264) or 1 (H.265) can take a stream of `codec`:
// either can when the codec is unknown. A pipeline that cannot link to the stream only fails to
// start, and the capture library then drops it while the RTSP element still runs its own
// thread, which can abort the program; such an attempt is counted as failed, not opened.
bool rtspAttemptCanTake(int attempt, RtspCodec codec);

// `text` with the password of every "scheme://user:password@" replaced by "***", for logs.
std::string maskCredentials(std::string_view text);

// The camera index of a "webcamera:" text; false when it is not a decimal number.
bool parseCameraIndex(std::string_view text, int& index);

}  // namespace tessaly
