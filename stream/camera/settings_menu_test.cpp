// The on-video menu: button rectangles, the states a click and the two keys lead to, and
// the editors it opens and saves.
#include "stream/camera/settings_menu.h"

#include <gtest/gtest.h>

#include "common/config/config_store.h"
#include "common/testing/test_support.h"
#include "common/text.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Gives the flags in button order: settings, zone, size, lines.
std::vector<bool> visibility(const SettingsMenu& menu) {
  std::vector<bool> shown;
  for (const Button& b : menu.buttons()) shown.push_back(b.visible);
  return shown;
}

TEST(SettingsMenu, ButtonRectanglesAndHits) {
  const SettingsMenu menu(true, StreamSettings{});
  const std::vector<Button> buttons = menu.buttons();
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(qoks::cp1251ToUtf8(buttons[0].captions[0]), "Настройки");
  EXPECT_EQ(qoks::cp1251ToUtf8(buttons[1].captions[0]), "Зона");
  EXPECT_EQ(qoks::cp1251ToUtf8(buttons[2].captions[0]), "Площадь");
  EXPECT_EQ(qoks::cp1251ToUtf8(buttons[3].captions[0]), "Линии");
  // At 640 x 360 the width goes 121.6, 121, 120 and the height 25.2, 25, then 24 for the hit
  // rectangle alone; the row is 327.6 cut to 327. The 1000 x 600 cases show the width falling from
  // 190 to 188.
  const struct {
    size_t button;
    cv::Size frame;
    cv::Rect draw, hit;
  } cases[] = {
      {0, {1000, 600}, {800, 546, 188, 42}, {800, 546, 188, 40}},
      {0, {640, 360}, {512, 327, 120, 25}, {512, 327, 120, 24}},
      {1, {1000, 600}, {400, 546, 188, 42}, {400, 546, 188, 40}},
      {2, {1920, 1080}, {1152, 982, 364, 75}, {1152, 982, 364, 72}},
  };
  for (const auto& c : cases) {
    const Button& b = buttons[c.button];
    EXPECT_EQ(buttonDrawRect(b, c.frame.width, c.frame.height), c.draw)
        << c.button << " " << c.frame;
    EXPECT_EQ(buttonHitRect(b, c.frame.width, c.frame.height), c.hit) << c.button << " " << c.frame;
  }
  const cv::Rect hit(800, 546, 188, 40);
  // The point (988, 586) is the far corner, 800 + 188 and 546 + 40, and still counts. Row 587
  // belongs to the 42 drawn rows but lies below the hit rectangle.
  const struct {
    cv::Point at;
    bool inside;
  } hits[] = {{{900, 560}, true}, {{990, 560}, false}, {{800, 546}, true},
              {{988, 586}, true}, {{799, 560}, false}, {{900, 587}, false}};
  for (const auto& h : hits) EXPECT_EQ(hitTest(hit, h.at.x, h.at.y), h.inside) << h.at;
}

