/*
 * Drives dialog 124 through a headless host, so that filling, enabling, accepting and refusing are
 * checked without a window. A test prepares the fixture's two records, passes `run` a script that
 * works the controls, and then looks at the records or at the message boxes the host collected.
 * The dialog is modal: the script runs inside `run` and has to end the dialog with OK or Cancel.
 * Checks on control states therefore sit inside the scripts, and checks on the saved result come
 * after `run` has returned.
 */
#include "manager/dialogs/stream_recognition_dialog.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "manager/dialogs/dialog_test_support.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

using ui::Dialog;
using ui::HeadlessHost;

// A camera's recognition record with every shown field inside its range.
CameraRecognition storedRecognition() {
  CameraRecognition r;
  // The record keeps its name in code page 1251, while the dialog's texts are compared as UTF-8,
  // so the name is converted here and back again in the checks.
  r.name = utf8ToCp1251("Въезд");
  r.method = 1;
  r.delaySendSame = 2000;
  r.minConf = 0.6f;
  // These three fields have no control. Their unusual values let the accept test tell a kept field
  // from one reset to its default.
  r.showTime = 777;
  r.portServer = 4321;
  r.timeoutServerRecog = 2.5f;
  return r;
}

class StreamRecognitionDialog : public ::testing::Test {
 protected:
  int run(HeadlessHost::Script script) {
    // The script must be registered before the dialog starts, because the next call does not
    // return until the dialog has ended.
    host_.onModal(kStreamRecognitionDialog, std::move(script));
    return runStreamRecogDialog(ui_, recognition_, common_);
  }
  std::vector<std::string> messages() const {
    return testing::ruleMessages(host_, kStreamRecognitionDialog);
  }

  HeadlessHost host_;
  // Built from `host_`, so it has to stay declared after it: members are initialised in
  // declaration order.
  ui::Ui ui_{host_};
  CameraRecognition recognition_ = storedRecognition();
  CameraCommon common_;
};

TEST_F(StreamRecognitionDialog, FillsTheControlsAndFollowsTheSwitches) {
  recognition_.unShowResultVideo = true;
  recognition_.debugModeRecog = true;
  recognition_.method = 9;  // clamped to the last method
  // Below the first entry, so the sequence list is expected to show entry 0, just as method 9 ends
  // up as entry 4 of 0 to 4.
  recognition_.trajTypeSpeed = -3;
  recognition_.lineAlfa = -12.345678f;
  common_.drawOptionsButtons = true;
  run([](Dialog& d) {
    EXPECT_EQ(d.title(), "Настройка распознавания видеопотока Въезд");
    EXPECT_EQ(d.items(kRecMethod),
              (std::vector<std::string>{"Один кадр", "Два кадра подряд", "Три кадра из четырех",
                                        "Траектория: длительное стояние",
                                        "Траектория: пересечение линий"}));
    EXPECT_EQ(d.items(kRecSequence), (std::vector<std::string>{"По времени", "По кадрам"}));
    EXPECT_EQ(d.selection(kRecMethod), 4);
    EXPECT_EQ(d.selection(kRecSequence), 0);
    EXPECT_EQ(d.text(kRecDelay), "2000");
    EXPECT_EQ(d.text(kRecMinConf), "0.6");
    EXPECT_EQ(d.text(kRecLineAngle), "-12.346");  // five significant digits
    EXPECT_TRUE(d.isChecked(kRecOverlayButtons));
    // Results hidden: the debug box is disabled but keeps its state.
    EXPECT_TRUE(d.isChecked(kRecDebug));
    EXPECT_FALSE(d.isEnabled(kRecDebug));
    // The record had the results hidden, so this click clears the box, and that is what makes the
    // debug box available.
    d.click(kRecHideResults);
    EXPECT_TRUE(d.isEnabled(kRecDebug));
    EXPECT_FALSE(d.isEnabled(kRecMinSquare));
    d.click(kRecSquare);
    EXPECT_TRUE(d.isEnabled(kRecMinSquare));
    EXPECT_TRUE(d.isEnabled(kRecMaxSquare));
    EXPECT_FALSE(d.isEnabled(kRecZoneHeight));
    d.click(kRecUseZone);
    for (const int id : {kRecZoneX, kRecZoneY, kRecZoneWidth, kRecZoneHeight}) {
      EXPECT_TRUE(d.isEnabled(id)) << id;
    }
    d.click(ui::kIdCancel);
  });
}

