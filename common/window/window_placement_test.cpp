#include "common/window/window_placement.h"

#include <GLFW/glfw3.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/xvfb.h"

namespace qoks {
namespace {

// A private X server (local sockets only) on a display number it picks itself, with one
// 1280x1024 screen, and a GLFW window on it.
class WindowOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwInitDone_ = true;
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    window_ = glfwCreateWindow(200, 100, "placement", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    if (window_ != nullptr) glfwDestroyWindow(window_);
    if (glfwInitDone_) glfwTerminate();
  }

  // Polls events until the window stands at (x, y) with size (w, h) or a generous number of
  // rounds has passed; returns where it stands then.
  WindowPlacement settle(const WindowPlacement& expected) {
    WindowPlacement now;
    for (int round = 0; round < 500; ++round) {
      glfwWaitEventsTimeout(0.01);
      glfwGetWindowPos(window_, &now.x, &now.y);
      glfwGetWindowSize(window_, &now.width, &now.height);
      if (now == expected) break;
    }
    return now;
  }

  qoks::testing::Xvfb xvfb_;
  bool glfwInitDone_ = false;
  GLFWwindow* window_ = nullptr;
};

TEST_F(WindowOnXvfb, PlacesTheWindowOnTheMonitor) {
  const std::vector<GLFWmonitor*> monitors = collectMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0], glfwGetPrimaryMonitor());

  // x = -1 centres horizontally on the work area and keeps y.
  ASSERT_TRUE(placeWindowOnMonitor(window_, -1, 100, 400, 300, 0));
  EXPECT_EQ(settle({440, 100, 400, 300}), (WindowPlacement{440, 100, 400, 300}));

  // An index beyond the monitors takes the one nearest to (x, y); a window wholly outside its
  // work area is pulled in.
  ASSERT_TRUE(placeWindowOnMonitor(window_, 3000, 2000, 320, 240, 5));
  EXPECT_EQ(settle({960, 784, 320, 240}), (WindowPlacement{960, 784, 320, 240}));

  // A window overlapping the work area keeps its position.
  ASSERT_TRUE(placeWindowOnMonitor(window_, 1200, 20, 320, 240, 0));
  EXPECT_EQ(settle({1200, 20, 320, 240}), (WindowPlacement{1200, 20, 320, 240}));

  // A negative size is refused and leaves the window where it is.
  EXPECT_FALSE(placeWindowOnMonitor(window_, 10, 10, -1, 240, 0));
  EXPECT_FALSE(placeWindowOnMonitor(window_, 10, 10, 320, -5, 0));
  EXPECT_EQ(settle({1200, 20, 320, 240}), (WindowPlacement{1200, 20, 320, 240}));
}

}  // namespace
}  // namespace qoks