// Walks from the initial state through the open menu to each editor and back, by Escape and by
// Enter.
TEST(SettingsMenu, StatesOfClicksAndKeys) {
  SettingsMenu menu(true, StreamSettings{});
  menu.setFrameSize(1000, 600);
  StreamSettings edited;
  // With nothing open, both keys are left for others to handle.
  EXPECT_EQ(menu.onKey(true, "unused", edited), kKeyIgnored);
  EXPECT_EQ(menu.onKey(false, "unused", edited), kKeyIgnored);
  // x = 990 lies just past the button's right border at 988.
  EXPECT_EQ(menu.onClick(990, 560, 1000, 600), -1);
  EXPECT_EQ(menu.onClick(900, 560, 1000, 600), 0);
  EXPECT_EQ(menu.state(), kMenuOpen);
  EXPECT_EQ(visibility(menu), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(menu.onKey(true, "unused", edited), kKeyIgnored) << "Enter in the open menu";
  EXPECT_EQ(menu.onKey(false, "unused", edited), kKeyClosed);
  EXPECT_EQ(menu.state(), kMenuClosed);
  EXPECT_EQ(visibility(menu), (std::vector<bool>{true, false, false, false}));

  // At this width the buttons span 400 to 588, 600 to 788 and 800 to 988, so the three points fall
  // inside the zone, size and lines buttons.
  const struct {
    cv::Point button;
    int32_t state;
    int32_t enter;
  } editors[] = {{{450, 560}, kMenuZoneEditor, kKeyZoneSaved},
                 {{650, 560}, kMenuOtherEditor, kKeyOtherSaved},
                 {{850, 560}, kMenuOtherEditor, kKeyOtherSaved}};
  for (const auto& e : editors) {
    // Each round starts from a closed menu, so the first click must find the settings button again
    // at position 0.
    for (const bool enter : {false, true}) {
      ASSERT_EQ(menu.onClick(900, 560, 1000, 600), 0);
      // The lines button occupies the place where the settings button was just clicked; the hidden
      // one is skipped, so the answer is 3 and not 0.
      EXPECT_GT(menu.onClick(e.button.x, e.button.y, 1000, 600), 0);
      EXPECT_EQ(menu.state(), e.state);
      EXPECT_TRUE(menu.editorOpen());
      EXPECT_EQ(visibility(menu), (std::vector<bool>{false, false, false, false}));
      // No status is requested here, so the round checks the key code and the closing, not the
      // outcome of the write.
      EXPECT_EQ(menu.onKey(enter, "unused", edited), enter ? e.enter : kKeyClosed);
      EXPECT_FALSE(menu.editorOpen());
      EXPECT_EQ(visibility(menu), (std::vector<bool>{true, false, false, false}));
    }
  }

  // A menu made without buttons ignores the same click that opened the other one.
  SettingsMenu none(false, StreamSettings{});
  none.setFrameSize(1000, 600);
  EXPECT_EQ(none.onClick(900, 560, 1000, 600), -1);
  const cv::Mat frame(600, 1000, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat copy = none.draw(frame);
  EXPECT_EQ(cv::norm(copy, frame, cv::NORM_INF), 0.0);
  // Equal pixels at a different address show that the frame was copied.
  EXPECT_NE(copy.data, frame.data);
}

// The settings button covers columns 512 to 631 and rows 327 to 351 here. Pixels are addressed as
// row, then column.
TEST(SettingsMenu, DrawsBlendedPatchesAndHover) {
  SettingsMenu menu(true, StreamSettings{});
  menu.setFrameSize(640, 360);
  const cv::Mat grey(360, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  const cv::Mat shown = menu.draw(grey);
  // A corner of the patch, away from the caption: 0.3 * 128 + 0.7 * (120, 80, 0).
  EXPECT_EQ(shown.at<cv::Vec3b>(328, 513), cv::Vec3b(122, 94, 38));
  // Column 511 is the last one left of the patch and must keep the frame's grey.
  EXPECT_EQ(shown.at<cv::Vec3b>(328, 511), cv::Vec3b(128, 128, 128));
  // Row 352 is the first below the patch, while the next check reads its last row, 351.
  EXPECT_EQ(shown.at<cv::Vec3b>(352, 631), cv::Vec3b(128, 128, 128)) << "drawn 120 wide";
  EXPECT_EQ(shown.at<cv::Vec3b>(351, 630), cv::Vec3b(122, 94, 38));
  // Some caption pixels differ from the plain patch.
  const cv::Mat patch = shown(cv::Rect(512, 327, 120, 25));
  // The comparison yields a mask of three channels and countNonZero takes one, hence the reshape;
  // the count is of channel values, not of pixels.
  EXPECT_GT(cv::countNonZero(cv::Mat(patch != cv::Scalar(122, 94, 38)).reshape(1)), 20);

  EXPECT_EQ(menu.hoverAt(520, 330, 640, 360), kCursorArrow);
  // The hovered fill gives 0.3 * 128 + 0.7 * 180 = 164.4 for blue and 38.4 + 84 = 122.4 for green.
  EXPECT_EQ(menu.draw(grey).at<cv::Vec3b>(328, 513), cv::Vec3b(164, 122, 38));
  (void)menu.hoverAt(10, 10, 640, 360);
  // Moving the cursor away must bring the plain fill back.
  EXPECT_EQ(menu.draw(grey).at<cv::Vec3b>(328, 513), cv::Vec3b(122, 94, 38));
}

// The zone covers x 100 to 600 and y 100 to 300 of the 1000 x 500 frame, so (600, 200) is the
// middle of its right edge. Dragging that edge to 700 makes the width 600 / 1000 = 0.6.
TEST(SettingsMenu, EditorDragsThroughHoverAndSavesOnEnter) {
  const fs::path path = qoks::testing::scratchDir() / "qz_stream0.json";
  testing::writeCameraDocument(path, testing::cameraDocument("video.avi", 1234, 1235));
  StreamSettings start;
  start.x = 0.1f;
  start.y = 0.2f;
  start.width = 0.5f;
  start.height = 0.4f;
  SettingsMenu menu(true, start);
  menu.setFrameSize(1000, 500);
  ASSERT_EQ(menu.onClick(900, 460, 1000, 500), 0);
  ASSERT_EQ(menu.onClick(450, 460, 1000, 500), 1);
  // Press on the right handle, move (the hover drags), release, then Escape: nothing saved.
  EXPECT_EQ(menu.onClick(600, 200, 1000, 500), -1);
  EXPECT_EQ(menu.hoverAt(700, 200, 1000, 500), kHandleRight);
  menu.onRelease();
  // The point (650, 150) is beyond the old right edge but inside the widened zone, so the move
  // cursor shows that the drag took effect.
  EXPECT_EQ(menu.hoverAt(650, 150, 1000, 500), kCursorMove);
  const std::string before = qoks::testing::readFileBytes(path);
  StreamSettings edited = start;
  EXPECT_EQ(menu.onKey(false, path.string(), edited), kKeyClosed);
  // Escape must leave the document unchanged byte for byte, and the width at its starting 0.5.
  EXPECT_EQ(qoks::testing::readFileBytes(path), before);
  EXPECT_FLOAT_EQ(edited.width, 0.5f);

  // The same drag again, this time ended with Enter. The press is at 600 once more because the
  // cancelled width was dropped.
  ASSERT_EQ(menu.onClick(900, 460, 1000, 500), 0);
  ASSERT_EQ(menu.onClick(450, 460, 1000, 500), 1);
  EXPECT_EQ(menu.onClick(600, 200, 1000, 500), -1);
  (void)menu.hoverAt(700, 200, 1000, 500);
  menu.onRelease();
  qoks::Status saved;
  EXPECT_EQ(menu.onKey(true, path.string(), edited, &saved), kKeyZoneSaved);
  EXPECT_TRUE(saved.ok()) << saved.toString();
  EXPECT_FLOAT_EQ(edited.width, 0.6f);
  EXPECT_TRUE(edited.useZone);
  qoks::ConfigStore store;
  // Reads the file back through a fresh store, so the check does not rest on the values held in
  // memory.
  ASSERT_TRUE(store.loadCamera(path.string()));
  EXPECT_FLOAT_EQ(store.cameraRecognition.width, 0.6f);
  // The next editor starts from the saved values.
  ASSERT_EQ(menu.onClick(900, 460, 1000, 500), 0);
  ASSERT_EQ(menu.onClick(450, 460, 1000, 500), 1);
  // No button is pressed here: the right handle is found at 700 because the reopened editor starts
  // from the width 0.6.
  EXPECT_EQ(menu.hoverAt(700, 200, 1000, 500), kHandleRight);
}

}  // namespace
}  // namespace tessaly
