// The on-video option editors: handle radius, the limits of every drag, and what Enter writes.
#include "stream/camera/option_editors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/config/config_store.h"
#include "common/testing/test_support.h"
#include "common/text.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

const cv::Scalar kColor(80, 120, 0, 0);
const cv::Scalar kSecond(0, 80, 120, 0);

// Presses at `from`, drags to every point of `path` and releases.
void drag(COptionsView& view, cv::Point from, std::initializer_list<cv::Point> path) {
  // A failed ASSERT leaves only this helper, not the calling test, whose later expectations still
  // run against the undragged editor. A handle within reach of `from` wins over the shape, so a
  // whole-shape drag has to start away from the handles.
  ASSERT_TRUE(view.press(from.x, from.y)) << from;
  for (const cv::Point& p : path) (void)view.trackMouse(p.x, p.y);
  view.release();
}

// Gives the handle's position at this moment. Handles move with their shape, so callers look them
// up again after a drag instead of keeping the point. An unknown code records a failure and yields
// (0, 0), and the test goes on.
cv::Point handle(const COptionsView& view, int32_t code) {
  for (const CPointInterface& p : view.points()) {
    if (p.code == code) return {p.x, p.y};
  }
  ADD_FAILURE() << "no handle " << code;
  return {};
}

// The 1234 is read back as portServer by the save test, to show that a rewrite keeps values the
// editor does not own.
fs::path document(const std::string& name) {
  const fs::path path = qoks::testing::scratchDir() / name;
  testing::writeCameraDocument(path, testing::cameraDocument("video.avi", 1234, 1235));
  return path;
}

// Loads through a fresh store, so the values come from the file on disk and not from anything an
// earlier save left in memory.
qoks::CameraRecognition readRecognition(const fs::path& path) {
  qoks::ConfigStore store;
  EXPECT_TRUE(store.loadCamera(path.string()));
  return store.cameraRecognition;
}

TEST(OptionEditors, PointRadiusAndHint) {
  const struct {
    // The formula truncates after adding 0.5: 360 rows give 3.4992 + 0.5 = 3.9992 and so 3, while
    // 10 rows give 0.597 and so 0.
    int32_t w, h, radius;
  } cases[] = {{1920, 1080, 10}, {1280, 720, 7}, {640, 360, 3}, {100, 100, 1}, {20, 10, 0}};
  for (const auto& c : cases) EXPECT_EQ(pointRadiusFor(c.w, c.h), c.radius) << c.w << "x" << c.h;
  EXPECT_EQ(qoks::cp1251ToUtf8(kEditorHint), "Enter - для сохранения ESC - отмена изменений");
}

TEST(OptionEditors, ZoneHandlesStayInsideTheFrame) {
  COpionsViewAreaRecog zone({0.1f, 0.2f, 0.5f, 0.4f}, 1000, 500, kColor);
  // Fractions times frame size: x 0.1 * 1000, y 0.2 * 500, width 0.5 * 1000, height 0.4 * 500. The
  // right handle then sits at x = 100 + 500, y = 100 + 200 / 2.
  EXPECT_EQ(zone.rect(), cv::Rect(100, 100, 500, 200));
  EXPECT_EQ(handle(zone, kHandleRight), cv::Point(600, 200));
  EXPECT_EQ(handle(zone, kHandleBottomLeft), cv::Point(100, 300));
  EXPECT_EQ(zone.trackMouse(600, 200), kHandleRight);  // hovering a handle shows its cursor
  EXPECT_EQ(zone.trackMouse(300, 200), kCursorMove);
  EXPECT_EQ(zone.trackMouse(50, 50), kCursorArrow);

  // A refused move must leave changed() false as well, because save() decides by it whether to
  // write. The last column accepted is 999, giving a width of 999 - 100 = 899.
  drag(zone, {600, 200}, {{1000, 200}});
  EXPECT_EQ(zone.rect(), cv::Rect(100, 100, 500, 200)) << "a handle at x = W is refused";
  EXPECT_FALSE(zone.changed());
  drag(zone, {600, 200}, {{999, 200}});
  EXPECT_EQ(zone.rect(), cv::Rect(100, 100, 899, 200));
  EXPECT_EQ(handle(zone, kHandleRight), cv::Point(999, 200));
  EXPECT_TRUE(zone.changed());

  // The rows build on each other: each starts from the rectangle the previous one left, so their
  // order matters. The opposite edge stays put, as in "left edge to 1", where the right edge
  // remains at 999 and the width becomes 998.
  const struct {
    const char* name;
    int32_t code;
    cv::Point to;
    cv::Rect after;
  } cases[] = {
      {"left edge to 0 refused", kHandleLeft, {0, 200}, {100, 100, 899, 200}},
      {"left edge past the right one refused", kHandleLeft, {999, 200}, {100, 100, 899, 200}},
      {"left edge to 1", kHandleLeft, {1, 200}, {1, 100, 998, 200}},
      {"top edge to 0 refused", kHandleTop, {500, 0}, {1, 100, 998, 200}},
      {"bottom edge to H refused", kHandleBottom, {500, 500}, {1, 100, 998, 200}},
      {"bottom edge to H-1", kHandleBottom, {500, 499}, {1, 100, 998, 399}},
      {"corner needs both moves", kHandleTopLeft, {50, 0}, {1, 100, 998, 399}},
      {"corner top-left", kHandleTopLeft, {50, 50}, {50, 50, 949, 449}},
  };
  for (const auto& c : cases) {
    // For the corner drag to (50, 0) the column alone would be fine, but row 0 is refused and so
    // neither coordinate is applied.
    drag(zone, handle(zone, c.code), {c.to});
    EXPECT_EQ(zone.rect(), c.after) << c.name;
  }
}

