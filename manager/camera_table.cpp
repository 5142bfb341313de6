/*
 * Holds the cameras, lays their tiles out on the panel, draws them and finds what lies under the
 * mouse. A tick calls updateCamera(), which looks up the camera windows and sends frame requests
 * as tasks, and then drawCamera(), which paints the latest frames. Drawing also stores the tile
 * rectangles that the hit tests read, so nothing is hit before the first drawing. tableMutex_
 * guards the table and the layout, frameMutex_ the frames; where both are needed, tableMutex_ is
 * taken first. cameras_, tileRects_ and frames_ share their indexes.
 */
#include "manager/camera_table.h"

#include <algorithm>
#include <chrono>

#include <opencv2/imgproc.hpp>

#include "common/log_buffer.h"
#include "common/text.h"
#include "common/text_image.h"
#include "manager/ui_texts.h"

namespace qoks::manager {

namespace {

// The layout tries 2 to 49 rows; at 49 it stops with 50 whatever fits.
constexpr int kFirstRows = 2;
constexpr int kLastRows = 49;
// The gap between tiles is this share of a row's height.
constexpr double kGapShare = 0.05;
// Tile text: white with a grey shadow, the height a fifteenth of the tile, at least 10 pixels;
// the no-connection text one and a half times as high.
constexpr ColorRef kTextColour = 0xFFFFFF;
constexpr ColorRef kShadowColour = 0x646464;
constexpr int kMinTextHeight = 10;
constexpr int kTextHeightDivisor = 15;
constexpr double kNoConnectionScale = 1.5;
// The share of its brightness the picture keeps under a tile icon. The icons are added onto
// the picture (their black is see-through): over a bright picture a pale icon would vanish,
// so the square under it is darkened to a quarter first, and a white picture leaves a dark
// grey backing that every icon reads on.
constexpr double kIconBacking = 0.25;
const char kTileFont[] = "arial";
// The plus sign of the add tile spans 43 % to 57 % of the tile.
constexpr double kPlusFrom = 0.43;
constexpr double kPlusTo = 0.57;

// A CameraCommon for an index that names no camera.
CameraCommon emptyCameraCommon() {
  CameraCommon c;
  c.xWindow = 100;
  c.yWindow = 100;
  c.widthWindow = 800;
  c.heightWindow = 600;
  c.fps = 5.0f;
  c.secondsToReconnect = 1;
  return c;
}

// The square of icon slot `slot` in a tile of side c with icons of side l (left, top).
cv::Point slotCorner(int slot, int c, int l) {
  switch (slot) {
    case kSlotStartStop:
      return {0, c - l};
    case kSlotSettings:
    case kSlotRecognition:
    case kSlotSignals:
    case kSlotDelete:
      // The slot number is the distance from the right edge in icons. With c = 220 and l = 24,
      // slot 1 starts at 196 and slot 4 at 124, so renumbering the slots moves the icons.
      return {c - slot * l, c - l};
    case kSlotRunStatus:
      return {c - l, 0};
    default:
      return {c - l, c - 2 * l};
  }
}

}  // namespace

cv::Rect TileLayout::place(int i) const {
  // No columns means that no tile fits; the empty rectangle also avoids a division by zero below.
  if (cols <= 0) return {};
  return {colGap + (colGap + tile) * (i % cols), rowGap + (rowGap + tile) * (i / cols), tile, tile};
}

// Takes the smallest number of rows that holds the tiles, which gives the largest tiles. For 640 x
// 480 and 5 tiles, 2 rows give tiles of 220 in 2 columns, 4 places, too few. 3 rows give a gap of
// 8 and tiles of 149, cut to 148, in 4 columns: 12 places, so the search ends.
TileLayout computeTileLayout(int width, int height, int tiles) {
  TileLayout layout;
  for (int r = kFirstRows; r <= kLastRows; ++r) {
    layout.gap = static_cast<int>((height / r) * kGapShare);
    layout.tile = (height - (r + 1) * layout.gap) / r;
    layout.tile -= layout.tile % 4;
    // In a very low panel tile and gap can both come to 0; the test keeps that from dividing by
    // zero.
    layout.cols =
        layout.tile + layout.gap > 0 ? (width - layout.gap) / (layout.tile + layout.gap) : 0;
    layout.rows = r;
    if (layout.cols * r >= tiles) break;
    // Reached only when 49 rows do not hold the tiles either, since the break above leaves the
    // loop first. The tile size stays the one computed for 49 rows.
    if (r == kLastRows) layout.rows = kLastRows + 1;
  }
  // The gap used in the search was provisional. What the whole tiles leave over is now spread
  // evenly: 640 - 4 * 148 = 48 over 5 gaps gives 9.
  layout.colGap = (width - layout.cols * layout.tile) / (layout.cols + 1);
  layout.rowGap = (height - layout.rows * layout.tile) / (layout.rows + 1);
  return layout;
}

// About an eighth of the tile, in steps of 4: a tile of 220 gives 6 * 4 = 24, and one below 32
// gives 0, which means no icons.
int tileIconSize(int tile) { return (tile / 32) * 4; }

// Works in coordinates relative to the tile. The comparisons are strict, so the line between two
// icons belongs to neither: with c = 220 and l = 24, a = 196 is outside both slot 1 and slot 2.
// The squares must match slotCorner(), or clicks would miss the drawn icons.
int hitTestIcon(const cv::Rect& tile, int x, int y) {
  const int c = tile.width;
  const int a = x - tile.x;
  const int b = y - tile.y;
  const int l = tileIconSize(c);
  if (l < 4) return kNoIcon;
  if (0 < a && a < l && c - l < b && b < c) return kSlotStartStop;
  for (int k = kSlotSettings; k <= kSlotDelete; ++k) {
    if (c - k * l < a && a < c - (k - 1) * l && c - l < b && b < c) return k;
  }
  if (c - l < a && a < c && 0 < b && b < l) return kSlotRunStatus;
  if (c - l < a && a < c && c - 2 * l < b && b < c - l) return kSlotVideoWindow;
  return kNoIcon;
}

// Returns the first gap in the sorted ids: {3, 0, 1} gives 2, {0, 1, 2} gives 3 and an empty list
// 0. It relies on the ids being distinct and not negative. The list is taken by value, so sorting
// leaves the caller's order alone.
int32_t computeNextCameraId(std::vector<int32_t> ids) {
  if (ids.size() > static_cast<std::size_t>(kMaxCameras)) ids.resize(kMaxCameras);
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != static_cast<int32_t>(i)) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(ids.size());
}

