#pragma once
// A picture of an X display's whole screen (BGR), for checking what windows show.
#include <string>

#include <opencv2/core.hpp>

namespace tessaly::testing {

// The root window of `display` (":<n>"); empty when the display cannot be opened.
cv::Mat grabScreen(const std::string& display);

// Asks the top-level window titled `title` to close, as a window manager's close button does
// (WM_DELETE_WINDOW). False when no such window is there.
bool requestClose(const std::string& display, const std::string& title);

// Whether every pixel of `area` in `image` lies within `tolerance` of `bgr` in each channel.
bool areaIs(const cv::Mat& image, const cv::Rect& area, const cv::Vec3b& bgr, int tolerance = 4);

}  // namespace tessaly::testing
