// A local RTSP server for the camera program's tests and benchmarks: 127.0.0.1 only, H.264 on
// "/h264" and H.265 on "/h265", both 320x240 at 10 frames/s from a test pattern; with a clip,
// also the clip's H.264 video on "/clip", looping without end at 10 frames/s, shared by every
// client (one stream, as many viewers as connect).
//   tessaly_rtsp_server <port, 0 for any free one> [<H.264 Matroska clip> <scratch folder>]
// Prints "port <n>" once it listens and serves until it is killed.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream/camera/gst_pipeline.h"

namespace {

void mount(GstRTSPMountPoints* mounts, const char* path, const char* launch) {
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch);
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  gst_rtsp_mount_points_add_factory(mounts, path, factory);
}

// The clip's video as an H.264 byte stream: byte streams can be read again from the start
// without a demuxer seeing a second file header, which is what looping needs.
bool extractByteStream(const char* clip, const std::string& target) {
  const std::string launch = "filesrc location=\"" + std::string(clip) +
                             "\" ! matroskademux ! h264parse ! "
                             "video/x-h264,stream-format=byte-stream,alignment=au ! filesink "
                             "location=\"" +
                             target + "\"";
  const qoks::Status extracted = tessaly::runPipelineToEnd(launch);
  if (!extracted.ok()) std::fprintf(stderr, "%s\n", extracted.toString().c_str());
  return extracted.ok();
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 2 && argc != 4) {
    std::fputs("usage: tessaly_rtsp_server <port> [<H.264 Matroska clip> <scratch folder>]\n",
               stderr);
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
  if (argc == 4) {
    const std::string stream = std::string(argv[3]) + "/clip.h264";
    if (!extractByteStream(argv[2], stream)) {
      std::fprintf(stderr, "cannot read the clip %s\n", argv[2]);
      return 1;
    }
    mount(mounts, "/clip",
          ("( multifilesrc location=\"" + stream +
           "\" loop=true caps=\"video/x-h264,stream-format=byte-stream,alignment=au,"
           "framerate=10/1\" ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 )")
              .c_str());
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
