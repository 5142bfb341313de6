/*
 * Lays four caption buttons over a video frame and turns presses, hovers and keys into a small
 * state machine that opens, saves or drops one option editor at a time. A click is offered to the
 * open editor first, then to the visible buttons, whose action in runAction switches the state and
 * builds the editor from the stored settings. Enter and Escape end in closeMenu, which brings the
 * first button back. The public methods take the same lock, since drawing and input come from
 * different threads; the private helpers expect it to be held already. The frame size has to be
 * set before an editor can open.
 */
#include "stream/camera/settings_menu.h"

#include <opencv2/imgproc.hpp>

#include "common/text_image.h"

namespace tessaly {

namespace {

// Every button's size and row, as fractions of the frame.
constexpr float kButtonWidth = 0.19f;
// These fractions are shared by the four buttons, so a button differs from its neighbours in its
// x, caption, action and first visibility.
constexpr float kButtonHeight = 0.07f;
constexpr float kButtonRow = 0.91f;
// Button patches and their caption (blue, green, red; colour values for the text).
const cv::Scalar kButtonFill(120, 80, 0);
const cv::Scalar kButtonHoverFill(180, 120, 0);
constexpr qoks::ColorRef kCaptionColor = 0xC8C8C8;
constexpr qoks::ColorRef kCaptionShadow = 0x785000;
// Share of the frame kept under a button's patch.
constexpr double kButtonImageWeight = 0.3;
// Editor colours (blue, green, red, fourth).
const cv::Scalar kEditorColor(80, 120, 0, 0);
const cv::Scalar kSizeOuterColor(120, 80, 0, 0);
const cv::Scalar kLineLowerHandleColor(0, 80, 120, 0);

// Integer division drops the remainder, so 190 becomes 188 and 121 becomes 120.
constexpr int32_t roundDownTo4(int32_t value) { return value / 4 * 4; }

// Truncated pixels of a fraction, multiplied in single precision as the fractions are held.
int32_t pixels(int32_t size, float fraction) {
  // Doing this in double precision could move a product across a whole number and shift a
  // rectangle by one pixel against the expected ones.
  return static_cast<int32_t>(static_cast<float>(size) * fraction);
}

}  // namespace

// The captions are written as byte escapes, so the encoding of the source file cannot alter them.
const std::string kCaptionSettings = "\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8";
const std::string kCaptionZone = "\xC7\xEE\xED\xE0";
const std::string kCaptionSize = "\xCF\xEB\xEE\xF9\xE0\xE4\xFC";
const std::string kCaptionLines = "\xCB\xE8\xED\xE8\xE8";

// On a 1920 x 1080 image a button is 364.8 by 75.6 pixels, which gives 364 x 75.
cv::Rect buttonDrawRect(const Button& button, int32_t cols, int32_t rows) {
  return {pixels(cols, button.x), pixels(rows, button.y), roundDownTo4(pixels(cols, button.width)),
          pixels(rows, button.height)};
}

// Here the 75 rows of a 1080-line frame become 72, so the lowest drawn rows of a button may not
// react to the mouse.
cv::Rect buttonHitRect(const Button& button, int32_t frameWidth, int32_t frameHeight) {
  return {pixels(frameWidth, button.x), pixels(frameHeight, button.y),
          roundDownTo4(pixels(frameWidth, button.width)),
          roundDownTo4(pixels(frameHeight, button.height))};
}

bool hitTest(const cv::Rect& rect, int32_t x, int32_t y) {
  // With both borders included, a rectangle 188 wide accepts 189 columns: x = 800 to 988.
  return x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height;
}

// The image must hold three 8-bit channels, because the patch does and the blend needs both to
// have one type. The drawn rectangle is stored before clipping, so it may reach beyond the image.
void drawButton(Button& button, cv::Mat& image) {
  if (!button.visible || image.empty()) return;
  button.drawRect = buttonDrawRect(button, image.cols, image.rows);
  // Taking a region outside the image would make OpenCV throw, so the patch is cut to the part
  // that lies on it.
  const cv::Rect area = button.drawRect & cv::Rect(0, 0, image.cols, image.rows);
  if (area.empty()) return;
  const int32_t h = button.drawRect.height;
  cv::Mat patch(button.drawRect.size(), CV_8UC3, button.hovered ? kButtonHoverFill : kButtonFill);
  if (!button.captions.empty()) {
    // The remainder keeps the index inside the list even if the captions have changed since the
    // last click.
    const size_t at = static_cast<size_t>(button.current) % button.captions.size();
    qoks::drawTextToImage(patch, "arial", h / 2, button.captions[at], {0, h / 4}, kCaptionColor,
                          kCaptionShadow, qoks::kTextCenter, nullptr);
  }
  // This is a view on the image's own pixels, so blending into it changes the image itself.
  cv::Mat under = image(area);
  // The same cut is applied in the patch's own coordinates, which keeps both regions equal in size
  // and the caption in place.
  const cv::Mat over = patch(
      cv::Rect(area.x - button.drawRect.x, area.y - button.drawRect.y, area.width, area.height));
  cv::addWeighted(under, kButtonImageWeight, over, 1.0 - kButtonImageWeight, 0.0, under);
}

SettingsMenu::SettingsMenu(bool drawButtons, StreamSettings settings)
    : settings_(std::move(settings)) {
  if (!drawButtons) return;
  // The order matters: showOnly treats position 0 as the settings button, and onClick returns
  // these positions. The first and last buttons share x = 0.8, which works because they are not
  // shown together.
  const struct {
    const std::string& caption;
    float x;
    bool visible;
    MenuAction action;
  } kButtons[] = {{kCaptionSettings, 0.8f, true, MenuAction::openMenu},
                  {kCaptionZone, 0.4f, false, MenuAction::openZone},
                  {kCaptionSize, 0.6f, false, MenuAction::openSize},
                  {kCaptionLines, 0.8f, false, MenuAction::openLines}};
  qoks::MutexLock lock(mutex_);
  for (const auto& b : kButtons) {
    Button button;
    button.x = b.x;
    button.y = kButtonRow;
    button.width = kButtonWidth;
    button.height = kButtonHeight;
    button.captions = {b.caption};
    button.action = b.action;
    button.visible = b.visible;
    buttons_.push_back(std::move(button));
  }
}

// This is the size the editors are built with; the hit tests use the size passed with each mouse
// event instead. An editor already open keeps the size it was given.
void SettingsMenu::setFrameSize(int32_t width, int32_t height) {
  qoks::MutexLock lock(mutex_);
  frameWidth_ = width;
  frameHeight_ = height;
}

cv::Mat SettingsMenu::draw(const cv::Mat& frame) {
  qoks::MutexLock lock(mutex_);
  // Without an editor the frame is cloned, so the buttons are not blended into the caller's
  // pixels. The buttons come after the editor and therefore lie on top of it.
  cv::Mat out = view_ ? drawOptionsView(*view_, frame) : frame.clone();
  for (Button& button : buttons_) drawButton(button, out);
  return out;
}

int32_t SettingsMenu::onClick(int32_t x, int32_t y, int32_t frameWidth, int32_t frameHeight) {
  qoks::MutexLock lock(mutex_);
  // A press the editor takes (a handle, or its shape) does not reach the buttons.
  if (view_ && view_->press(x, y)) return -1;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    Button& button = buttons_[i];
    if (!button.visible) continue;
    // The rectangle is worked out anew for every press, as the frame size may differ from the last
    // one.
    button.hitRect = buttonHitRect(button, frameWidth, frameHeight);
    if (!hitTest(button.hitRect, x, y)) continue;
    button.pressed = true;
    if (!button.captions.empty()) {
      // Steps to the next caption and wraps round; with a single caption the position stays 0.
      button.current = (button.current + 1) % static_cast<int32_t>(button.captions.size());
    }
    // The action changes the visibility of buttons but not their number, so the reference and the
    // position stay valid.
    runAction(button.action);
    return static_cast<int32_t>(i);
  }
  return -1;
}

