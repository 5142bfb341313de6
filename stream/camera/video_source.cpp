/*
 * Turns a source address into the text a capture is opened with, and asks GStreamer or the camera
 * for the facts that text depends on. makeCaptureString sorts the address by prefix and passes
 * files, RTSP and HTTP to a pipeline builder; the RTSP builder gets its decoder from
 * selectDecoder. RtspDescription runs a small pipeline of its own: the stream callback posts the
 * codec on the bus from GStreamer's thread and then blocks, the constructor reads the bus, and the
 * destructor must free the callback before it stops the pipeline.
 */
#include "stream/camera/video_source.h"

#include <gst/gst.h>

#include <charconv>

#include "common/platform/mutex.h"
#include "common/platform/thread_annotations.h"
#include "stream/camera/pipeline_capture.h"

namespace tessaly {

namespace {

// Every kind but the empty one and files, by prefix, in the order they are tested.
struct Prefix {
  std::string_view text;
  SourceKind kind;
};
constexpr Prefix kPrefixes[] = {
    {"rtsp://", kSourceRtsp},     {"http://", kSourceHttp},
    {"https://", kSourceHttp},    {"GSTREAMER://", kSourceGstreamer},
    {"FFMPEG://", kSourceFfmpeg}, {"webcamera:", kSourceWebCamera},
};

// The appsink of live network sources: always the newest frame, never a backlog.
constexpr std::string_view kLatestOnly = " max-buffers=1 drop=1";

std::string afterFirst(const std::string& text, std::string_view separator) {
  const size_t at = text.find(separator);
  return at == std::string::npos ? std::string() : text.substr(at + separator.size());
}

}  // namespace

SourceKind getSourceKind(std::string_view address) {
  if (address.empty()) return kSourceEmpty;
  for (const Prefix& prefix : kPrefixes) {
    if (address.starts_with(prefix.text)) return prefix.kind;
  }
  return kSourceFile;
}

bool gstreamerElementExists(std::string_view element) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GstElementFactory* factory = gst_element_factory_find(std::string(element).c_str());
  if (factory == nullptr) return false;
  // The find call returned a reference of our own, which must be given back.
  gst_object_unref(factory);
  return true;
}

// Asks `exists` about one element at most. The branches exclude each other, so a missing NVIDIA
// decoder leads straight to the software one, even with decodeDirectX set as well.
DecoderChoice selectDecoder(bool h265, bool decodeNvidia, bool decodeDirectX,
                            const ElementProbe& exists) {
  DecoderChoice choice;
  if (decodeNvidia) {
    const char* element = h265 ? "nvh265dec" : "nvh264dec";
    if (exists(element)) return {std::string(" ") + element + " ", false};
    choice.fellBack = true;
  } else if (decodeDirectX) {
    // The Direct3D decoders of other platforms are the VA-API decoders here.
    const char* element = h265 ? "vah265dec" : "vah264dec";
    if (exists(element)) return {std::string(" ") + element + " ", false};
    choice.fellBack = true;
  }
  // The software decoder is not probed, so its absence shows only when the pipeline is opened.
  choice.text = h265 ? " avdec_h265 " : " avdec_h264 ";
  return choice;
}

