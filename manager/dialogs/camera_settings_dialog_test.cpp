/*
 * Drives dialog 120 from start to finish through a headless UI host. A script registered for the
 * dialog clicks and types in its controls, and the test then looks at the dialog's result, at the
 * message boxes the host recorded and at the CameraCommon the dialog worked on. Tests that repeat
 * the dialog for a table of cases clear the recorded boxes first, because the host belongs to the
 * fixture and outlives a single run. parseCameras is called directly, and discovery mostly runs on
 * small functions that stand in for the scan and the probe dialog.
 */
#include "manager/dialogs/camera_settings_dialog.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/testing/test_support.h"
#include "common/text.h"
#include "manager/dialogs/dialog_test_support.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

using ui::Dialog;
using ui::HeadlessHost;
using ui::MessageBoxStyle;

// A camera as the editor hands it to the dialog: every field away from its default.
CameraCommon storedCamera() {
  CameraCommon c;
  c.videoPath = "rtsp://10.0.0.5/live";
  // The record holds the name in code page 1251 while the controls work in UTF-8, so a test can
  // compare a control's text with a literal but has to convert the name it takes from a record.
  c.videoName = utf8ToCp1251("Въезд");
  c.width = 1920;
  c.height = 1080;
  // The window's place and size have no control in dialog 120. The accept test compares them with
  // a fresh storedCamera() to prove that they survive.
  c.xWindow = 11;
  c.yWindow = 22;
  c.widthWindow = 333;
  c.heightWindow = 444;
  c.fps = 12.5f;
  c.reconnect = true;
  c.secondsToReconnect = 7;
  c.attempts = 3;
  c.ID = 5;
  c.autoRun = true;
  c.drawOptionsButtons = true;
  c.writeVideo = true;
  c.videoChunk = 300;
  c.display = 2;
  c.tcp = true;
  return c;
}

// Gives each test its own host and UI, so boxes and scripts of one test cannot reach another.
class CameraSettingsDialog : public ::testing::Test {
 protected:
  // Runs the dialog on `record` with `script`; returns the dialog's result.
  int run(CameraCommon& record, HeadlessHost::Script script,
          const CameraDiscovery& discovery = {}) {
    // The script has to be registered before the dialog starts, because the next call returns only
    // with the dialog's result. A script therefore closes the dialog itself, with OK or cancel.
    host_.onModal(kCameraSettingsDialog, std::move(script));
    return runCameraSettingsDialog(ui_, record, discovery);
  }
  // The texts of the message boxes shown, each checked for the rule-error caption and style.
  std::vector<std::string> messages() const {
    return testing::ruleMessages(host_, kCameraSettingsDialog);
  }

  // Declared before ui_, whose initializer uses it: members are constructed in the order of their
  // declaration and destroyed in reverse.
  HeadlessHost host_;
  ui::Ui ui_{host_};
};