void SettingsMenu::onRelease() {
  qoks::MutexLock lock(mutex_);
  if (view_) view_->release();
}

int32_t SettingsMenu::hoverAt(int32_t x, int32_t y, int32_t frameWidth, int32_t frameHeight) {
  qoks::MutexLock lock(mutex_);
  for (Button& button : buttons_) {
    button.hovered = false;
    // Without a frame size there is nothing to test against, and the hover mark has already been
    // cleared.
    if (!button.visible || frameWidth <= 0 || frameHeight <= 0) continue;
    button.hitRect = buttonHitRect(button, frameWidth, frameHeight);
    if (hitTest(button.hitRect, x, y)) {
      button.hovered = true;
      break;
    }
  }
  return view_ ? view_->trackMouse(x, y) : kCursorArrow;
}

int32_t SettingsMenu::onKey(bool enter, const std::string& path, StreamSettings& edited,
                            qoks::Status* saveStatus) {
  qoks::MutexLock lock(mutex_);
  // Covers both the initial and the closed state, which are numbered below kMenuOpen.
  if (state_ < kMenuOpen) return kKeyIgnored;
  if (!enter) {
    if (view_) {
      (void)view_->cancel(path, edited);
      // The caller's values become the starting point of the next editor, after a cancel as well
      // as after a save.
      settings_ = edited;
    }
    closeMenu();
    return kKeyClosed;
  }
  // Enter has nothing to save while just the three buttons are shown, so the menu stays open.
  if (state_ == kMenuOpen) return kKeyIgnored;
  if (view_) {
    qoks::Status saved = view_->save(path, edited);
    // The returned key code is the same whether or not the write succeeded; this status alone
    // tells the difference.
    if (saveStatus != nullptr) *saveStatus = saved;
    settings_ = edited;
  }
  // Maps state 3 to kKeyZoneSaved (1) and state 4 to kKeyOtherSaved (2). It must be taken before
  // closeMenu overwrites the state.
  const int32_t result = state_ - 2;
  closeMenu();
  return result;
}