CameraTable::CameraTable(ManagerContext& context)
    : context_(context), tasks_(std::make_unique<tbb::task_group>()) {}

CameraTable::~CameraTable() {
  // A task_group must be waited for before it is destroyed, so pending frame requests finish here.
  tasks_->wait();
  reapChildren();
}

void CameraTable::setCommandTimeoutMs(int timeoutMs) {
  // Kept for cameras added later; the loop below brings the existing ones to the same value.
  commandTimeoutMs_ = timeoutMs;
  MutexLock table(tableMutex_);
  for (auto& entry : cameras_) entry.streamWindow.timeoutMs = timeoutMs;
}

void CameraTable::setStore(ConfigStore* store, std::function<void()> saveMainDocument) {
  // The store is borrowed, not owned, and must outlive its use here. Until it is set,
  // saveCameraAt() returns false and writes nothing.
  store_ = store;
  saveMainDocument_ = std::move(saveMainDocument);
}

std::int64_t CameraTable::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes no lock itself: the caller holds tableMutex_ and must keep it while it uses the index.
bool CameraTable::valid(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < cameras_.size();
}

void CameraTable::computeNextId() {
  std::vector<int32_t> ids;
  for (const auto& e : cameras_) ids.push_back(e.id);
  nextId_ = computeNextCameraId(std::move(ids));
}