TEST(OptionEditors, ZoneMovesWholeOnlyInsideTheFrame) {
  COpionsViewAreaRecog zone({0.1f, 0.2f, 0.5f, 0.4f}, 1000, 500, kColor);
  // (300, 200) lies inside the zone and away from its handles, so the press takes the whole shape.
  ASSERT_TRUE(zone.press(300, 200));
  EXPECT_EQ(zone.trackMouse(200, 200), kCursorMove);  // the left edge would reach 0
  EXPECT_EQ(zone.rect(), cv::Rect(100, 100, 500, 200));
  EXPECT_FALSE(zone.changed());
  // The refused move did not shift the reference point: 201 - 300 = -99 takes the left edge from
  // 100 to 1, and 210 - 200 = 10 takes the top to 110.
  EXPECT_EQ(zone.trackMouse(201, 210), kCursorMove);  // measured from the same start
  EXPECT_EQ(zone.rect(), cv::Rect(1, 110, 500, 200));
  EXPECT_EQ(zone.trackMouse(251, 210), kCursorMove);
  EXPECT_EQ(zone.rect(), cv::Rect(51, 110, 500, 200));
  zone.release();
  EXPECT_EQ(zone.trackMouse(0, 0), kCursorArrow);
  EXPECT_FALSE(zone.press(5, 5));  // outside: no drag
}

TEST(OptionEditors, LineTiltAndBandLimits) {
  // Row 0.5 * 500 = 250; the band is 0.1 * 500 = 50 rows, 25 on each side of the line. The tilt
  // handles sit a quarter of the width away from the centre.
  COptionsViewLineIntersection line(0.5f, 0.0f, 0.1f, 1000, 500, kColor, kSecond);
  EXPECT_EQ(handle(line, kHandleLineCentre), cv::Point(500, 250));
  EXPECT_EQ(handle(line, kHandleTop), cv::Point(500, 225));
  EXPECT_EQ(handle(line, kHandleBottom), cv::Point(500, 275));
  EXPECT_EQ(handle(line, kHandleTiltRight), cv::Point(750, 250));
  EXPECT_EQ(handle(line, kHandleTiltLeft), cv::Point(250, 250));

  // Point on a circle around the frame centre. Rows grow downwards, so a positive angle lies lower
  // on the right. The casts drop fractions, and one pixel at radius 250 is about 0.23 degrees,
  // hence the tolerance of 0.3 below.
  const auto at = [](double degrees, double radius) {
    const double a = degrees * 3.14159265 / 180.0;
    return cv::Point(static_cast<int>(500 + radius * std::cos(a)),
                     static_cast<int>(250 + radius * std::sin(a)));
  };
  drag(line, {750, 250}, {at(31.0, 250)});
  EXPECT_FLOAT_EQ(line.lineAlfa(), 0.0f) << "31 degrees is past the limit";
  EXPECT_FALSE(line.changed());
  drag(line, {750, 250}, {at(20.0, 250)});
  EXPECT_NEAR(line.lineAlfa(), 20.0f, 0.3f);
  EXPECT_GT(handle(line, kHandleTiltRight).y, 250) << "the right side lower on the screen";
  EXPECT_LT(handle(line, kHandleTiltLeft).y, 250);
  // The left handle tilts the other way round, within the same limits.
  drag(line, handle(line, kHandleTiltLeft), {at(180.0 + 25.0, 250)});
  // 205 degrees is a point left of the centre and above it, which is the same line as a tilt of 25
  // on the right side.
  EXPECT_NEAR(line.lineAlfa(), 25.0f, 0.3f);
  // 140 degrees lies left and below, a tilt of -40, so it is refused and 25 stays.
  drag(line, handle(line, kHandleTiltLeft), {at(180.0 - 40.0, 250)});
  EXPECT_NEAR(line.lineAlfa(), 25.0f, 0.3f);

  COptionsViewLineIntersection band(0.5f, 0.0f, 0.1f, 1000, 500, kColor, kSecond);
  drag(band, {500, 225}, {{500, 245}});  // 5 rows: 0.02 of H would be 10
  EXPECT_FLOAT_EQ(band.lineDist(), 0.1f);
  // The band is symmetric, so its height is twice the distance to the line: 2 * (250 - 240) / 500
  // = 0.04. The lower edge at 499 gives 2 * 249 / 500 = 0.996.
  drag(band, {500, 225}, {{500, 240}});
  EXPECT_FLOAT_EQ(band.lineDist(), 0.04f) << "the band is at least 0.04 of H";
  drag(band, handle(band, kHandleBottom), {{500, 499}});
  EXPECT_FLOAT_EQ(band.lineDist(), 0.996f);
  drag(band, handle(band, kHandleLineCentre), {{500, 500}});
  EXPECT_FLOAT_EQ(band.linesY(), 0.5f) << "the line stays inside the frame";
  drag(band, handle(band, kHandleLineCentre), {{500, 100}});
  EXPECT_FLOAT_EQ(band.linesY(), 0.2f);

  // Construction raises a zero band to kMinLineDist, which is half the least height a drag
  // accepts.
  COptionsViewLineIntersection thin(0.5f, 0.0f, 0.0f, 1000, 500, kColor, kSecond);
  EXPECT_FLOAT_EQ(thin.lineDist(), 0.02f);
}