int32_t SettingsMenu::state() const {
  qoks::MutexLock lock(mutex_);
  return state_;
}

std::vector<Button> SettingsMenu::buttons() const {
  qoks::MutexLock lock(mutex_);
  return buttons_;
}

bool SettingsMenu::editorOpen() const {
  qoks::MutexLock lock(mutex_);
  return view_ != nullptr;
}

void SettingsMenu::showOnly(bool settingsButton) {
  // With true, position 0 is shown and the rest hidden; with false it is the other way round.
  for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i].visible = (i == 0) == settingsButton;
}

void SettingsMenu::hideAll() {
  for (Button& button : buttons_) button.visible = false;
}

void SettingsMenu::closeMenu() {
  if (buttons_.size() >= 4) showOnly(true);
  view_.reset();
  state_ = kMenuClosed;
}

// The caller holds the lock. The menu states are entered only when all four buttons exist.
void SettingsMenu::runAction(MenuAction action) {
  const bool full = buttons_.size() >= 4;
  const int32_t w = frameWidth_;
  const int32_t h = frameHeight_;
  if (action == MenuAction::openMenu) {
    if (!full) return;
    showOnly(false);
    view_.reset();
    state_ = kMenuOpen;
    return;
  }
  // An editor needs the frame it works on.
  if (w <= 0 || h <= 0) return;
  // Done after the size check, so a click that comes before the frame size is known leaves the
  // buttons on screen. Once hidden, they come back through closeMenu.
  if (full) hideAll();
  switch (action) {
    case MenuAction::openZone:
      if (full) state_ = kMenuZoneEditor;
      view_ = std::make_unique<COpionsViewAreaRecog>(
          cv::Rect2f(settings_.x, settings_.y, settings_.width, settings_.height), w, h,
          kEditorColor);
      break;
    case MenuAction::openSize:
      if (full) state_ = kMenuOtherEditor;
      view_ = std::make_unique<COptionsViewSizeNomer>(settings_.minSquare, settings_.maxSquare, w,
                                                      h, kEditorColor, kSizeOuterColor);
      break;
    case MenuAction::openLines:
      if (full) state_ = kMenuOtherEditor;
      view_ = std::make_unique<COptionsViewLineIntersection>(settings_.linesY, settings_.lineAlfa,
                                                             settings_.lineDist, w, h, kEditorColor,
                                                             kLineLowerHandleColor);
      break;
    // Already handled by the early return above; listed so that the switch names every action.
    case MenuAction::openMenu:
      break;
  }
}

}  // namespace tessaly