int CameraTable::addCamera(const CameraCommon& common, const CameraRecognition& recognition,
                           const CameraControl& control, int32_t& id, bool useGivenId) {
  MutexLock table(tableMutex_);
  if (cameras_.size() >= static_cast<std::size_t>(kMaxCameras)) return 1;
  Entry entry;
  entry.streamWindow.timeoutMs = commandTimeoutMs_;
  // A given id is taken as it is, so the caller has to see that no other camera has it. Otherwise
  // the id computed after the last change to the table is used.
  entry.id = useGivenId ? id : nextId_;
  entry.common = common;
  entry.recognition = recognition;
  entry.control = control;
  // The record's own ID is overwritten, because document names are built from common.ID and must
  // agree with the entry's id.
  entry.common.ID = static_cast<uint32_t>(entry.id);
  id = entry.id;
  cameras_.push_back(std::move(entry));
  // The new camera gets an empty rectangle, so it cannot be clicked until the next drawing gives
  // it a place.
  tileRects_.resize(cameras_.size());
  {
    MutexLock frames(frameMutex_);
    frames_.emplace_back();
  }
  computeNextId();
  return 0;
}

// Removes the camera at the same position from the three parallel vectors. Later cameras move down
// by one, so indexes remembered from before the call no longer fit. The name is handed out because
// it cannot be looked up afterwards.
bool CameraTable::deleteCamera(int index, std::string& name) {
  MutexLock table(tableMutex_);
  if (!valid(index)) return false;
  name = cameras_[index].common.videoName;
  cameras_.erase(cameras_.begin() + index);  // the reply block goes with the entry
  if (static_cast<std::size_t>(index) < tileRects_.size()) {
    tileRects_.erase(tileRects_.begin() + index);
  }
  {
    MutexLock frames(frameMutex_);
    frames_.erase(frames_.begin() + index);
  }
  // With three cameras and the mouse on tile 2, two cameras remain after the call and 2 is no
  // longer an index, so the hover is dropped.
  if (hoverTile_ >= static_cast<int>(cameras_.size())) hoverTile_ = kNoTile;
  computeNextId();
  return true;
}

int32_t CameraTable::nextId() const {
  MutexLock table(tableMutex_);
  return nextId_;
}

void CameraTable::setPlannedRun(int index, bool planned) {
  MutexLock table(tableMutex_);
  if (valid(index)) cameras_[index].plannedRun = planned;
}

bool CameraTable::plannedRun(int index) const {
  MutexLock table(tableMutex_);
  return valid(index) && cameras_[index].plannedRun;
}

std::vector<int32_t> CameraTable::getCameraIds() const {
  MutexLock table(tableMutex_);
  std::vector<int32_t> ids;
  for (const auto& e : cameras_) ids.push_back(e.id);
  return ids;
}

std::vector<bool> CameraTable::getCameraRunFlags() const {
  MutexLock table(tableMutex_);
  std::vector<bool> flags;
  // These are the flags of the camera records, not the plannedRun that toggleCameraRunStatus()
  // changes.
  for (const auto& e : cameras_) flags.push_back(e.common.autoRun);
  return flags;
}

CameraCounts CameraTable::counts() const {
  MutexLock table(tableMutex_);
  CameraCounts c;
  c.total = static_cast<int>(cameras_.size());
  for (const auto& e : cameras_) {
    c.windowsPresent += e.windowPresent ? 1 : 0;
    c.plannedRun += e.plannedRun ? 1 : 0;
  }
  return c;
}

int CameraTable::cameraCount() const {
  MutexLock table(tableMutex_);
  return static_cast<int>(cameras_.size());
}

CameraCommon CameraTable::getCameraCommon(int index) const {
  MutexLock table(tableMutex_);
  // A bad index yields defaults instead of an error, so callers that must tell the difference have
  // to check the index themselves.
  return valid(index) ? cameras_[index].common : emptyCameraCommon();
}

CameraRecognition CameraTable::getCameraRecognition(int index) const {
  MutexLock table(tableMutex_);
  return valid(index) ? cameras_[index].recognition : initCameraRecognition();
}

CameraControl CameraTable::getCameraControl(int index) const {
  MutexLock table(tableMutex_);
  return valid(index) ? cameras_[index].control : initCameraControl();
}

int CameraTable::setCameraCommon(int index, const CameraCommon& record) {
  MutexLock table(tableMutex_);
  if (!valid(index)) return 1;
  // Replaces the record whole, its ID included, while entry.id stays. The new record must carry
  // the same ID, or the camera would be saved under another document name.
  cameras_[index].common = record;
  return 0;
}