TEST_F(StreamRecognitionDialog, TheMethodAndSequenceEnableTheirFields) {
  struct Case {
    int method;
    int sequence;
    bool delay, sequenceList, ageSeconds, ageFrames, lines;
  };
  // Methods 0 to 2 use the delay alone. Methods 3 and 4 add the sequence list, whose entry 0 opens
  // the age in seconds and entry 1 the age in frames. Method 4 also opens the line fields but
  // drops the delay: {4, 1} gives no delay, list on, seconds off, frames on, lines on.
  const Case cases[] = {
      {0, 0, true, false, false, false, false}, {1, 1, true, false, false, false, false},
      {2, 0, true, false, false, false, false}, {3, 0, true, true, true, false, false},
      {3, 1, true, true, false, true, false},   {4, 0, false, true, true, false, true},
      {4, 1, false, true, false, true, true},
  };
  run([&cases](Dialog& d) {
    for (const auto& c : cases) {
      // Choosing through the lists, as the user does; the sequence list is chosen while it
      // is enabled.
      d.choose(kRecMethod, kMethodLineCrossing);
      d.choose(kRecSequence, c.sequence);
      d.choose(kRecMethod, c.method);
      const std::string at = std::to_string(c.method) + "/" + std::to_string(c.sequence);
      EXPECT_EQ(d.isEnabled(kRecDelay), c.delay) << at;
      EXPECT_EQ(d.isEnabled(kRecSequence), c.sequenceList) << at;
      EXPECT_EQ(d.isEnabled(kRecAgeSeconds), c.ageSeconds) << at;
      EXPECT_EQ(d.isEnabled(kRecAgeFrames), c.ageFrames) << at;
      for (const int id : {kRecLinesY, kRecLineAngle, kRecLineDistance}) {
        EXPECT_EQ(d.isEnabled(id), c.lines) << at << " " << id;
      }
    }
    d.click(ui::kIdCancel);
  });
}

