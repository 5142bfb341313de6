#pragma once
// The pictures the manager shows, read from the folder "images" beside the programs: the seven
// pictures of the main panel's command buttons, the twelve state icons of the camera tiles (in
// the camera table's order) and the tray icon. tools/images/draw_pictures.py draws them.
//
// The tile icons are added onto the tile with saturation, so they are light shapes on black
// (black changes nothing); the button pictures and the tray icon are ordinary pictures with
// transparency.
#include <filesystem>
#include <opencv2/core.hpp>

#include "manager/templates.h"
#include "manager/ui/dialog.h"

namespace qoks::manager {

struct ButtonPicture {
  int control;
  const char* file;
};
inline constexpr ButtonPicture kButtonPictures[] = {
    {kStartAll, "button1.png"},
    {kStopAll, "button2.png"},
    {kRecognitionSettings, "button3.png"},
    {kRestartControlSettings, "button4.png"},
    {kControlSettings, "button5.png"},
    {kWhiteLists, "button6.png"},
    {kMessengers, "button7.png"},
};
// Side of the button pictures' canvas in pixels (a button of the panel is 60 x 40 dialog
// units, about 90 x 65 pixels with the dialog font; the picture keeps its proportions in it).
inline constexpr int kButtonPictureWidth = 80;
inline constexpr int kButtonPictureHeight = 56;

inline constexpr const char* kTileIconFiles[] = {
    "runstatus.png",       "runstatusoff.png",    "brun.png",
    "bstop.png",           "bsvideo.png",         "bsrecog.png",
    "bsdirect.png",        "bsdelete.png",        "bsshowwindowon.png",
    "bsshowwindowoff.png", "bsshowconsoleon.png", "bsshowconsoloff.png",
};
// The icons are drawn this large and scaled down to the tile's icon square (an eighth of the
// tile's side, at most about 64 pixels on a large screen).
inline constexpr int kTileIconSide = 64;

inline constexpr const char* kTrayIconFile = "loskett.png";
inline constexpr int kTrayIconSide = 64;

std::filesystem::path picturesFolder(const std::filesystem::path& programFolder);

// An image file with its alpha channel; empty when the file is missing or unreadable.
cv::Mat readImage(const std::filesystem::path& path);
// An image file as an RGBA picture; empty when missing or unreadable.
ui::Picture loadPicture(const std::filesystem::path& path);

}  // namespace qoks::manager
