#pragma once
// The on-video menu: a "Настройки" button in the bottom-right corner of the picture opens
// three buttons, "Зона", "Площадь" and "Линии", each of which opens its option editor. Enter
// saves the editor's values into the camera document and hands them to the stream, Escape
// cancels.
//
// The capture thread draws the menu on every displayed frame while the window thread feeds
// it mouse and key events; one lock of the menu guards its buttons, its state and the open
// editor for both, so an editor being closed is never drawn after it is gone.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "stream/camera/option_editors.h"
#include "stream/camera/stream_settings.h"

namespace tessaly {

// What a button does when clicked.
enum class MenuAction { openMenu, openZone, openSize, openLines };

// One half-transparent, clickable rectangle with a caption. Position and size are fractions
// of the frame.
struct Button {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::vector<std::string> captions;  // code page 1251
  int32_t current = 0;
  cv::Rect hitRect;   // of the last click or hover test
  cv::Rect drawRect;  // of the last drawing
  bool pressed = false;
  bool hovered = false;
  MenuAction action = MenuAction::openMenu;
  bool visible = true;
};

// The drawn rectangle on a cols x rows image: position and height truncated to pixels, the
// width also rounded down to a multiple of 4.
cv::Rect buttonDrawRect(const Button& button, int32_t cols, int32_t rows);
// The clickable rectangle in a W x H frame: as drawn, but the height is also rounded down
// to a multiple of 4. Both borders belong to it.
cv::Rect buttonHitRect(const Button& button, int32_t frameWidth, int32_t frameHeight);
// Whether (x, y) lies in `rect`, its right and bottom borders included.
bool hitTest(const cv::Rect& rect, int32_t x, int32_t y);

// Draws a visible button onto `image`: a patch of (120, 80, 0), or (180, 120, 0) when
// hovered, with the caption centred in it, blended as 0.3 image + 0.7 patch.
void drawButton(Button& button, cv::Mat& image);

// Menu states.
enum MenuState : int32_t {
  kMenuInitial = 0,
  kMenuClosed = 1,  // closed again; behaves as the initial state
  kMenuOpen = 2,
  kMenuZoneEditor = 3,
  kMenuOtherEditor = 4,  // the size or the lines editor
};

// Results of SettingsMenu::onKey.
inline constexpr int32_t kKeyIgnored = -1;
inline constexpr int32_t kKeyClosed = 0;
inline constexpr int32_t kKeyZoneSaved = 1;
inline constexpr int32_t kKeyOtherSaved = 2;

// The captions (code page 1251).
extern const std::string kCaptionSettings;  // "Настройки"
extern const std::string kCaptionZone;      // "Зона"
extern const std::string kCaptionSize;      // "Площадь"
extern const std::string kCaptionLines;     // "Линии"

class SettingsMenu {
 public:
  // With `drawButtons` the four buttons are made ("Настройки" visible, the others hidden);
  // without, the menu only copies frames. `settings` are the values the editors start from.
  SettingsMenu(bool drawButtons, StreamSettings settings);

  // The size of the frames the editors work on (each connection tells it).
  void setFrameSize(int32_t width, int32_t height);

  // A copy of `frame` with the open editor and the visible buttons drawn on it.
  cv::Mat draw(const cv::Mat& frame);

  // A left-button press at (x, y) in frame pixels on a W x H frame. With an editor open the
  // press goes to the editor (a handle or its shape) and -1 is returned; otherwise the
  // position of the visible button hit (its action runs), or -1.
  int32_t onClick(int32_t x, int32_t y, int32_t frameWidth, int32_t frameHeight);
  // The left button went up: an editor's drag ends.
  void onRelease();
  // A cursor move: marks the button under the cursor hovered and lets the open editor follow
  // the mouse (which drags). Returns the cursor code (11, the arrow, without an editor).
  int32_t hoverAt(int32_t x, int32_t y, int32_t frameWidth, int32_t frameHeight);
  // Enter (true) or Escape (false). Returns kKeyIgnored, kKeyClosed, kKeyZoneSaved or
  // kKeyOtherSaved. An editor saves into the document at `path` and into `edited`; when its
  // writing fails, `saveStatus` (if given) receives why.
  int32_t onKey(bool enter, const std::string& path, StreamSettings& edited,
                qoks::Status* saveStatus = nullptr);

  // For tests and the window: the state and a copy of the buttons.
  int32_t state() const;
  std::vector<Button> buttons() const;
  bool editorOpen() const;

 private:
  void runAction(MenuAction action) QOKS_REQUIRES(mutex_);
  void closeMenu() QOKS_REQUIRES(mutex_);
  void showOnly(bool settingsButton) QOKS_REQUIRES(mutex_);
  void hideAll() QOKS_REQUIRES(mutex_);

  mutable qoks::Mutex mutex_;  // guards everything below, for the capture and window threads
  int32_t state_ QOKS_GUARDED_BY(mutex_) = kMenuInitial;
  std::vector<Button> buttons_ QOKS_GUARDED_BY(mutex_);
  std::unique_ptr<COptionsView> view_ QOKS_GUARDED_BY(mutex_);
  StreamSettings settings_ QOKS_GUARDED_BY(mutex_);
  int32_t frameWidth_ QOKS_GUARDED_BY(mutex_) = 0;
  int32_t frameHeight_ QOKS_GUARDED_BY(mutex_) = 0;
};

}  // namespace tessaly