// One character of kSyntax is enough to quote the whole value: a "b".mp4 becomes "a \"b\".mp4". An
// empty value comes back empty, without quotes.
std::string pipelineValue(std::string_view value) {
  constexpr std::string_view kSyntax = " \t\r\n!\"'\\()";
  if (value.find_first_of(kSyntax) == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string makeFilePipeline(std::string_view path, int32_t width) {
  const std::string location = pipelineValue(path);
  if (width <= 0) {
    return "filesrc location=" + location +
           " ! decodebin ! videoconvert ! video/x-raw,pixel-aspect-ratio=1/1 ! appsink";
  }
  // Only the width is fixed; with square pixels demanded, videoscale picks the height that keeps
  // the picture's shape, so 1920x1080 at width 640 becomes 640x360. kLatestOnly is not added for
  // files, whose frames must not be dropped.
  return "filesrc location=" + location +
         " ! decodebin ! videoconvert ! videoscale ! video/x-raw,width=" + std::to_string(width) +
         ",pixel-aspect-ratio=1/1 ! appsink";
}

std::string makeHttpPipeline(std::string_view address, int32_t width) {
  // A camera's MJPEG stream arrives as multipart/x-mixed-replace: the demuxer splits it into
  // the JPEG pictures that the parser and decoder take.
  const std::string head = "souphttpsrc location=" + pipelineValue(address) +
                           " ! multipartdemux ! image/jpeg ! jpegparse ! jpegdec ! videoconvert ! ";
  std::string text;
  if (width < 1) {
    text = head + "appsink";
  } else {
    text = head + "videoscale ! video/x-raw,width=" + std::to_string(width) +
           ",pixel-aspect-ratio=1/1 ! appsink";
  }
  // Both branches end in "appsink", so the appended words become properties of that element; the
  // blank that kLatestOnly starts with keeps them apart.
  return text + std::string(kLatestOnly);
}

std::string makeRtspPipeline(const CaptureRequest& request, bool h265, const ElementProbe& exists,
                             DecoderChoice* decoder) {
  const std::string transport = request.tcp ? "protocols=tcp " : "";
  const std::string depay = h265 ? " rtph265depay ! h265parse " : " rtph264depay ! h264parse ";
  const DecoderChoice choice =
      selectDecoder(h265, request.decodeNvidia, request.decodeDirectX, exists);
  if (decoder != nullptr) *decoder = choice;
  // The parts bring their own blanks, so they join as "! queue ! rtph264depay ! h264parse !
  // avdec_h264 ! videoconvert". The request's width is not used here.
  return "rtspsrc location=" + pipelineValue(request.captureSource) + " latency=100 " + transport +
         "! queue !" + depay + "!" + choice.text +
         "! videoconvert ! videoscale ! video/x-raw,pixel-aspect-ratio=1/1 ! appsink" +
         std::string(kLatestOnly);
}

// Sets `text` for each kind. Only RTSP looks at `attempt` and fills `decoder`; for other kinds
// both attempts give the same text and `decoder` is left as it was.
SourceKind makeCaptureString(const CaptureRequest& request, int attempt, std::string& text,
                             const ElementProbe& exists, DecoderChoice* decoder) {
  const SourceKind kind = getSourceKind(request.captureSource);
  switch (kind) {
    case kSourceFile:
      text = makeFilePipeline(request.captureSource, request.width);
      break;
    case kSourceRtsp:
      text = makeRtspPipeline(request, attempt == 1, exists, decoder);
      break;
    case kSourceHttp:
      text = makeHttpPipeline(request.captureSource, request.width);
      break;
    case kSourceFfmpeg:
    case kSourceGstreamer:
      text = afterFirst(request.captureSource, "//");
      break;
    case kSourceWebCamera:
      // "webcamera:0" leaves "0", the form parseCameraIndex reads.
      text = afterFirst(request.captureSource, ":");
      break;
    case kSourceEmpty:
      text.clear();
      break;
  }
  return kind;
}

std::string maskCredentials(std::string_view text) {
  std::string out(text);
  size_t from = 0;
  for (;;) {
    const size_t scheme = out.find("://", from);
    if (scheme == std::string::npos) return out;
    const size_t start = scheme + 3;
    const size_t end = out.find_first_of("/ \t\"?#", start);
    const size_t authorityEnd = end == std::string::npos ? out.size() : end;
    const size_t at = out.rfind('@', authorityEnd);
    // The backward search can run past `start` into earlier text; an '@' found there belongs to
    // something else.
    if (at != std::string::npos && at >= start && at < authorityEnd) {
      const size_t colon = out.find(':', start);
      // In "user@host:554" the colon comes after the '@' and starts a port; without this test the
      // length below would wrap around.
      if (colon != std::string::npos && colon < at) {
        out.replace(colon + 1, at - colon - 1, "***");
      }
    }
    // Continues just behind this "://", so the loop advances and later addresses in the text are
    // masked too. The replacement lies at or after `start`, which therefore stays valid.
    from = start;
  }
}

struct RtspDescription::Probe {
  // Stays null when the elements could not be made; the destructor then has nothing to stop.
  GstElement* pipeline = nullptr;
  qoks::Mutex mutex;
  qoks::CondVar released{&mutex};
  bool letGo QOKS_GUARDED_BY(mutex) = false;
};

namespace {

// What the probe's stream selection posts on its bus: the encoding of the first video stream.
constexpr char kCodecMessage[] = "qoks-rtsp-codec";

// Called by the RTSP element, on its own thread, for every stream the camera describes,
// before any is set up. The first video stream's encoding is posted; the thread then waits
// here, the connection open, until the description is let go. No stream is selected.
gboolean selectNoStream(GstElement* source, guint /*number*/, GstCaps* caps, gpointer data) {
  auto* probe = static_cast<RtspDescription::Probe*>(data);
  const GstStructure* stream = caps != nullptr ? gst_caps_get_structure(caps, 0) : nullptr;
  const char* media = stream != nullptr ? gst_structure_get_string(stream, "media") : nullptr;
  // Other media, such as audio, are declined at once without blocking, so the element can go on to
  // the next stream.
  if (media == nullptr || std::string_view(media) != "video") return FALSE;
  const char* encoding = gst_structure_get_string(stream, "encoding-name");
  // The message takes over `body`, and posting takes over the message, so neither is freed here. A
  // missing encoding name is sent as an empty string, which codecOfEncoding maps to `other`.
  GstStructure* body = gst_structure_new(kCodecMessage, "encoding", G_TYPE_STRING,
                                         encoding != nullptr ? encoding : "", nullptr);
  (void)gst_element_post_message(source, gst_message_new_application(GST_OBJECT(source), body));
  // Blocks only after the post, or the constructor would wait for an answer held back here. If
  // letGo is already set, the loop is skipped.
  qoks::MutexLock lock(probe->mutex);
  while (!probe->letGo) probe->released.wait();
  return FALSE;
}

RtspCodec codecOfEncoding(std::string_view encoding) {
  if (encoding == "H264") return RtspCodec::h264;
  if (encoding == "H265") return RtspCodec::h265;
  return RtspCodec::other;
}

}  // namespace

RtspDescription::RtspDescription(const std::string& address, std::chrono::milliseconds timeout,
                                 CaptureInterrupt* interrupt)
    : probe_(std::make_unique<Probe>()) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("rtspsrc", nullptr);
  if (pipeline == nullptr || source == nullptr) {
    // Neither element is in a bin yet, so each is released separately.
    if (source != nullptr) gst_object_unref(source);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return;
  }
  // Stored before the later early return, so the destructor also takes down a pipeline that failed
  // to start.
  probe_->pipeline = pipeline;
  g_object_set(source, "location", address.c_str(), nullptr);
  g_signal_connect(source, "select-stream", G_CALLBACK(selectNoStream), probe_.get());
  // The bin takes ownership of the source; from here on releasing the pipeline releases both.
  gst_bin_add(GST_BIN(pipeline), source);
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return;
  // The first message is the answer: the codec, or an error (no answer, refusal, no video).
  // An interrupt posts a message of its own, which ends the wait with the codec unknown.
  GstBus* bus = gst_element_get_bus(pipeline);
  {
    // The lambda uses `bus`, so the inner block ends this object before the bus reference is
    // dropped.
    const CaptureInterrupt::Waiting waiting(interrupt, [bus] {
      (void)gst_bus_post(bus, gst_message_new_application(
                                  nullptr, gst_structure_new_empty("qoks-rtsp-interrupted")));
    });
    // GstClockTime counts nanoseconds: 5 s is passed as 5000000000. Messages of other types are
    // discarded while waiting, and a time-out returns null, leaving the codec unknown.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(std::chrono::nanoseconds(timeout).count()),
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
    if (message != nullptr) {
      answered_ = true;
      const GstStructure* body = gst_message_get_structure(message);
      // The interrupt's message is an application message too; only the name tells it from the
      // codec.
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_APPLICATION && body != nullptr &&
          gst_structure_has_name(body, kCodecMessage)) {
        const char* encoding = gst_structure_get_string(body, "encoding");
        // `encoding` points into the message, so it is converted before the message is released.
        codec_ = codecOfEncoding(encoding != nullptr ? encoding : "");
      }
      gst_message_unref(message);
    }
  }
  gst_object_unref(bus);
}

