// A local RTSP server for the camera program's tests: 127.0.0.1 only, H.264 on "/h264" and
// H.265 on "/h265", both 320x240 at 10 frames/s from a test pattern.
//   tessaly_rtsp_server <port, 0 for any free one>
// Prints "port <n>" once it listens and serves until it is killed.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>

namespace {

void mount(GstRTSPMountPoints* mounts, const char* path, const char* launch) {
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch);
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  gst_rtsp_mount_points_add_factory(mounts, path, factory);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 2) {
    std::fputs("usage: tessaly_rtsp_server <port>\n", stderr);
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