int CameraTable::setCameraRecognition(int index, const CameraRecognition& record) {
  MutexLock table(tableMutex_);
  if (!valid(index)) return 1;
  cameras_[index].recognition = record;
  return 0;
}

int CameraTable::setCameraControl(int index, const CameraControl& record) {
  MutexLock table(tableMutex_);
  if (!valid(index)) return 1;
  cameras_[index].control = record;
  return 0;
}

// Flips plannedRun in memory alone: saving it, and bringing autoRun into line, is left to the
// caller. newValue is not written when the index is bad.
bool CameraTable::toggleCameraRunStatus(int index, bool& newValue) {
  MutexLock table(tableMutex_);
  if (!valid(index)) return false;
  cameras_[index].plannedRun = !cameras_[index].plannedRun;
  newValue = cameras_[index].plannedRun;
  return true;
}

int CameraTable::getStreamWindowFlag(int index) const {
  MutexLock table(tableMutex_);
  if (!valid(index)) return -1;
  // The answer is as old as the last updateCamera(), which is where windowPresent is set.
  return cameras_[index].windowPresent ? 1 : 0;
}

std::string CameraTable::documentName(int index) const {
  MutexLock table(tableMutex_);
  if (!valid(index)) return {};
  return "qz_stream" + std::to_string(cameras_[index].common.ID) + ".json";
}

bool CameraTable::saveCameraAt(int index) {
  if (store_ == nullptr) return false;
  Entry entry;
  {
    MutexLock table(tableMutex_);
    if (!valid(index)) return false;
    // The entry is copied so that the file writing and the callback run with tableMutex_ free; the
    // callback can then call the table's own locking methods.
    entry = cameras_[index];
  }
  store_->setCurrentCamera(entry.common, entry.recognition, entry.control);
  const Status saved = store_->saveCameraByIndex(static_cast<int32_t>(entry.common.ID));
  // The main document is written even if the camera's own write failed; the result tells of the
  // camera's document alone.
  if (saveMainDocument_) saveMainDocument_();
  return saved.ok();
}

void CameraTable::saveAllCameras() {
  // The count is read once without keeping the lock. If cameras disappear meanwhile, the calls for
  // the missing indexes just return false.
  const int count = cameraCount();
  for (int i = 0; i < count; ++i) (void)saveCameraAt(i);
}

void CameraTable::setIcons(std::vector<cv::Mat> icons) {
  MutexLock table(tableMutex_);
  icons_ = std::move(icons);
  // Padding with empty pictures lets drawTile() index icons_ by icon number without a bounds
  // check; empty ones are skipped there.
  icons_.resize(kIconCount);
  for (auto& icon : icons_) {
    if (icon.empty()) continue;
    // Icons are added onto four-channel tiles: bring every file to 8-bit BGRA.
    if (icon.depth() != CV_8U) icon.convertTo(icon, CV_8U, 1.0 / 256);
    if (icon.channels() == 1) cv::cvtColor(icon, icon, cv::COLOR_GRAY2BGRA);
    if (icon.channels() == 3) cv::cvtColor(icon, icon, cv::COLOR_BGR2BGRA);
  }
}