TEST_F(StreamRecognitionDialog, AcceptReplacesTheShownFieldsAndKeepsTheOthers) {
  recognition_.unShowResultVideo = true;
  recognition_.debugModeRecog = true;
  const int result = run([](Dialog& d) {
    // The method comes first, since the sequence list is enabled for methods 3 and 4 and not for
    // the stored method 1.
    d.choose(kRecMethod, 3);
    d.choose(kRecSequence, 1);
    // The numbers from here on sit on the limits of their rules, to show that the limits
    // themselves are accepted: 100000 for the delay, 1 and 1000 for the ages, 0.9 for the
    // confidence, and equal minimum and maximum areas.
    d.setText(kRecDelay, "100000");
    d.setText(kRecAgeFrames, "1000");
    d.setText(kRecAgeSeconds, "1");
    d.setText(kRecMinConf, "0.9");
    d.click(kRecSquare);
    d.setText(kRecMinSquare, "0.1");
    d.setText(kRecMaxSquare, "0.1");
    d.click(kRecUseZone);
    // Start plus size may reach the frame's edge exactly: 0.5 + 0.5 and 0.25 + 0.75 both give 1.
    // The leading space in the Y text must not make it unreadable.
    d.setText(kRecZoneX, "0.5");
    d.setText(kRecZoneWidth, "0.5");
    d.setText(kRecZoneY, " 0.25");
    d.setText(kRecZoneHeight, "0.75");
    // Method 3 leaves the line fields disabled, yet their texts are still read on accept: -45 is
    // expected in the record below.
    d.setText(kRecLineAngle, "-45");
    d.setText(kRecLinesY, "1");
    d.setText(kRecLineDistance, "0");
    d.click(kRecInvert);
    d.click(kRecBorder);  // off
    d.click(kRecNoTemplate);
    d.click(kRecOverlayButtons);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_TRUE(host_.shownBoxes().empty());
  const CameraRecognition& r = recognition_;
  EXPECT_EQ(r.method, 3);
  EXPECT_EQ(r.trajTypeSpeed, 1);
  EXPECT_EQ(r.delaySendSame, 100000);
  EXPECT_EQ(r.tLimitFrames, 1000);
  EXPECT_EQ(r.tLimitTime, 1);
  EXPECT_FLOAT_EQ(r.minConf, 0.9f);
  EXPECT_TRUE(r.Square);
  EXPECT_FLOAT_EQ(r.minSquare, 0.1f);
  EXPECT_TRUE(r.useZone);
  EXPECT_FLOAT_EQ(r.x, 0.5f);
  EXPECT_FLOAT_EQ(r.height, 0.75f);
  EXPECT_FLOAT_EQ(r.lineAlfa, -45.0f);
  EXPECT_TRUE(r.invert);
  EXPECT_FALSE(r.deleteBorderNumbers);
  EXPECT_TRUE(r.deleteNumbersWidthoutTemplate);
  // The debug box was disabled (results hidden) and is saved as it stood.
  EXPECT_TRUE(r.unShowResultVideo);
  EXPECT_TRUE(r.debugModeRecog);
  EXPECT_TRUE(common_.drawOptionsButtons);
  // Not shown, so kept.
  EXPECT_EQ(cp1251ToUtf8(r.name), "Въезд");
  EXPECT_EQ(r.showTime, 777);
  EXPECT_EQ(r.portServer, 4321);
  EXPECT_FLOAT_EQ(r.timeoutServerRecog, 2.5f);
}

TEST_F(StreamRecognitionDialog, EachRuleHasItsMessageAndTheLastFailingOneIsShown) {
  const char* delay = "Неправильно задана задержка при посылке такого же номера [0 - 100000]!";
  const char* ageing = "Неправильно заданы время устаревания или кадры до устаревания [1-1000]!";
  const char* square =
      "Минимальная или максимальная площадь номера вне интерваоа (0 - 1) или максимальная "
      "площадь меньше минимальной!";
  const char* zone = "Зона распознавания лежит вне границ кадра!";
  const char* lines = "Настройки линий пересечения лежат вне заданных пределах!";
  const char* conf =
      "Минимальная достоверность распознавания может быть только в пределах 0.1 - 0.9!";
  // Each row types its texts over the valid stored record and accepts; an empty message means the
  // dialog must close with OK. The stored method 1 does not use the lines or the ageing limits,
  // but their rules are checked all the same. When several rules fail, a later one replaces the
  // earlier message: delay -5 with minimum area 2 reports the area, and confidence 0 with zone X 2
  // reports the confidence.
  const testing::RuleCase cases[] = {
      {{{kRecDelay, "100000"}}, ""},
      {{{kRecDelay, "0"}}, ""},
      {{{kRecDelay, "100001"}}, delay},
      {{{kRecDelay, "-1"}}, delay},
      {{{kRecDelay, ""}}, delay},
      {{{kRecAgeSeconds, "0"}}, ageing},
      {{{kRecAgeFrames, "1001"}}, ageing},
      // The delay counts only when the ageing rule passes.
      {{{kRecDelay, "100001"}, {kRecAgeSeconds, "1001"}}, ageing},
      {{{kRecMinSquare, "-0.1"}}, square},
      {{{kRecMinSquare, "0.3"}, {kRecMaxSquare, "0.2"}}, square},
      {{{kRecMaxSquare, "1.01"}}, square},
      {{{kRecZoneX, "0.5"}, {kRecZoneWidth, "0.5"}}, ""},
      {{{kRecZoneX, "0.5"}, {kRecZoneWidth, "0.6"}}, zone},
      {{{kRecZoneY, "-0.01"}}, zone},
      {{{kRecZoneY, "0.5"}, {kRecZoneHeight, "0.51"}}, zone},
      // A zone without a positive size, typed or unreadable.
      {{{kRecZoneWidth, "0"}}, zone},
      {{{kRecZoneHeight, "-0.5"}}, zone},
      {{{kRecZoneWidth, "abc"}}, zone},
      {{{kRecLineAngle, "-45"}}, ""},
      {{{kRecLineAngle, "45"}}, ""},
      {{{kRecLineAngle, "45.1"}}, lines},
      {{{kRecLineAngle, ""}}, lines},
      {{{kRecLinesY, "1.5"}}, lines},
      {{{kRecLineDistance, "-0.1"}}, lines},
      {{{kRecMinConf, "0.1"}}, ""},
      {{{kRecMinConf, "0.9"}}, ""},
      {{{kRecMinConf, "0.09"}}, conf},
      {{{kRecMinConf, "0.91"}}, conf},
      {{{kRecMinConf, "x"}}, conf},
      // Several broken rules: the last one in the table's order decides.
      {{{kRecDelay, "-5"}, {kRecMinSquare, "2"}}, square},
      {{{kRecAgeFrames, "0"}, {kRecZoneX, "2"}, {kRecLinesY, "2"}}, lines},
      {{{kRecMinConf, "0"}, {kRecZoneX, "2"}}, conf},
  };
  for (const auto& c : cases) {
    host_.clearShownBoxes();
    // An accepted row changes the record, so it is restored along with the box list; otherwise one
    // row's values would leak into the next.
    recognition_ = storedRecognition();
    testing::expectOutcome(c, run(testing::acceptScript(c)), host_, kStreamRecognitionDialog);
    // An accepted row may rewrite the record, so the comparison below applies to refused rows
    // alone.
    if (std::string(c.message).empty()) continue;
    EXPECT_EQ(recognition_, storedRecognition()) << c.texts.front().second;
  }
}

}  // namespace
}  // namespace qoks::manager