TEST(OptionEditors, SizeRectanglesStayNestedAndCentred) {
  // Both arguments are out of range, so the defaults apply. A side is the root of the area share:
  // sqrt(0.0008) * 500 is about 14 rows, and twice that many columns in a 2:1 frame.
  COptionsViewSizeNomer defaults(0.0f, 1.5f, 1000, 500, kColor, kSecond);
  EXPECT_EQ(defaults.maxRect(), cv::Rect(6, 3, 988, 494));    // area fraction 0.98
  EXPECT_EQ(defaults.minRect(), cv::Rect(486, 243, 28, 14));  // area fraction 0.0008

  COptionsViewSizeNomer size(0.0625f, 0.5f, 1000, 500, kColor, kSecond);
  EXPECT_EQ(size.maxRect(), cv::Rect(147, 74, 706, 353));
  EXPECT_EQ(size.minRect(), cv::Rect(375, 188, 250, 125));
  // The larger rectangle's bottom handle follows the cursor's row wherever it is across.
  drag(size, handle(size, kHandleBottom), {{10, 480}});
  // 480 is 230 rows below the centre, so the height is 460 and the width 920; the column 10 plays
  // no part.
  EXPECT_EQ(size.maxRect(), cv::Rect(40, 20, 920, 460));
  // Crossing the smaller rectangle or leaving the frame is refused.
  drag(size, handle(size, kHandleBottom), {{500, 270}});
  EXPECT_EQ(size.maxRect(), cv::Rect(40, 20, 920, 460));
  drag(size, handle(size, kHandleRight), {{1000, 250}});
  EXPECT_EQ(size.maxRect(), cv::Rect(40, 20, 920, 460));
  // The smaller one keeps the frame's proportions and stays inside the larger one.
  drag(size, handle(size, kHandleMinRight), {{600, 250}});
  EXPECT_EQ(size.minRect(), cv::Rect(400, 200, 200, 100));
  drag(size, handle(size, kHandleMinRight), {{959, 250}});
  EXPECT_EQ(size.minRect(), cv::Rect(400, 200, 200, 100)) << "would touch the larger one";
  drag(size, handle(size, kHandleMinBottom), {{500, 300}});
  EXPECT_EQ(size.minRect().height, 100);
  EXPECT_TRUE(size.changed());
  const cv::Rect inner = size.minRect();
  const cv::Rect outer = size.maxRect();
  // The intersection equals the inner rectangle only when that lies wholly within the outer one.
  EXPECT_EQ(inner & outer, inner);
}