// Runs in three steps: copy what is needed under both locks, search for windows without them, then
// lock again to store the results and send the requests. Tiles can thus be drawn or clicked during
// the search.
void CameraTable::updateCamera() {
  reapChildren();
  struct Look {
    int32_t id;
    std::string videoName;
    platform::WindowHandle window;
    bool fresh;
    int timeoutMs;
  };
  std::vector<Look> looks;
  const std::int64_t time = now();
  {
    MutexLock table(tableMutex_);
    MutexLock frames(frameMutex_);
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
      Frame& f = frames_[i];
      // Read before the flag may expire on the next line, so a frame that has just grown too old
      // still counts as fresh in this pass and triggers a window search in the next.
      const bool fresh = f.newFrame;
      if (f.newFrame && time - f.frameTime > kFrameFreshSeconds) f.newFrame = false;
      looks.push_back({cameras_[i].id, cameras_[i].common.videoName,
                       cameras_[i].streamWindow.window, fresh, cameras_[i].streamWindow.timeoutMs});
    }
  }
  // Window look-ups scan the window registry: done outside the lock.
  for (auto& look : looks) {
    // A known window is kept as long as its frames stay fresh; a silent one is searched for again,
    // as the program may have been restarted with a new window.
    if (look.window == 0 || !look.fresh) look.window = findCameraWindow(look.id, look.videoName);
  }
  MutexLock table(tableMutex_);
  for (const auto& look : looks) {
    // Matched by id and not by position, because a deletion during the unlocked search shifts the
    // indexes.
    auto entry = std::find_if(cameras_.begin(), cameras_.end(),
                              [&look](const Entry& e) { return e.id == look.id; });
    if (entry == cameras_.end()) continue;  // deleted meanwhile
    // Just the presence is stored here. The handle itself enters streamWindow when drawTile()
    // makes its own search.
    entry->windowPresent = look.window != 0;
    if (look.window == 0) continue;
    const platform::WindowHandle reply = replyWindow_;
    const platform::WindowHandle window = look.window;
    const int timeoutMs = look.timeoutMs;
    // The task captures plain copies and never touches the entry, so the camera may be deleted
    // while its request is still waiting.
    tasks_->run([window, reply, timeoutMs] {
      // The request: "getimage 320 320 <reply window>"; its result is not looked at.
      const CommandGetImage command(
          std::to_string(kRequestWidth) + " " + std::to_string(kRequestHeight), "getimage", reply);
      (void)sendCommandText(window, command.text(), timeoutMs);
    });
  }
}

// Needs tableMutex_ held, as it reads tileSize_ and hoverTile_.
cv::Mat CameraTable::drawAddTile() {
  const int t = tileSize_;
  cv::Mat tile(t, t, CV_8UC3, kAddTileFill);
  // The line is a hundredth of the tile and at least one pixel: 220 gives 2, 80 gives 1.
  const int w = t / 100 > 1 ? t / 100 : 1;
  cv::rectangle(tile, cv::Point(0, 0), cv::Point(t - 1, t - 1), kAddTileLine, w);
  // Turns a share into pixels, rounding down: in a tile of 220 the plus runs from 94 to 125.
  auto at = [t](double share) { return static_cast<int>(share * t); };
  cv::line(tile, cv::Point(at(kPlusFrom), at(0.5)), cv::Point(at(kPlusTo), at(0.5)), kAddTileLine,
           w);
  cv::line(tile, cv::Point(at(0.5), at(kPlusFrom)), cv::Point(at(0.5), at(kPlusTo)), kAddTileLine,
           w);
  if (hoverTile_ == kAddTile) {
    cv::rectangle(tile, cv::Point(0, 0), cv::Point(t - 1, t - 1), kHoverFrame, 1);
  }
  return tile;
}

cv::Mat CameraTable::drawAddCameraTile() {
  MutexLock table(tableMutex_);
  return drawAddTile();
}

