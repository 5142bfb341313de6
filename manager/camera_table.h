#pragma once
// The camera table and its tile view: every configured camera with its three records, its link
// to the running camera program and the last picture received from it; the camera panel drawn
// as one square tile per camera (live picture, id and name, state icons that are also the
// tile's buttons) plus the "add camera" tile; the hit tests of the panel; and the control of
// the camera programs (start, stop, window commands, picture requests, the reply channel).
//
// Locks: `tableMutex_` guards every structural change and every walk of the table (updates,
// drawing, hit tests, the reply look-up); `frameMutex_` guards only the pictures and is always
// taken after `tableMutex_`.
#include <sys/types.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/config/config_store.h"
#include "common/platform/message_endpoint.h"
#include "common/platform/mutex.h"
#include "common/platform/shared_block.h"
#include "common/stream_commands.h"
#include "manager/camera_side.h"
#include "manager/manager_context.h"

namespace qoks::manager {

// The most cameras the table holds.
inline constexpr int kMaxCameras = 100;
// The picture size asked for in every "getimage" request.
inline constexpr int kRequestWidth = 320;
inline constexpr int kRequestHeight = 320;
// A picture counts as fresh this long after it arrived.
inline constexpr int kFrameFreshSeconds = 5;
// The panel's grey, the add tile's colours, the hover frame (blue, green, red).
inline const cv::Scalar kPanelGrey(128, 128, 128);
inline const cv::Scalar kAddTileFill(60, 40, 0);
inline const cv::Scalar kAddTileLine(253, 180, 0);
inline const cv::Scalar kHoverFrame(0, 255, 255);

// Hit-test answers for a point of the panel.
inline constexpr int kNoTile = -1;
inline constexpr int kAddTile = -2;
inline constexpr int kNoIcon = -1;

// The twelve state icons, in the order the shell hands them over.
enum TileIcon : int {
  kIconRunStatus = 0,
  kIconRunStatusOff = 1,
  kIconRun = 2,
  kIconStop = 3,
  kIconVideo = 4,
  kIconRecognition = 5,
  kIconDirect = 6,
  kIconDelete = 7,
  kIconShowWindowOn = 8,
  kIconShowWindowOff = 9,
  kIconCount = 12,
};

// The icon slots of a tile, which are also its buttons (the camera editor's commands).
enum IconSlot : int {
  kSlotStartStop = 0,
  kSlotSettings = 1,
  kSlotRecognition = 2,
  kSlotSignals = 3,
  kSlotDelete = 4,
  kSlotRunStatus = 5,
  kSlotVideoWindow = 6,
  kSlotCount = 7,
};

// The grid of a panel: tile side, gaps, columns and rows; all whole pixels.
struct TileLayout {
  int gap = 0;
  int tile = 0;
  int cols = 0;
  int rows = 0;
  int colGap = 0;
  int rowGap = 0;
  // The square of tile number `i` (table order; the add tile follows the last camera).
  cv::Rect place(int i) const;
};

// The grid for `tiles` tiles (the cameras and the add tile) on a width x height panel.
TileLayout computeTileLayout(int width, int height, int tiles);
// The side of a tile's icons: (tile div 32) x 4; below 4 a tile shows no icons.
int tileIconSize(int tile);
// The icon slot under (x, y) of the tile square `tile` (panel co-ordinates); the edges of an
// icon's square belong to no icon. kNoIcon when none.
int hitTestIcon(const cv::Rect& tile, int x, int y);
// The smallest id that none of `ids` has, counting from 0.
int32_t computeNextCameraId(std::vector<int32_t> ids);

// A command-line argument as the comparison sees it: surrounding quotes removed, zero and
// white space trimmed from both ends, '\' read as '/'.
std::string normalizeCommandArgument(const std::string& text);
// True when two arguments name the same text after normalising, letter case ignored.
bool sameCommandArgument(const std::string& a, const std::string& b);
// The pid of the first camera program of the snapshot whose first argument is
// `firstArgument`; its process name must be the camera program's exactly. 0 when none.
pid_t findCameraProcess(const std::vector<platform::ProcessInfo>& snapshot,
                        const std::string& firstArgument);
// The camera program's arguments: its document, the video folder, its log file.
std::vector<std::string> cameraProgramArguments(const std::string& configFolder,
                                                const std::string& documentName,
                                                const std::string& videoPath,
                                                const std::string& systemLogPath, int32_t id);

// The window of the camera program that runs camera `id`: the window registered under the
// camera's key (two cameras may share a name); when no window has the key (a camera program
// that registers none), the window titled `videoName` (CP1251, the camera's name) that carries
// no other camera's key; 0 when neither is there.
platform::WindowHandle findCameraWindow(int32_t id, const std::string& videoName);

class CameraTable : public CameraSide {
 public:
  // `context`: folders, log, the published main document; the table keeps a reference.
  explicit CameraTable(ManagerContext& context);
  ~CameraTable() override;  // waits for the picture requests still running
  CameraTable(const CameraTable&) = delete;
  CameraTable& operator=(const CameraTable&) = delete;