TEST(OptionEditors, EnterWritesOnlyAChangeThroughTheRewrite) {
  const fs::path path = document("qz_stream0.json");
  // Raw bytes are compared, so a rewrite that merely reformatted the document would show too.
  const std::string before = qoks::testing::readFileBytes(path);

  StreamSettings settings;
  COpionsViewAreaRecog untouched({0.1f, 0.2f, 0.5f, 0.4f}, 1000, 500, kColor);
  EXPECT_TRUE(untouched.save(path.string(), settings).ok());
  EXPECT_EQ(qoks::testing::readFileBytes(path), before) << "nothing changed, nothing written";
  EXPECT_FALSE(settings.useZone);
  EXPECT_TRUE(untouched.cancel(path.string(), settings));

  COpionsViewAreaRecog zone({0.1f, 0.2f, 0.5f, 0.4f}, 1000, 500, kColor);
  // The zone moves by (100, 50) to (200, 150), which is 0.2 and 0.3 of the frame; its size stays.
  // Saving a zone also switches useZone on.
  drag(zone, {300, 200}, {{400, 250}});
  ASSERT_TRUE(zone.save(path.string(), settings).ok());
  const qoks::CameraRecognition zoneDoc = readRecognition(path);
  EXPECT_TRUE(zoneDoc.useZone);
  EXPECT_FLOAT_EQ(zoneDoc.x, 0.2f);
  EXPECT_FLOAT_EQ(zoneDoc.y, 0.3f);
  EXPECT_FLOAT_EQ(zoneDoc.width, 0.5f);
  EXPECT_FLOAT_EQ(zoneDoc.height, 0.4f);
  EXPECT_TRUE(settings.useZone);
  EXPECT_FLOAT_EQ(settings.x, 0.2f);
  EXPECT_EQ(readRecognition(path).portServer, 1234) << "the rest of the document stays";

  COptionsViewLineIntersection line(0.5f, 0.0f, 0.1f, 1000, 500, kColor, kSecond);
  drag(line, {500, 250}, {{500, 100}});
  ASSERT_TRUE(line.save(path.string(), settings).ok());
  EXPECT_FLOAT_EQ(readRecognition(path).linesY, 0.2f);
  EXPECT_FLOAT_EQ(settings.linesY, 0.2f);

  COptionsViewSizeNomer size(0.0625f, 0.5f, 1000, 500, kColor, kSecond);
  drag(size, handle(size, kHandleBottom), {{10, 480}});
  ASSERT_TRUE(size.save(path.string(), settings).ok());
  EXPECT_FLOAT_EQ(readRecognition(path).maxSquare, (460.0f / 500.0f) * (920.0f / 1000.0f));
  // Only the larger rectangle was dragged, yet the save stores both sizes: 0.25 * 0.25 = 0.0625
  // for the smaller.
  EXPECT_FLOAT_EQ(settings.minSquare, (125.0f / 500.0f) * (250.0f / 1000.0f));

  // A document that cannot be read: an error, and the settings stay.
  StreamSettings kept;
  COpionsViewAreaRecog lost({0.1f, 0.2f, 0.5f, 0.4f}, 1000, 500, kColor);
  // The drag is needed: an unchanged editor would return OK without touching the missing document.
  drag(lost, {300, 200}, {{400, 250}});
  EXPECT_FALSE(lost.save((qoks::testing::scratchDir() / "missing.json").string(), kept).ok());
  EXPECT_FALSE(kept.useZone);
}

TEST(OptionEditors, DrawingStaysInsideAnyFrame) {
  COpionsViewAreaRecog zone({0.1f, 0.2f, 0.5f, 0.4f}, 1000, 500, kColor);
  const cv::Mat frame(500, 1000, CV_8UC3, cv::Scalar(128, 128, 128));
  const cv::Mat shown = drawOptionsView(zone, frame);
  // at() takes row, then column. This pixel is inside the zone, so drawing straight into the frame
  // would have altered it.
  EXPECT_EQ(frame.at<cv::Vec3b>(200, 300), cv::Vec3b(128, 128, 128)) << "the frame is untouched";
  // Inside the zone: half the frame plus 0.7 of the colour.
  EXPECT_EQ(shown.at<cv::Vec3b>(200, 300), cv::Vec3b(64 + 56, 64 + 84, 64));
  EXPECT_EQ(shown.at<cv::Vec3b>(50, 50), cv::Vec3b(128, 128, 128));
  // The hint strip: darkened rows at the bottom, centred.
  const int d = 500 / 25;
  // Column 500 is the middle of the centred strip. Row 479 must be darkened and row 477 untouched,
  // which pins the strip's upper edge to within two rows.
  EXPECT_LT(shown.at<cv::Vec3b>(500 - d - 1, 500)[1], 100);
  EXPECT_EQ(shown.at<cv::Vec3b>(500 - d - 3, 500), cv::Vec3b(128, 128, 128));

  // A tall, narrow frame and a frame below 25 rows: nothing outside the frame is touched.
  for (const cv::Size size : {cv::Size(40, 900), cv::Size(200, 20)}) {
    // Both sizes give a handle radius of 0, and 20 / 25 is 0 as well, so zero-sized drawing is
    // covered along with clipping.
    COptionsViewLineIntersection line(0.5f, 25.0f, 0.3f, size.width, size.height, kColor, kSecond);
    const cv::Mat narrow(size, CV_8UC3, cv::Scalar(128, 128, 128));
    const cv::Mat out = drawOptionsView(line, narrow);
    EXPECT_EQ(out.size(), size);
  }
}

}  // namespace
}  // namespace tessaly
