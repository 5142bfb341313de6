/*
 * Lets a test look at an X display and act on it: grabScreen copies the root window into a BGR
 * matrix, areaIs compares a rectangle of such a matrix with a colour, and requestClose sends a
 * close message to a titled window. The two X functions each open their own connection and close
 * it before returning, so calls share no state.
 */
#include "stream/camera/testing/screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace tessaly::testing {

cv::Mat grabScreen(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return {};
  const Window root = DefaultRootWindow(x);
  XWindowAttributes attributes;
  XGetWindowAttributes(x, root, &attributes);
  XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  // Stays empty when XGetImage gives null, so callers see the same result as for a display that
  // cannot be opened.
  cv::Mat out;
  if (image != nullptr) {
    out.create(attributes.height, attributes.width, CV_8UC3);
    for (int row = 0; row < attributes.height; ++row) {
      for (int col = 0; col < attributes.width; ++col) {
        const unsigned long pixel = XGetPixel(image, col, row);
        // The low byte goes first: pixel 0x112233 becomes (0x33, 0x22, 0x11), which is BGR where
        // the visual keeps red in bits 16 to 23.
        out.at<cv::Vec3b>(row, col) =
            cv::Vec3b(static_cast<uchar>(pixel & 0xFF), static_cast<uchar>((pixel >> 8) & 0xFF),
                      static_cast<uchar>((pixel >> 16) & 0xFF));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return out;
}

bool requestClose(const std::string& display, const std::string& title) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  Window root = DefaultRootWindow(x);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool sent = false;
  if (XQueryTree(x, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && !sent; ++i) {
      char* name = nullptr;
      if (XFetchName(x, children[i], &name) == 0 || name == nullptr) continue;
      const bool match = title == name;
      XFree(name);
      if (!match) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      // With no event mask the message goes to the client that created the window; true means it
      // was sent, not that the window has closed.
      sent = XSendEvent(x, children[i], False, NoEventMask, &event) != 0;
    }
    if (children != nullptr) XFree(children);
  }
  XSync(x, False);
  XCloseDisplay(x);
  return sent;
}

bool areaIs(const cv::Mat& image, const cv::Rect& area, const cv::Vec3b& bgr, int tolerance) {
  // Clipping alters an area that sticks out of the image, so it is refused before at() could read
  // outside the matrix.
  const cv::Rect inside = area & cv::Rect(0, 0, image.cols, image.rows);
  if (inside != area || area.empty()) return false;
  for (int row = area.y; row < area.y + area.height; ++row) {
    for (int col = area.x; col < area.x + area.width; ++col) {
      const cv::Vec3b p = image.at<cv::Vec3b>(row, col);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(static_cast<int>(p[c]) - static_cast<int>(bgr[c])) > tolerance) return false;
      }
    }
  }
  return true;
}

}  // namespace tessaly::testing
