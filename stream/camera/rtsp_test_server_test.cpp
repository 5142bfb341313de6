// The RTSP test server's clip as a camera sends it: every frame with a time of its own, one
// frame apart at the clip's rate (10 frames/s), so that a reader's jitter buffer, decoder and
// sink pace and present the frames as they would a camera's.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "stream/camera/gst_pipeline.h"
#include "stream/camera/testing/rtsp_test_fixture.h"

namespace tessaly {
namespace {

constexpr GstClockTime kFrame = GST_SECOND / 10;  // the bundled clip's rate
// Frames read, more than one loop of the key frame interval.
constexpr int kFrames = 30;
// The clock of RTP video counts 90 kHz ticks: the times come back to within a tick.
constexpr GstClockTime kTick = GST_SECOND / 90000 + 1;

TEST(RtspTestServer, ClipFramesEachCarryTheirOwnTimeAtTheClipsRate) {
  const testing::RtspTestServer server(qoks::testing::scratchDir() / "rtsp", 0,
                                       std::string(TESSALY_SOURCE_DIR) + "/data/clips/clip01.mkv");
  ASSERT_GT(server.port(), 0);
  GstElement* pipeline = nullptr;
  // Over TCP, so that no frame is lost; the jitter buffer gives the RTP times as they are.
  const qoks::Status launched =
      launchPipeline("rtspsrc location=" + server.url("/clip") +
                         " protocols=tcp buffer-mode=none ! rtph264depay ! h264parse ! "
                         "video/x-h264,alignment=au ! appsink name=frames sync=false",
                     &pipeline);
  ASSERT_TRUE(launched.ok()) << launched.toString();
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "frames");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  std::vector<GstClockTime> times;
  for (int i = 0; i < kFrames; ++i) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    if (sample == nullptr) break;
    times.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
  }
  gst_object_unref(sink);
  releasePipeline(pipeline);

  ASSERT_EQ(times.size(), static_cast<size_t>(kFrames));
  for (const GstClockTime time : times) ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(time));
  // In presentation order the frames follow one another one frame apart; the frames read come
  // in decode order, so a frame presented before the first one read, or after the last, may be
  // missing at either end.
  std::sort(times.begin(), times.end());
  int oneFrameApart = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const GstClockTime step = times[i] - times[i - 1];
    EXPECT_GT(step, kFrame / 2) << "frames " << i - 1 << " and " << i << " share a time";
    if (step + kTick >= kFrame && step <= kFrame + kTick) ++oneFrameApart;
  }
  EXPECT_GE(oneFrameApart, kFrames - 5);
}

}  // namespace
}  // namespace tessaly