TEST_F(CameraSettingsDialog, FillsTheControlsFromTheRecord) {
  CameraCommon record = storedCamera();
  record.width = 0xFFFFFFFFu;  // a stored -1
  record.fps = 5.0f;
  record.writeOnlyNumObj = false;
  record.decodeDirectX = true;
  run(record, [](Dialog& d) {
    EXPECT_EQ(d.title(), "Редактирование видеопотока");
    EXPECT_EQ(d.text(kCamName), "Въезд");
    EXPECT_EQ(d.text(kCamSource), "rtsp://10.0.0.5/live");
    // The box shows the unsigned value and not -1. The rule test below expects this same text to
    // be refused on accept, so such a record cannot be accepted until the width is corrected.
    EXPECT_EQ(d.text(kCamWidth), "4294967295");
    EXPECT_EQ(d.text(kCamHeight), "1080");
    // A whole frame rate is shown without a decimal part: 5.0f becomes "5".
    EXPECT_EQ(d.text(kCamFps), "5");
    EXPECT_EQ(d.text(kCamReconnectSeconds), "7");
    EXPECT_EQ(d.text(kCamChunk), "300");
    EXPECT_TRUE(d.isChecked(kCamTcp));
    EXPECT_TRUE(d.isChecked(kCamDecodeDirectX));
    EXPECT_TRUE(d.isChecked(kCamWriteVideo));
    // Reconnection on: its two boxes open; recording on without "only with objects": the
    // group opens except the two object kinds.
    EXPECT_TRUE(d.isEnabled(kCamReconnectSeconds));
    EXPECT_TRUE(d.isEnabled(kCamAttempts));
    EXPECT_TRUE(d.isEnabled(kCamWriteOnlyObjects));
    EXPECT_TRUE(d.isEnabled(kCamChunk));
    EXPECT_FALSE(d.isEnabled(kCamWriteTransport));
    EXPECT_FALSE(d.isEnabled(kCamWritePerson));
    d.click(ui::kIdCancel);
  });
  // A record with default settings has reconnection and recording off, so both groups start
  // closed, and newCamera alone selects the other title.
  CameraCommon added;
  added.newCamera = true;
  EXPECT_EQ(run(added,
                [](Dialog& d) {
                  EXPECT_EQ(d.title(), "Добавить видеопоток");
                  EXPECT_FALSE(d.isEnabled(kCamReconnectSeconds));
                  EXPECT_FALSE(d.isEnabled(kCamWriteOnlyObjects));
                  d.click(ui::kIdCancel);
                }),
            ui::kIdCancel);
  EXPECT_TRUE(added.newCamera);  // cancel changes nothing
}

TEST_F(CameraSettingsDialog, ClicksEnableTheirGroupsAndKeepOneDecoder) {
  // The boxes clicked below start unchecked in a default record, so the first click on each turns
  // it on and the second turns it off.
  CameraCommon record;
  run(record, [](Dialog& d) {
    d.click(kCamReconnect);
    EXPECT_TRUE(d.isEnabled(kCamReconnectSeconds));
    EXPECT_TRUE(d.isEnabled(kCamAttempts));
    d.click(kCamReconnect);
    EXPECT_FALSE(d.isEnabled(kCamAttempts));

    d.click(kCamDecodeNvidia);
    d.click(kCamTcp);  // no effect on the decoders
    EXPECT_TRUE(d.isChecked(kCamDecodeNvidia));
    // NVIDIA is checked at this point; checking DirectX has to clear it, since at most one decoder
    // may be chosen.
    d.click(kCamDecodeDirectX);
    EXPECT_TRUE(d.isChecked(kCamDecodeDirectX));
    EXPECT_FALSE(d.isChecked(kCamDecodeNvidia));
    d.click(kCamDecodeDirectX);  // unchecking clears the other box as well
    // Both decoders are off after the previous click, so this one checks NVIDIA and DirectX has to
    // stay clear.
    d.click(kCamDecodeNvidia);
    EXPECT_FALSE(d.isChecked(kCamDecodeDirectX));

    // The group opens in two steps: recording opens the general boxes, and the two object kinds
    // also need "only with objects".
    d.click(kCamWriteVideo);
    EXPECT_TRUE(d.isEnabled(kCamWriteOnlyObjects));
    EXPECT_TRUE(d.isEnabled(kCamWriteHeight));
    EXPECT_FALSE(d.isEnabled(kCamWriteTransport));
    d.click(kCamWriteOnlyObjects);
    EXPECT_TRUE(d.isEnabled(kCamWriteTransport));
    EXPECT_TRUE(d.isEnabled(kCamWritePerson));
    // Switching recording off closes both steps at once, although "only with objects" is still
    // checked.
    d.click(kCamWriteVideo);
    for (const int id : {kCamWriteOnlyObjects, kCamWriteTransport, kCamWritePerson, kCamChunk,
                         kCamWriteWidth, kCamWriteHeight}) {
      EXPECT_FALSE(d.isEnabled(id)) << id;
    }
    EXPECT_TRUE(d.isChecked(kCamWriteOnlyObjects));  // disabled boxes keep their state
    d.click(ui::kIdCancel);
  });
}

