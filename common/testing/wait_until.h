#pragma once
// Waiting in tests: the one way a test (or its fixture) waits for something another thread or
// process does.
//
//   ASSERT_TRUE(waitUntil([&] { return receiver.requests().size() >= 3; }));
//   ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); }, std::chrono::minutes(2)));
//
// The condition is asked at once and then again after short pauses until it holds or the limit
// has passed; it is asked one last time after the limit, so a condition that came true while
// the waiter slept is never reported as missed. The limit only ends a broken run: it is not a
// timing assertion, and a test never proves speed with it (benchmarks measure speed). Choose it
// for a machine loaded far beyond its cores, where a step that takes milliseconds alone can take
// seconds; the default suits anything that waits on another process.
//
// The answer is a ::testing::AssertionResult: inside ASSERT_TRUE/EXPECT_TRUE a wait that ran
// out reports the awaited expression (the macro's text) together with the limit and how often
// the condition was asked; elsewhere it converts to bool explicitly (`if (waitUntil(...))`).
// The condition runs on the waiting thread; it must be cheap and free of assertions of its own.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace qoks::testing {

// A limit generous enough for a step that needs another process or a server on a machine that
// runs the whole suite in parallel beside other builds.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::minutes(1);
// The same limit for the calls that take their own in milliseconds (a message that waits for its
// receiver to handle it, a reply, a process's end).
inline constexpr int kWaitLimitMs = static_cast<int>(kWaitLimit.count());

template <typename Condition>
::testing::AssertionResult waitUntil(Condition&& condition,
                                     std::chrono::milliseconds timeout = kWaitLimit) {
  // The first pauses are short, so a condition that comes true soon is seen soon; later ones
  // grow to a few tens of milliseconds, so a long wait does not take a core from the code it
  // waits for.
  constexpr std::chrono::milliseconds kFirstPause{1};
  constexpr std::chrono::milliseconds kLongestPause{20};

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause = kFirstPause;
  long asked = 0;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    ++asked;
    if (condition()) return ::testing::AssertionSuccess();
    if (late) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
  return ::testing::AssertionFailure() << "the condition did not hold within " << timeout.count()
                                       << " ms; asked " << asked << " times";
}

}  // namespace qoks::testing
