/*
 * Checks the grid arithmetic, bookkeeping, hit tests and drawing of the camera table. The free
 * functions are tested first against plain lists of inputs and expected results; the later tests
 * share a fixture that gives each test a fresh table, filled through `add`. The view tests depend
 * on order: a draw with a real size sets the layout, which the hit tests, the hover state and the
 * drawing of a single tile then read. Colours are read back from the drawn pixels, in blue, green,
 * red order.
 */
#include "manager/camera_table.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "common/platform/message_endpoint.h"
#include "common/text.h"

namespace qoks::manager {
namespace {

// One panel size with its expected grid. `cameras` leaves out the add tile, which the test adds
// itself.
struct LayoutCase {
  int width, height, cameras;
  int gap, tile, cols, rows, colGap, rowGap;
  std::vector<std::pair<int, cv::Point>> places;  // tile number -> top-left
};

// The gaps are what the tiles leave over, shared out and rounded down: 1280 - 3 x 332 = 284 over
// four column gaps gives 71, and 720 - 2 x 332 = 56 over three row gaps gives 18. Tiles fill row
// by row, so with three columns tile 3 starts the second row at y = 18 + 332 + 18 = 368.
TEST(TileLayout, GridExamples) {
  const LayoutCase cases[] = {
      {1280,
       720,
       4,
       18,
       332,
       3,
       2,
       71,
       18,
       {{0, {71, 18}}, {1, {474, 18}}, {2, {877, 18}}, {3, {71, 368}}, {4, {474, 368}}}},
      {640, 480, 0, 12, 220, 2, 2, 66, 13, {{0, {66, 13}}}},
      {640, 480, 10, 8, 148, 4, 3, 9, 9, {{9, {166, 323}}, {10, {323, 323}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " with " +
                 std::to_string(c.cameras));
    const TileLayout layout = computeTileLayout(c.width, c.height, c.cameras + 1);
    EXPECT_EQ(layout.gap, c.gap);
    EXPECT_EQ(layout.tile, c.tile);
    EXPECT_EQ(layout.cols, c.cols);
    EXPECT_EQ(layout.rows, c.rows);
    EXPECT_EQ(layout.colGap, c.colGap);
    EXPECT_EQ(layout.rowGap, c.rowGap);
    for (const auto& [number, at] : c.places) {
      EXPECT_EQ(layout.place(number), cv::Rect(at.x, at.y, c.tile, c.tile)) << number;
    }
  }
}

TEST(TileLayout, IconSizes) {
  // The division drops the remainder, so the size moves in steps of 4: 63 still gives 4, and 332
  // gives 10 x 4 = 40.
  const std::pair<int, int> cases[] = {{0, 0}, {31, 0}, {32, 4}, {63, 4}, {64, 8}, {332, 40}};
  for (const auto& [tile, icon] : cases) EXPECT_EQ(tileIconSize(tile), icon) << tile;
}

// With icons of 8, slot 0 covers x 100 to 108 and y 256 to 264, and only points strictly between
// those edges hit it. Neighbouring icons share an edge, so x = 156 belongs to neither slot 1 nor
// slot 2.
TEST(TileLayout, IconHitTestIsStrict) {
  const cv::Rect tile(100, 200, 64, 64);  // icons of 8 pixels
  struct Case {
    int x, y, slot;
  };
  const Case cases[] = {
      {101, 257, kSlotStartStop}, {107, 263, kSlotStartStop},   {100, 257, kNoIcon},  // left edge
      {101, 256, kNoIcon},                                                            // top edge
      {108, 257, kNoIcon},  // right edge of slot 0
      {157, 257, kSlotSettings},  {149, 257, kSlotRecognition}, {141, 257, kSlotSignals},
      {133, 257, kSlotDelete},    {156, 257, kNoIcon},  // between slots 1 and 2
      {125, 257, kNoIcon},                              // left of slot 4
      {157, 201, kSlotRunStatus}, {157, 200, kNoIcon},          {157, 249, kSlotVideoWindow},
      {157, 248, kNoIcon},        {130, 230, kNoIcon},  // the picture
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hitTestIcon(tile, c.x, c.y), c.slot) << c.x << "," << c.y;
  }
  // A tile below 32 pixels has no icons.
  EXPECT_EQ(hitTestIcon(cv::Rect(0, 0, 28, 28), 1, 27), kNoIcon);
}

TEST(CameraIds, SmallestUnusedId) {
  const std::pair<std::vector<int32_t>, int32_t> cases[] = {
      {{0, 1, 3}, 2}, {{1, 2}, 0}, {{}, 0}, {{2, 0, 1}, 3}, {{0, 0, 1}, 1}};
  for (const auto& [ids, next] : cases) EXPECT_EQ(computeNextCameraId(ids), next);
}

// A table over a context without log or documents.
class Table : public ::testing::Test {
 protected:
  // A negative `id` lets the table choose one. `given` carries the id both ways, so the return
  // value is the id the camera really got.
  int add(const std::string& name, int32_t id = -1) {
    CameraCommon common;
    common.videoName = name;
    int32_t given = id;
    EXPECT_EQ(table_.addCamera(common, {}, {}, given, id >= 0), 0);
    return given;
  }

  // Must stay declared before `table_`: the table keeps a reference to it, and members are
  // destroyed in reverse order, so the context outlives the table.
  ManagerContext context_{"/nonexistent", "/nonexistent/configs"};
  CameraTable table_{context_};
};

TEST_F(Table, AddDeleteAndNextId) {
  EXPECT_EQ(add("a", 0), 0);
  EXPECT_EQ(add("b", 1), 1);
  EXPECT_EQ(add("c", 3), 3);
  EXPECT_EQ(table_.nextId(), 2);
  EXPECT_EQ(add("d"), 2);  // takes the free id
  // Index and id differ here: the new camera is appended at index 3 although its id is 2.
  EXPECT_EQ(table_.getCameraCommon(3).ID, 2u);
  std::string name;
  // Four cameras make 3 the last valid index, so 4 is the first one past the end.
  EXPECT_FALSE(table_.deleteCamera(4, name));
  EXPECT_FALSE(table_.deleteCamera(-1, name));
  ASSERT_TRUE(table_.deleteCamera(0, name));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(table_.nextId(), 0);
  while (table_.cameraCount() > 0) ASSERT_TRUE(table_.deleteCamera(0, name));
  EXPECT_EQ(table_.nextId(), 0);
}

TEST_F(Table, FullTableAndInvalidIndexes) {
  for (int i = 0; i < kMaxCameras; ++i) add("c" + std::to_string(i));
  CameraCommon common;
  int32_t id = 0;
  // A full table refuses the camera with 1, and the count below shows that nothing was added.
  EXPECT_EQ(table_.addCamera(common, {}, {}, id, false), 1);
  EXPECT_EQ(table_.cameraCount(), kMaxCameras);
  EXPECT_EQ(table_.setCameraCommon(kMaxCameras, common), 1);
  EXPECT_EQ(table_.getStreamWindowFlag(-1), -1);
  bool value = false;
  EXPECT_FALSE(table_.toggleCameraRunStatus(kMaxCameras, value));
  EXPECT_FALSE(table_.saveCameraAt(kMaxCameras));
  // An invalid index yields a default record, not an error, so callers can't tell it from a real
  // camera by the call alone.
  const CameraCommon fallback = table_.getCameraCommon(-1);
  EXPECT_EQ(fallback.widthWindow, 800u);
  EXPECT_EQ(fallback.secondsToReconnect, 1u);
  EXPECT_TRUE(fallback.videoName.empty());
  EXPECT_EQ(table_.getCameraRecognition(-1), initCameraRecognition());
}

TEST_F(Table, PanelTilesAndHitTests) {
  for (int i = 0; i < 4; ++i) add("cam" + std::to_string(i));
  // -1 means "the last size", and none has been set yet.
  EXPECT_TRUE(table_.drawCameras(-1, -1).empty());  // no layout yet
  EXPECT_EQ(table_.hitTestTiles(100, 100), kNoTile);
  const cv::Mat panel = table_.drawCameras(1280, 720);
  ASSERT_EQ(panel.size(), cv::Size(1280, 720));
  EXPECT_EQ(panel.at<cv::Vec3b>(5, 5), cv::Vec3b(128, 128, 128));
  EXPECT_EQ(table_.tileSize(), 332);
  EXPECT_EQ(table_.hitTestTiles(71, 18), 0);
  // Tiles include their left and top edges but not the right and bottom ones: 71 hits and 70
  // misses, 877 + 331 hits and 877 + 332 misses. Icons differ, as they exclude all four edges.
  EXPECT_EQ(table_.hitTestTiles(70, 18), kNoTile);
  EXPECT_EQ(table_.hitTestTiles(877 + 331, 18 + 331), 2);
  EXPECT_EQ(table_.hitTestTiles(877 + 332, 18), kNoTile);
  EXPECT_EQ(table_.hitTestTiles(474 + 10, 368 + 10), kAddTile);
  // The add tile: its colour and its frame.
  EXPECT_EQ(panel.at<cv::Vec3b>(368 + 100, 474 + 100), cv::Vec3b(60, 40, 0));
  EXPECT_EQ(panel.at<cv::Vec3b>(368 + 100, 474), cv::Vec3b(253, 180, 0));
  // A camera tile without picture is black under its texts; icons sit at its lower left.
  const int l = tileIconSize(332);
  EXPECT_EQ(table_.hitTestTileIcon(1, 474 + 1, 18 + 332 - 1), kSlotStartStop);
  EXPECT_EQ(table_.hitTestTileIcon(1, 474 + l / 2, 18 + 332 - l / 2), kSlotStartStop);
  // There is no camera at index 7, so the point hits nothing even though it lies on an icon of
  // tile 1.
  EXPECT_EQ(table_.hitTestTileIcon(7, 474 + 1, 18 + 332 - 1), kNoIcon);
  // Redrawing with the last size keeps the layout.
  EXPECT_EQ(table_.drawCameras(-1, -1).size(), cv::Size(1280, 720));
}

TEST_F(Table, EveryDrawnTileFitsTheCanvas) {
  for (int i = 0; i < kMaxCameras; ++i) add("c" + std::to_string(i));
  const cv::Mat panel = table_.drawCameras(640, 600);
  ASSERT_FALSE(panel.empty());
  const int t = table_.tileSize();
  // The add tile is counted: it lies inside the canvas even with a full table.
  const TileLayout layout = computeTileLayout(640, 600, kMaxCameras + 1);
  // Tile numbers count from 0, so number 100 is the add tile, right after camera 99.
  const cv::Rect add = layout.place(kMaxCameras);
  ASSERT_LE(add.y + add.height, 600);
  EXPECT_EQ(table_.hitTestTiles(add.x + t / 2, add.y + t / 2), kAddTile);
  EXPECT_EQ(table_.hitTestTiles(layout.place(99).x + 1, layout.place(99).y + 1), 99);
}

TEST_F(Table, HoverRedrawsOnlyOnChange) {
  add("one");
  int drawn = 0;
  // The sink counts the redraws caused by mouse moves. The direct `drawCameras` call below returns
  // its picture without reaching the sink, which is why the count is 1 after the first move.
  table_.setPanelSink([&drawn](const cv::Mat&) { ++drawn; });
  (void)table_.drawCameras(640, 480);
  const cv::Rect tile = computeTileLayout(640, 480, 2).place(0);
  table_.mouseMove(tile.x + 5, tile.y + 5);
  EXPECT_EQ(table_.hoverTile(), 0);
  EXPECT_EQ(table_.hoverIcon(), kNoIcon);
  EXPECT_EQ(drawn, 1);
  table_.mouseMove(tile.x + 6, tile.y + 6);  // same tile, same icon
  EXPECT_EQ(drawn, 1);
  // Still the same tile, but now inside the start/stop icon at its lower left, so the change of
  // icon alone causes a redraw.
  table_.mouseMove(tile.x + 1, tile.y + tile.height - 1);
  EXPECT_EQ(table_.hoverIcon(), kSlotStartStop);
  EXPECT_EQ(drawn, 2);
  // A point in the outer gap: leaving the tile also counts as a change.
  table_.mouseMove(2, 2);
  EXPECT_EQ(table_.hoverTile(), kNoTile);
  EXPECT_EQ(drawn, 3);
  // The hovered tile carries a yellow frame.
  table_.mouseMove(tile.x + 5, tile.y + 5);
  const cv::Mat panel = table_.drawCameras(-1, -1);
  EXPECT_EQ(panel.at<cv::Vec3b>(tile.y, tile.x + 100), cv::Vec3b(0, 255, 255));
}

TEST_F(Table, IconsFollowTheCameraState) {
  add("one");
  std::vector<cv::Mat> icons(kIconCount);
  // Each icon a solid colour of its own (BGRA).
  for (int i = 0; i < kIconCount; ++i) {
    // Blue is 10 x i + 5, so each icon can be told apart by one channel, and the largest value,
    // 115, can still be doubled without passing 255.
    icons[i] = cv::Mat(16, 16, CV_8UC4, cv::Scalar(10 * i + 5, 0, 0, 255));
  }
  table_.setIcons(icons);
  (void)table_.drawCameras(640, 480);
  const int t = table_.tileSize();
  const int l = tileIconSize(t);
  // `corner` is relative to the tile, since a single tile is drawn on its own canvas. Each call
  // draws anew and so sees the latest state; the sample is taken at the icon's centre.
  auto slotColour = [&](cv::Point corner) {
    const cv::Mat tile = table_.drawCameraTile(0);
    return tile.at<cv::Vec3b>(corner.y + l / 2, corner.x + l / 2)[0];
  };
  EXPECT_EQ(slotColour({0, t - l}), 10 * kIconRun + 5);  // not running: start icon
  EXPECT_EQ(slotColour({t - l, 0}), 10 * kIconRunStatus + 5);
  EXPECT_EQ(slotColour({t - 4 * l, t - l}), 10 * kIconDelete + 5);
  bool planned = true;
  // A camera starts with its planned-run flag set, so the first toggle reports false.
  ASSERT_TRUE(table_.toggleCameraRunStatus(0, planned));
  EXPECT_FALSE(planned);
  EXPECT_EQ(slotColour({t - l, 0}), 10 * kIconRunStatusOff + 5);
  CameraCommon common = table_.getCameraCommon(0);
  common.unShowVideo = true;
  ASSERT_EQ(table_.setCameraCommon(0, common), 0);
  EXPECT_EQ(slotColour({t - l, t - 2 * l}), 10 * kIconShowWindowOff + 5);
  // The hovered icon is twice as bright.
  table_.setHover(0, kSlotDelete);
  // The delete icon's blue of 75 becomes 150.
  EXPECT_EQ(slotColour({t - 4 * l, t - l}), 2 * (10 * kIconDelete + 5));
}

}  // namespace
}  // namespace qoks::manager