TEST_F(CameraSettingsDialog, AcceptReadsEveryControlAndKeepsWhatItDoesNotShow) {
  CameraCommon record = storedCamera();
  const int result = run(record, [](Dialog& d) {
    // White space around the source is trimmed, tabs and line ends included, whereas the name on
    // the next line keeps its spaces.
    d.type(kCamSource, "  \t rtsp://cam/1 \n");
    d.type(kCamName, " Камера 2 ");
    // Leading space is skipped and reading stops at the first character after the digits, so "
    // 640px" gives 640. The height shows that a plus sign is accepted.
    d.type(kCamWidth, " 640px");
    d.type(kCamHeight, "+480");
    d.type(kCamFps, "12.5");
    // Zero attempts is a valid value, and the chunk of 500 and the write width of 20000 below are
    // the highest values allowed. None of them may raise a message.
    d.type(kCamAttempts, "0");
    d.type(kCamChunk, "500");
    d.type(kCamWriteWidth, "20000");
    d.click(kCamShowConsole);
    d.click(kCamTcp);  // off
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_TRUE(host_.shownBoxes().empty());
  EXPECT_EQ(record.videoPath, "rtsp://cam/1");
  EXPECT_EQ(cp1251ToUtf8(record.videoName), " Камера 2 ");
  EXPECT_EQ(record.width, 640u);
  EXPECT_EQ(record.height, 480u);
  EXPECT_FLOAT_EQ(record.fps, 12.5f);
  EXPECT_EQ(record.attempts, 0u);
  EXPECT_EQ(record.videoChunk, 500);
  EXPECT_EQ(record.widthWrite, 20000u);
  EXPECT_TRUE(record.showConsole);
  EXPECT_FALSE(record.tcp);
  EXPECT_TRUE(record.reconnect);
  // Not shown, so kept: id, run switch, window, display and the overlay switch.
  const CameraCommon before = storedCamera();
  EXPECT_EQ(record.ID, before.ID);
  EXPECT_EQ(record.autoRun, before.autoRun);
  EXPECT_EQ(record.xWindow, before.xWindow);
  EXPECT_EQ(record.yWindow, before.yWindow);
  EXPECT_EQ(record.widthWindow, before.widthWindow);
  EXPECT_EQ(record.heightWindow, before.heightWindow);
  EXPECT_EQ(record.display, before.display);
  EXPECT_EQ(record.drawOptionsButtons, before.drawOptionsButtons);
  EXPECT_FALSE(record.newCamera);
}

TEST_F(CameraSettingsDialog, EachRuleHasItsMessageAndTheLastFailingOneIsShown) {
  // One message for each rule. The combined cases at the end of the table fix part of the order of
  // checking: FPS comes after source, width after FPS and seconds, chunk after attempts, and write
  // height after source.
  const char* source = "Не задан или задан неправильно видеопоток - нужно больше 3-х символов!";
  const char* fps = "Неправильно заданно значение FPS - можно в диапазоне от 0 до 1000!";
  const char* seconds =
      "Неправильное количество секунд до переподключения - можно в диапазоне от 1 и до 1000!";
  const char* width = "Неправильно заданно значение ширины [0 - 20000]!";
  const char* height = "Неправильно заданно значение высоты [0 - 20000]!";
  const char* attempts = "Неправильно заданно количество попыток - можно в диапазоне от 0 до 1000!";
  const char* chunk = "Размер чанка может быть в пределах [1,500]!";
  const char* writeWidth = "Неправильно заданно значение ширины записи [0 - 20000]!";
  const char* writeHeight = "Неправильно заданно значение высоты записи [0 - 20000]!";
  // Each case lists the texts typed into boxes and the message expected, which is empty when the
  // accept goes through. The values sit on both sides of a limit: FPS 1000 passes and 1001 fails,
  // chunk 1 passes and 0 fails. The source " ab " has four characters but only two once trimmed.
  const testing::RuleCase cases[] = {
      {{{kCamSource, "abc"}}, ""},
      {{{kCamSource, " ab "}}, source},
      {{{kCamFps, "abc"}}, fps},
      {{{kCamFps, "1001"}}, fps},
      {{{kCamFps, "-0.5"}}, fps},
      {{{kCamFps, "1000"}}, ""},
      {{{kCamFps, "0"}}, ""},
      {{{kCamReconnectSeconds, "0"}}, seconds},
      {{{kCamReconnectSeconds, "1001"}}, seconds},
      {{{kCamWidth, "20001"}}, width},
      {{{kCamWidth, "-1"}}, width},
      {{{kCamWidth, "4294967295"}}, width},
      {{{kCamHeight, ""}}, height},
      {{{kCamAttempts, "1001"}}, attempts},
      {{{kCamChunk, "0"}}, chunk},
      {{{kCamChunk, "501"}}, chunk},
      {{{kCamChunk, "1"}}, ""},
      {{{kCamWriteWidth, "x"}}, writeWidth},
      {{{kCamWriteHeight, "20001"}}, writeHeight},
      // Several broken rules: the last row of the table wins.
      {{{kCamSource, ""}, {kCamFps, "x"}}, fps},
      {{{kCamFps, "x"}, {kCamReconnectSeconds, "0"}, {kCamWidth, "x"}}, width},
      {{{kCamSource, ""}, {kCamWriteHeight, "x"}}, writeHeight},
      {{{kCamSource, "a"}, {kCamChunk, "0"}, {kCamAttempts, "-3"}}, chunk},
  };
  for (const auto& c : cases) {
    // Without this the boxes of earlier cases would be counted with those of the current one.
    host_.clearShownBoxes();
    // Disabled boxes are checked all the same.
    CameraCommon unswitched = storedCamera();
    unswitched.reconnect = false;
    unswitched.writeVideo = false;
    // The dialog works on a copy, and unswitched stays as the reference for the comparison below.
    CameraCommon record = unswitched;
    testing::expectOutcome(c, run(record, testing::acceptScript(c)), host_, kCameraSettingsDialog);
    // An accepted case has rewritten the record, so only refused cases are compared with the
    // reference: a refusal must leave every field as it was. The first typed text names the case
    // in a failure.
    if (std::string(c.message).empty()) continue;
    EXPECT_EQ(record, unswitched) << c.texts.front().second;
  }
}

TEST_F(CameraSettingsDialog, ScanOutputIsReadUpToItsFirstFault) {
  struct Case {
    const char* text;
    std::vector<ProbeTarget> cameras;
    const char* log;
  };
  // The expected cameras are those read before the fault: a numeric ip in the second entry still
  // leaves the first one. Byte positions count from 1, and the end of the text is reported as one
  // past the last character: {"cameras":[ has 12 characters, so the error is at byte 13, and an
  // empty text fails at byte 1.
  const Case cases[] = {
      {R"({"cameras":[{"ip":"10.0.0.2","name":"Gate"},{"ip":"10.0.0.3","name":"Yard"}]})",
       {{"10.0.0.2", "Gate"}, {"10.0.0.3", "Yard"}},
       ""},
      {R"({"cameras":[]})", {}, ""},
      {R"({"other":1})", {}, ""},
      {R"({"cameras":[{"ip":"10.0.0.2","name":"Gate"},{"ip":17,"name":"Yard"}]})",
       {{"10.0.0.2", "Gate"}},
       "[QOKS] parseCameras parse error type \n"},
      {R"({"cameras":[{"name":"Gate"}]})", {}, "[QOKS] parseCameras parse error type \n"},
      {R"({"cameras":{}})", {}, "[QOKS] parseCameras parse error type \n"},
      {R"([1,2])", {}, "[QOKS] parseCameras parse error type \n"},
      {R"({"cameras":[)", {}, "[QOKS] parseCamera sparse error at byte 13\n"},
      {"", {}, "[QOKS] parseCamera sparse error at byte 1\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream log;
    EXPECT_EQ(parseCameras(c.text, log), c.cameras) << c.text;
    EXPECT_EQ(log.str(), c.log) << c.text;
  }
}

TEST_F(CameraSettingsDialog, DiscoveryFillsTheSourceOrSaysWhyNot) {
  const std::string found = R"({"cameras":[{"ip":"10.0.0.2","name":"Gate"}]})";
  struct Case {
    std::string scanOutput;
    int probeResult;
    std::string address;
    const char* message;  // empty: none
    std::string source;   // 1042 afterwards
  };
  // An empty scan output and an empty camera list lead to the same message, and so do the address
  // "error" and an empty address. The cancelled probe also supplies an address, to show that the
  // dialog's result decides and not the text.
  const Case cases[] = {
      {"", ui::kIdOk, "",
       "Камеры не найдены, попробуйте снова или введите ссылку rtsp самостоятельно!", "rtsp://old"},
      {R"({"cameras":[]})", ui::kIdOk, "",
       "Камеры не найдены, попробуйте снова или введите ссылку rtsp самостоятельно!", "rtsp://old"},
      {found, ui::kIdOk, "error", "Невозможно получить rtsp ссылку по технологии ONVIF!",
       "rtsp://old"},
      {found, ui::kIdOk, "", "Невозможно получить rtsp ссылку по технологии ONVIF!", "rtsp://old"},
      {found, ui::kIdCancel, "rtsp://ignored", "", "rtsp://old"},
      {found, ui::kIdOk, "rtsp://10.0.0.2/main", "", "rtsp://10.0.0.2/main"},
  };
  for (const auto& c : cases) {
    host_.clearShownBoxes();
    // Records what the probe dialog was offered; it stays empty when the scan found nothing.
    std::vector<ProbeTarget> offered;
    CameraDiscovery discovery;
    discovery.scan = [&c](ui::Ui&) { return c.scanOutput; };
    discovery.probe = [&](ui::Ui&, const std::vector<ProbeTarget>& cameras, std::string& address) {
      offered = cameras;
      address = c.address;
      return c.probeResult;
    };
    CameraCommon record;
    record.videoPath = "rtsp://old";
    run(
        record,
        [&c](Dialog& d) {
          // Discovery runs to its end inside the click, so the source box can be checked on the
          // next line.
          d.click(kCamDiscover);
          EXPECT_EQ(d.text(kCamSource), c.source);
          d.click(ui::kIdCancel);
        },
        discovery);
    const std::string message = c.message;
    EXPECT_EQ(messages(),
              message.empty() ? std::vector<std::string>{} : std::vector<std::string>{message});
    if (c.scanOutput == found) {
      EXPECT_EQ(offered, (std::vector<ProbeTarget>{{"10.0.0.2", "Gate"}}));
    }
  }
  // The discovery tool's own dialogs without the tool: the operator learns which program is
  // missing, where it was looked for and what to do, not that no camera was found.
  host_.clearShownBoxes();
  CameraCommon probed;
  run(
      probed,
      [](Dialog& d) {
        d.click(kCamDiscover);
        d.click(ui::kIdCancel);
      },
      discoveryDialogs(ProbeTool{"/nonexistent/camprobe", "/"}, CameraCredentials{}));
  // The message names the tool by its file name and then its folder: /nonexistent/camprobe becomes
  // "camprobe (/nonexistent)". The vector has a single entry, so no message about cameras not
  // being found may follow.
  EXPECT_EQ(messages(),
            std::vector<std::string>{
                "Не найдена программа поиска камер camprobe (/nonexistent)! Поиск ONVIF камер "
                "невозможен: поместите программу в папку Менеджера или введите ссылку rtsp "
                "самостоятельно."});
  // With the tool there nothing is missing.
  const std::filesystem::path tool = qoks::testing::scratchDir() / "camprobe";
  // An empty file is enough, because missing() is only expected to notice that the tool is there.
  qoks::testing::writeFileBytes(tool, "");
  EXPECT_EQ(discoveryDialogs(ProbeTool{tool, tool.parent_path()}, CameraCredentials{}).missing(),
            "");
  // Without discovery dialogs the scan counts as cancelled.
  host_.clearShownBoxes();
  CameraCommon record;
  run(record, [](Dialog& d) {
    d.click(kCamDiscover);
    d.click(ui::kIdCancel);
  });
  EXPECT_EQ(messages().size(), 1u);
}

}  // namespace
}  // namespace qoks::manager