// Needs tableMutex_ held, a valid index and a tile size above 0. Besides drawing, it refreshes the
// stored window handle, which the next updateCamera() starts from.
cv::Mat CameraTable::drawTile(int index) {
  const int t = tileSize_;
  Entry& entry = cameras_[index];
  bool fresh = false;
  cv::Mat picture;
  {
    MutexLock frames(frameMutex_);
    fresh = frames_[index].newFrame;
    // Copying a cv::Mat copies the header and shares the pixels, so frameMutex_ is held briefly
    // and the scaling below runs without it.
    picture = frames_[index].frame;
  }
  if (entry.streamWindow.window == 0 || !fresh) {
    entry.streamWindow.window = findCameraWindow(entry.id, entry.common.videoName);
  }
  cv::Mat tile(t, t, CV_8UC4, cv::Scalar(0, 0, 0, 255));
  if (!picture.empty()) {
    cv::Mat sized;
    cv::resize(picture, sized, cv::Size(t, t), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(sized, tile, sized.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
  }
  const bool hovered = hoverTile_ == index;
  if (hovered) cv::rectangle(tile, cv::Point(0, 0), cv::Point(t - 1, t - 1), kHoverFrame, 1);
  const int l = tileIconSize(t);
  // The same limit of 4 as in hitTestIcon(), so icons that are not drawn cannot be clicked. icons_
  // is empty until setIcons() has run.
  if (l >= 4 && icons_.size() >= static_cast<std::size_t>(kIconCount)) {
    // One picture per slot, in slot order. The first and the last two depend on the camera's
    // state: window found, planned to run, video hidden.
    const int images[kSlotCount] = {
        entry.windowPresent ? kIconStop : kIconRun,
        kIconVideo,
        kIconRecognition,
        kIconDirect,
        kIconDelete,
        entry.plannedRun ? kIconRunStatus : kIconRunStatusOff,
        entry.common.unShowVideo ? kIconShowWindowOff : kIconShowWindowOn};
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const cv::Mat& icon = icons_[images[slot]];
      if (icon.empty()) continue;
      cv::Mat sized;
      cv::resize(icon, sized, cv::Size(l, l), 0, 0, cv::INTER_LINEAR);
      if (hovered && slot == hoverIcon_) sized *= 2;  // saturating
      const cv::Point corner = slotCorner(slot, t, l);
      // A view into the tile, not a copy: darkening and adding below change the tile's own pixels.
      // White 255 becomes 64 before the icon is added.
      cv::Mat square = tile(cv::Rect(corner.x, corner.y, l, l));
      // The icon is added onto a darkened square of the picture: it reads on a bright one too.
      cv::multiply(square, cv::Scalar(kIconBacking, kIconBacking, kIconBacking, 1.0), square);
      cv::add(square, sized, square);
    }
  }
  cv::Mat tile3;
  // The canvas has three channels, and copyTo() into a part of it works in place only when the
  // types agree.
  cv::cvtColor(tile, tile3, cv::COLOR_BGRA2BGR);
  // A tile of 220 gives 14 pixels; below 165 the division gives 10 or less and the minimum
  // decides.
  const int f = std::max(kMinTextHeight, t / kTextHeightDivisor);
  drawTextToImage(tile3, kTileFont, f,
                  "ID:" + std::to_string(entry.id) + "\r\n" + entry.common.videoName,
                  cv::Point(10, 10), kTextColour, kShadowColour, kTextWordBreak, nullptr);
  // Tested again after the search above: a window found just now still shows the text until a
  // fresh frame arrives. An old picture stays visible behind it.
  if (entry.streamWindow.window == 0 || !fresh) {
    const int big = static_cast<int>(f * kNoConnectionScale);
    drawTextToImage(tile3, kTileFont, big, uiText(12), cv::Point(0, t / 2 - big / 2), kTextColour,
                    kShadowColour, kTextWordBreak | kTextCenter, nullptr);
  }
  return tile3;
}

cv::Mat CameraTable::drawCameraTile(int index) {
  MutexLock table(tableMutex_);
  // drawTile() checks neither the index nor the size, and the size is 0 until a layout has been
  // made.
  if (!valid(index) || tileSize_ <= 0) return {};
  return drawTile(index);
}

cv::Mat CameraTable::drawLocked(int width, int height) {
  // A width of -1 asks for the last size again. If none was given yet, -1 itself is stored, the
  // call returns an empty picture and the hit tests keep answering kNoTile.
  if (width == -1 && panelWidth_ != 0) {
    width = panelWidth_;
    height = panelHeight_;
  } else {
    panelWidth_ = width;
    panelHeight_ = height;
  }
  if (width <= 0 || height <= 0) return {};  // no real size yet
  const int count = static_cast<int>(cameras_.size());
  const TileLayout layout = computeTileLayout(width, height, count + 1);
  // Must be set before the loop, because drawTile() and drawAddTile() take their size from it.
  tileSize_ = layout.tile;
  context_.writeLog(kLogTrace, "draw cameras. zone h = " + std::to_string(height) +
                                   " w = " + std::to_string(width));
  cv::Mat canvas(height, width, CV_8UC3, kPanelGrey);
  const cv::Rect inside(0, 0, width, height);
  // The intersection equals the rectangle only if it lies wholly inside, so copyTo() never reaches
  // past the canvas.
  auto fits = [&inside](const cv::Rect& r) { return r.width > 0 && (r & inside) == r; };
  // Old rectangles are cleared first: a tile that no longer fits must not be hit at its former
  // place.
  tileRects_.assign(cameras_.size(), cv::Rect());
  for (int i = 0; i < count; ++i) {
    const cv::Rect place = layout.place(i);
    if (!fits(place)) continue;  // past the canvas: neither drawn nor hit
    drawTile(i).copyTo(canvas(place));
    tileRects_[i] = place;
  }
  context_.writeLog(kLogTrace, "add camera");
  const cv::Rect place = layout.place(count);
  addTileRect_ = fits(place) ? place : cv::Rect();
  if (fits(place)) drawAddTile().copyTo(canvas(place));
  redrawPending_ = false;
  return canvas;
}

cv::Mat CameraTable::drawCameras(int width, int height) {
  MutexLock table(tableMutex_);
  return drawLocked(width, height);
}

cv::Mat CameraTable::layoutPanel(int width, int height) { return drawCameras(width, height); }

void CameraTable::drawCamera() {
  const cv::Mat panel = drawCameras(-1, -1);
  // The sink is called after drawCameras() has released tableMutex_, so it may call the table
  // again.
  if (!panel.empty() && panelSink_) panelSink_(panel);
}

int CameraTable::hitTestLocked(int x, int y) const {
  if (panelWidth_ <= 0) return kNoTile;  // no layout yet
  if (addTileRect_.width > 0 && addTileRect_.contains(cv::Point(x, y))) return kAddTile;
  for (std::size_t i = 0; i < tileRects_.size(); ++i) {
    // Empty rectangles mark tiles that were not drawn. contains() leaves out the right and bottom
    // edges, so neighbouring tiles do not overlap.
    if (tileRects_[i].width > 0 && tileRects_[i].contains(cv::Point(x, y))) {
      return static_cast<int>(i);
    }
  }
  return kNoTile;
}

int CameraTable::hitTestTiles(int x, int y) const {
  MutexLock table(tableMutex_);
  return hitTestLocked(x, y);
}

int CameraTable::hitTestIconLocked(int index, int x, int y) const {
  if (index < 0 || static_cast<std::size_t>(index) >= tileRects_.size()) return kNoIcon;
  return hitTestIcon(tileRects_[index], x, y);
}

int CameraTable::hitTestTileIcon(int index, int x, int y) const {
  MutexLock table(tableMutex_);
  return hitTestIconLocked(index, x, y);
}

// Redraws when the mouse reaches another tile or icon, not on every move within one. drawCamera()
// locks tableMutex_ itself, so it is called after the block has released it.
void CameraTable::mouseMove(int x, int y) {
  bool redraw = false;
  {
    MutexLock table(tableMutex_);
    const int tile = hitTestLocked(x, y);
    const int icon = tile < 0 ? kNoIcon : hitTestIconLocked(tile, x, y);
    // The flag is set here and cleared by a drawing that has a real size, so a change that could
    // not be drawn yet is tried again on the next move.
    if (tile != hoverTile_ || icon != hoverIcon_) redrawPending_ = true;
    hoverTile_ = tile;
    hoverIcon_ = icon;
    redraw = redrawPending_;
  }
  if (redraw) drawCamera();
}

// Changes what the next drawing highlights, without drawing or setting redrawPending_.
void CameraTable::setHover(int tile, int icon) {
  MutexLock table(tableMutex_);
  hoverTile_ = tile;
  hoverIcon_ = icon;
}

int CameraTable::hoverTile() const {
  MutexLock table(tableMutex_);
  return hoverTile_;
}

int CameraTable::hoverIcon() const {
  MutexLock table(tableMutex_);
  return hoverIcon_;
}

int CameraTable::tileSize() const {
  MutexLock table(tableMutex_);
  return tileSize_;
}

cv::Mat CameraTable::frame(int index, bool* fresh) const {
  MutexLock table(tableMutex_);
  if (!valid(index)) return {};
  MutexLock frames(frameMutex_);
  // The pointer may be null when the caller does not care; for a bad index the value is left as it
  // was.
  if (fresh) *fresh = frames_[index].newFrame;
  return frames_[index].frame;
}

}  // namespace qoks::manager