  // --- wiring by the program (before the first tick) ---
  // The manager's window that every picture request names.
  void setReplyWindow(platform::WindowHandle window) { replyWindow_ = window; }
  platform::WindowHandle replyWindow() const { return replyWindow_; }
  // Where a newly drawn panel goes (any thread), where camera documents are written and how
  // the main document is written with the table's lists.
  void setPanelSink(std::function<void(const cv::Mat&)> sink) { panelSink_ = std::move(sink); }
  void setStore(ConfigStore* store, std::function<void()> saveMainDocument);

  // --- CameraSide ---
  int addCamera(const CameraCommon& common, const CameraRecognition& recognition,
                const CameraControl& control, int32_t& id, bool useGivenId) override;
  void setPlannedRun(int index, bool planned) override;
  std::vector<int32_t> getCameraIds() const override;
  std::vector<bool> getCameraRunFlags() const override;
  CameraCounts counts() const override;
  int cameraCount() const override;
  void updateCamera() override;
  void drawCamera() override;
  cv::Mat layoutPanel(int width, int height) override;
  void setIcons(std::vector<cv::Mat> icons) override;
  void saveAllCameras() override;
  void videoStart(int index, int id, std::uint64_t asked) override;
  // Waits for a start of the camera under way (its start check), then stops its program.
  void videoStop(int index, std::uint64_t asked) override;
  pid_t findStreamProcess(const std::vector<platform::ProcessInfo>& snapshot,
                          const std::string& firstArgument) const override;

  // --- table operations (an index is valid when 0 <= index < number of cameras) ---
  // False for an invalid index; `name` gets the deleted camera's name. The reply block is
  // released.
  bool deleteCamera(int index, std::string& name);
  int32_t nextId() const;
  // Copies; defaults for an invalid index.
  CameraCommon getCameraCommon(int index) const;
  CameraRecognition getCameraRecognition(int index) const;
  CameraControl getCameraControl(int index) const;
  // 0 replaced, 1 invalid index.
  int setCameraCommon(int index, const CameraCommon& record);
  int setCameraRecognition(int index, const CameraRecognition& record);
  int setCameraControl(int index, const CameraControl& record);
  // Inverts the planned-run flag; false for an invalid index.
  bool toggleCameraRunStatus(int index, bool& newValue);
  // The planned-run flag; false for an invalid index.
  bool plannedRun(int index) const;
  // 1 when the camera program's window was found in the last update, 0 when not, -1 invalid.
  int getStreamWindowFlag(int index) const;
  // Writes the camera's document and the main document; false for an invalid index.
  bool saveCameraAt(int index);
  // The camera's document name, "qz_stream<id>.json"; empty for an invalid index.
  std::string documentName(int index) const;

  // --- view ---
  // Lays the panel out for width x height (width -1: the last size) and draws it; empty
  // before the first real size.
  cv::Mat drawCameras(int width, int height);
  cv::Mat drawCameraTile(int index);
  cv::Mat drawAddCameraTile();
  // Panel co-ordinates: a table index, kAddTile or kNoTile; an icon slot or kNoIcon.
  int hitTestTiles(int x, int y) const;
  int hitTestTileIcon(int index, int x, int y) const;
  // The mouse moved over the panel: hover state, redrawn when it changed.
  void mouseMove(int x, int y);
  // What the last hit test found (the camera editor stores its own hits here too).
  void setHover(int tile, int icon);
  int hoverTile() const;
  int hoverIcon() const;
  int tileSize() const;