RtspDescription::~RtspDescription() {
  {
    // The gate must open before the state change below, which waits for the element's thread: one
    // still blocked in selectNoStream would never finish. The lock is released first so that
    // thread can wake. probe_ itself is destroyed after this body, when the callback can no longer
    // run.
    qoks::MutexLock lock(probe_->mutex);
    probe_->letGo = true;
    probe_->released.signalAll();
  }
  GstElement* pipeline = probe_->pipeline;
  if (pipeline == nullptr) return;
  // Down to NULL before the last reference goes: the element's own thread is stopped and
  // joined here, not left running while the element is finalised.
  (void)gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// The attempt numbers must match makeCaptureString, where attempt 1 builds the H.265 pipeline. For
// `other` both attempts are refused.
bool rtspAttemptCanTake(int attempt, RtspCodec codec) {
  switch (codec) {
    case RtspCodec::unknown:
      return true;
    case RtspCodec::h264:
      return attempt == 0;
    case RtspCodec::h265:
      return attempt == 1;
    case RtspCodec::other:
      return false;
  }
  return true;
}

bool parseCameraIndex(std::string_view text, int& index) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, index);
  // The whole text must be consumed: "1a" stops at 'a' and fails, though `index` is already 1, so
  // use it only on true. Blanks or a '+' in front fail, a '-' is accepted, and a number too large
  // for int fails.
  return error == std::errc() && ptr == end;
}

}  // namespace tessaly
