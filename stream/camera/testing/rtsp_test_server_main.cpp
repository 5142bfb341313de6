// A local RTSP server for the camera program's tests and benchmarks: 127.0.0.1 only, H.264 on
// "/h264" and H.265 on "/h265", both 320x240 at 10 frames/s from a test pattern; with a clip,
// also the clip's H.264 video on "/clip", looping without end at the clip's frame rate, shared by
// every client (one stream, as many viewers as connect). Each of the clip's frames goes out with
// its own time, as a camera stamps them: its presentation time in the clip, one loop's length
// later on each loop.
//   tessaly_rtsp_server <port, 0 for any free one> [<H.264 Matroska clip>]
// Prints "port <n>" once it listens and serves until it is killed.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/camera/gst_pipeline.h"

namespace {

// The factory of `path` (the mount points hold it).
GstRTSPMediaFactory* mount(GstRTSPMountPoints* mounts, const char* path, const char* launch) {
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch);
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  gst_rtsp_mount_points_add_factory(mounts, path, factory);
  return factory;
}

// The clip's frames in decode order (H.264 access units, byte stream) with their times, read
// once and sent again on every loop. Each frame's decode time is its place in the clip at the
// frame rate; its presentation time is the clip's own, made later by the most any frame of the
// clip is decoded after its presentation time would be (B-frames come before frames they
// follow), so that no frame is presented before it is decoded.
struct Clip {
  GstCaps* caps = nullptr;
  std::vector<GstBuffer*> frames;
  std::vector<GstClockTime> decodeTimes;
  std::vector<GstClockTime> presentationTimes;
  GstClockTime frameDuration = 0;
  GstClockTime loop = 0;  // the clip's length: one loop's shift of every time
};

// The clip's frame duration: from its frame rate, else its first frame's duration, else 10
// frames/s.
GstClockTime frameDurationOf(GstCaps* caps, GstBuffer* first) {
  int num = 0;
  int den = 0;
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  if (gst_structure_get_fraction(structure, "framerate", &num, &den) && num > 0 && den > 0) {
    return gst_util_uint64_scale_int(GST_SECOND, den, num);
  }
  if (GST_BUFFER_DURATION_IS_VALID(first)) return GST_BUFFER_DURATION(first);
  return GST_SECOND / 10;
}

bool readClip(const char* path, Clip& clip) {
  GstElement* pipeline = nullptr;
  const qoks::Status launched = tessaly::launchPipeline(
      "filesrc location=\"" + std::string(path) +
          "\" ! matroskademux ! h264parse ! "
          "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=frames sync=false",
      &pipeline);
  if (!launched.ok()) {
    std::fprintf(stderr, "%s\n", launched.toString().c_str());
    return false;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  tessaly::PipelineEvents events;
  tessaly::watchBus(pipeline, &events);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<GstClockTime> times;
  // Until the clip's end, or its pipeline's error (a file that is no H.264 Matroska clip).
  constexpr GstClockTime kErrorCheck = GST_SECOND / 10;
  for (;;) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kErrorCheck);
    if (sample == nullptr) {
      if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
      qoks::MutexLock lock(events.mutex);
      if (events.error.empty()) continue;
      std::fprintf(stderr, "%s\n", events.error.c_str());
      times.clear();
      break;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (clip.caps == nullptr) clip.caps = gst_caps_ref(gst_sample_get_caps(sample));
    if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
      clip.frames.push_back(gst_buffer_ref(buffer));
      times.push_back(GST_BUFFER_PTS(buffer));
    }
    gst_sample_unref(sample);
  }
  gst_object_unref(sink);
  tessaly::releasePipeline(pipeline);
  if (times.empty() || clip.caps == nullptr) return false;

  clip.frameDuration = frameDurationOf(clip.caps, clip.frames.front());
  const GstClockTime start = *std::min_element(times.begin(), times.end());
  // A frame decoded at its place in the clip must not be presented before: B-frames put later
  // frames first, so every presentation time moves by the most any frame comes early.
  GstClockTime delay = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const GstClockTime decode = i * clip.frameDuration;
    delay = std::max(delay, decode > times[i] - start ? decode - (times[i] - start) : 0);
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    clip.decodeTimes.push_back(i * clip.frameDuration);
    clip.presentationTimes.push_back(times[i] - start + delay);
  }
  clip.loop = times.size() * clip.frameDuration;
  return true;
}

// Where one media's source is in the clip.
struct Feed {
  const Clip* clip;
  std::size_t next = 0;
  GstClockTime shift = 0;  // the loops sent so far
};

// The source asks for more: the next frame, stamped with its times in this loop.
void onNeedData(GstAppSrc* source, guint /*length*/, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  const Clip& clip = *feed->clip;
  GstBuffer* frame = gst_buffer_copy(clip.frames[feed->next]);  // the data is shared
  GST_BUFFER_DTS(frame) = clip.decodeTimes[feed->next] + feed->shift;
  GST_BUFFER_PTS(frame) = clip.presentationTimes[feed->next] + feed->shift;
  GST_BUFFER_DURATION(frame) = clip.frameDuration;
  if (++feed->next == clip.frames.size()) {
    feed->next = 0;
    feed->shift += clip.loop;
  }
  (void)gst_app_src_push_buffer(source, frame);
}

// A new media of "/clip" (one for all its viewers): its source is fed from the clip's start.
void onMediaConfigure(GstRTSPMediaFactory* /*factory*/, GstRTSPMedia* media, gpointer data) {
  const auto* clip = static_cast<const Clip*>(data);
  GstElement* bin = gst_rtsp_media_get_element(media);
  GstElement* source = gst_bin_get_by_name_recurse_up(GST_BIN(bin), "clip");
  gst_app_src_set_caps(GST_APP_SRC(source), clip->caps);
  g_object_set(source, "format", GST_FORMAT_TIME, nullptr);
  auto* feed = new Feed{clip};
  g_object_set_data_full(G_OBJECT(media), "clip-feed", feed,
                         [](gpointer f) { delete static_cast<Feed*>(f); });
  g_signal_connect(source, "need-data", G_CALLBACK(onNeedData), feed);
  gst_object_unref(source);
  gst_object_unref(bin);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 2 && argc != 3) {
    std::fputs("usage: tessaly_rtsp_server <port> [<H.264 Matroska clip>]\n", stderr);
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, argv[1]);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  mount(mounts, "/h264",
        "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
        "x264enc tune=zerolatency key-int-max=10 speed-preset=ultrafast ! rtph264pay name=pay0 "
        "pt=96 )");
  mount(mounts, "/h265",
        "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
        "x265enc tune=zerolatency key-int-max=10 speed-preset=ultrafast ! rtph265pay name=pay0 "
        "pt=96 )");
  Clip clip;  // lives as long as the server
  if (argc == 3) {
    if (!readClip(argv[2], clip)) {
      std::fprintf(stderr, "cannot read the clip %s\n", argv[2]);
      return 1;
    }
    GstRTSPMediaFactory* factory = mount(
        mounts, "/clip", "( appsrc name=clip ! rtph264pay name=pay0 pt=96 config-interval=1 )");
    g_signal_connect(factory, "media-configure", G_CALLBACK(onMediaConfigure), &clip);
  }
  g_object_unref(mounts);
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fputs("cannot listen\n", stderr);
    return 1;
  }
  std::printf("port %d\n", gst_rtsp_server_get_bound_port(server));
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