  // --- camera programs ---
  // Stops (by its window's process, checked to run this camera's document) and starts again.
  void restartStream(int index);
  // kind 0 console, 1 video window; sends "hide..." "true" when show is 0, else "false".
  void setStreamWindowState(int kind, int show, int index);
  // Stops the camera program of `window` when the window's process runs `documentName` (a
  // camera's document): "quit", then termination after a grace time. False when the window's
  // process runs another document or none (nothing is sent). Also serves a deleted camera.
  bool stopProgram(platform::WindowHandle window, const std::string& documentName,
                   const std::string& what);
  // A message to the manager's window that announces a reply (GUI thread): 0 handled, -1 not
  // (no announcement, no camera with that id, no reply block of the full size). A reply
  // whose text or length does not fit the block is dropped; a "getimage" picture goes to
  // every camera whose window is the one the reply names.
  std::int64_t onCopyData(const platform::ReceivedMessage& message);
  // The picture of a camera and whether it is fresh (tests, the status of a tile).
  cv::Mat frame(int index, bool* fresh = nullptr) const;
  // The send time-out of every command to a camera program (200 ms; tests on a loaded
  // machine give more).
  void setCommandTimeoutMs(int timeoutMs);
  // The time in seconds since 1970 (tests replace it).
  void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

 private:
  struct Entry {
    int32_t id = 0;
    CameraCommon common;
    CameraRecognition recognition;
    CameraControl control;
    bool windowPresent = false;
    bool plannedRun = true;
    StreamWindowLink streamWindow;
    std::shared_ptr<platform::SharedBlock> replyBlock;  // opened by the first reply
  };
  // The pictures, one per entry in table order.
  struct Frame {
    cv::Mat frame;
    bool newFrame = false;
    std::int64_t frameTime = 0;
  };

  bool valid(int index) const QOKS_REQUIRES(tableMutex_);
  void computeNextId() QOKS_REQUIRES(tableMutex_);
  cv::Mat drawTile(int index) QOKS_REQUIRES(tableMutex_);
  cv::Mat drawAddTile() QOKS_REQUIRES(tableMutex_);
  cv::Mat drawLocked(int width, int height) QOKS_REQUIRES(tableMutex_);
  int hitTestLocked(int x, int y) const QOKS_REQUIRES(tableMutex_);
  int hitTestIconLocked(int index, int x, int y) const QOKS_REQUIRES(tableMutex_);
  std::string documentPath(const std::string& documentName) const;
  void reapChildren();
  // The camera's launch claim for a start or a stop (waits for one under way); empty when the
  // manager quits or a later request `asked` for the camera (logged as the request's `what`).
  LaunchClaim claimCamera(int32_t id, std::uint64_t asked, const std::string& what);
  std::int64_t now() const;

  ManagerContext& context_;
  platform::WindowHandle replyWindow_ = 0;
  std::function<void(const cv::Mat&)> panelSink_;
  ConfigStore* store_ = nullptr;
  std::function<void()> saveMainDocument_;
  std::function<std::int64_t()> clock_;
  std::atomic<int> commandTimeoutMs_{StreamWindowLink{}.timeoutMs};
  std::unique_ptr<tbb::task_group> tasks_;

  mutable Mutex tableMutex_;  // guards the table, its layout and the hover state
  std::vector<Entry> cameras_ QOKS_GUARDED_BY(tableMutex_);
  std::vector<cv::Mat> icons_ QOKS_GUARDED_BY(tableMutex_);
  int32_t nextId_ QOKS_GUARDED_BY(tableMutex_) = 0;
  int panelWidth_ QOKS_GUARDED_BY(tableMutex_) = 0;
  int panelHeight_ QOKS_GUARDED_BY(tableMutex_) = 0;
  int tileSize_ QOKS_GUARDED_BY(tableMutex_) = 0;
  std::vector<cv::Rect> tileRects_ QOKS_GUARDED_BY(tableMutex_);  // empty: not drawn
  cv::Rect addTileRect_ QOKS_GUARDED_BY(tableMutex_);
  bool redrawPending_ QOKS_GUARDED_BY(tableMutex_) = false;
  int hoverTile_ QOKS_GUARDED_BY(tableMutex_) = kNoTile;
  int hoverIcon_ QOKS_GUARDED_BY(tableMutex_) = kNoIcon;

  mutable Mutex frameMutex_ QOKS_ACQUIRED_AFTER(tableMutex_);  // guards frames_
  std::vector<Frame> frames_ QOKS_GUARDED_BY(frameMutex_);

  mutable Mutex childrenMutex_;  // guards children_
  // Camera programs started here that outlived their start check: reaped on every update.
  std::vector<pid_t> children_ QOKS_GUARDED_BY(childrenMutex_);
};

}  // namespace qoks::manager
