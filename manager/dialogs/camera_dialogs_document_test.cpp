// What the camera dialogs accept reaches the camera's document: the records they leave are
// written through the configuration store and read back field by field.
#include <gtest/gtest.h>

#include "common/config/config_store.h"
#include "common/testing/test_support.h"
#include "common/text.h"
#include "manager/dialogs/camera_settings_dialog.h"
#include "manager/dialogs/signal_dialogs.h"
#include "manager/dialogs/stream_recognition_dialog.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

using ui::Dialog;

// Each onModal script is registered before the call that opens its dialog, and the records then
// pass from one dialog to the next. The common record goes through two of them: the settings
// dialog fills it and the recognition dialog sets its overlay switch.
TEST(CameraDialogsDocument, AcceptedRecordsAreWrittenAndReadBack) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ui::HeadlessHost host;
  ui::Ui ui(host);
  ConfigStore store;
  // The store keeps its texts in cp1251, hence the conversion here and the reverse one in the
  // checks of names.
  store.configFolder = utf8ToCp1251(qoks::testing::scratchDir().string());
  WhiteList staff;
  staff.name = "Staff";
  store.whiteLists.push_back(staff);

  CameraCommon common;
  common.ID = 7;
  // A starting value other than the 120 entered below, so the final check proves that the entry
  // arrived.
  common.videoChunk = 300;
  host.onModal(kCameraSettingsDialog, [](Dialog& d) {
    d.type(kCamSource, "rtsp://10.1.2.3/main");
    d.type(kCamName, "Въезд 2");
    d.type(kCamFps, "12.5");
    // Switching recording on first enables the chunk box used on the next line.
    d.click(kCamWriteVideo);
    d.setText(kCamChunk, "120");
    d.click(kCamShowConsole);
    d.click(ui::kIdOk);
  });
  ASSERT_EQ(runCameraSettingsDialog(ui, common), ui::kIdOk);

  CameraRecognition recognition = initCameraRecognition();
  host.onModal(kStreamRecognitionDialog, [](Dialog& d) {
    d.choose(kRecMethod, kMethodLineCrossing);
    d.setText(kRecLineAngle, "-30");
    d.setText(kRecMinConf, "0.35");
    d.click(kRecUseZone);
    d.setText(kRecZoneWidth, "0.5");
    d.click(kRecOverlayButtons);
    d.click(ui::kIdOk);
  });
  ASSERT_EQ(runStreamRecogDialog(ui, recognition, common), ui::kIdOk);

  CameraControl control = initCameraControl();
  ControlSignal edited = initControlSignal();
  const SignalDialogServices services{store, {}};
  // Registered ahead of the signals dialog because the click on kSigEdit3 there opens this setup
  // dialog from within.
  host.onModal(kSignalSetupDialog, [](Dialog& d) {
    d.setText(kSetName, "Ворота");
    d.click(kSetWhiteListOnly);
    d.choose(kSetMethod, 1);
    d.setText(kSetUrl, "http://127.0.0.1:9/open?p={plate}");
    d.setText(kSetBody, "{plate}");
    d.click(kSetCarImage);
    d.click(ui::kIdOk);
  });
  host.onModal(kSignalsDialog, [](Dialog& d) {
    d.click(kSigEdit3);
    d.click(kSigOn3);
    d.setText(kSigStandSeconds, "90");
    // Date and time come from separate pickers and are joined: the 20 November picked here and the
    // 06:30 picked next are expected as "2026-11-20 06:30:00".
    d.pick(kSigStartDate, {2026, 11, 0, 20, 0, 0, 0, 0});
    d.pick(kSigStartTime, {2026, 11, 0, 20, 6, 30, 0, 0});
    d.pick(kSigEndDate, {2026, 12, 0, 5, 0, 0, 0, 0});
    d.pick(kSigEndTime, {2026, 12, 0, 5, 18, 0, 15, 0});
    d.click(kSigDailyReport);
    // Only the time of this pick is checked later, as "23:45:00".
    d.pick(kSigDailyTime, {2026, 1, 0, 1, 23, 45, 0, 0});
    d.click(ui::kIdOk);
  });
  ASSERT_EQ(runSignalsDialog(ui, control, edited, services), ui::kIdOk);
  // No message box may have appeared, so no dialog refused its input on the way.
  EXPECT_TRUE(host.shownBoxes().empty());

  store.setCurrentCamera(common, recognition, control);
  (void)store.saveCameraByIndex(7);
  // A second store that shares only the folder has to get the values from what was saved, not from
  // the first store's memory.
  ConfigStore reader;
  reader.configFolder = store.configFolder;
  ASSERT_TRUE(reader.loadCameraByIndex(7));
  const CameraCommon& c = reader.cameraCommon;
  EXPECT_EQ(c.videoPath, "rtsp://10.1.2.3/main");
  EXPECT_EQ(cp1251ToUtf8(c.videoName), "Въезд 2");
  EXPECT_FLOAT_EQ(c.fps, 12.5f);
  EXPECT_TRUE(c.writeVideo);
  EXPECT_EQ(c.videoChunk, 120);
  EXPECT_TRUE(c.showConsole);
  EXPECT_TRUE(c.drawOptionsButtons);
  const CameraRecognition& r = reader.cameraRecognition;
  EXPECT_EQ(r.method, kMethodLineCrossing);
  // The float checks allow a few units in the last place, since values such as 0.35 have no exact
  // binary form.
  EXPECT_FLOAT_EQ(r.lineAlfa, -30.0f);
  EXPECT_FLOAT_EQ(r.minConf, 0.35f);
  EXPECT_TRUE(r.useZone);
  EXPECT_FLOAT_EQ(r.width, 0.5f);
  const CameraControl& k = reader.cameraControl;
  EXPECT_EQ(k.timeMinStop, 90);
  EXPECT_TRUE(k.dailyReport);
  EXPECT_EQ(dateToText(k.timeDailyReport, 2), "23:45:00");
  EXPECT_EQ(dateToText(k.timeReportStart, 0), "2026-11-20 06:30:00");
  EXPECT_EQ(dateToText(k.timeReportEnd, 0), "2026-12-05 18:00:15");
  // The third signal has index 2. The check of signals[0] at the end shows that the first one
  // stayed off.
  const ControlSignal& s = k.signals[2];
  EXPECT_TRUE(s.on);
  EXPECT_EQ(cp1251ToUtf8(s.name), "Ворота");
  EXPECT_FALSE(s.typeSendAll);
  EXPECT_EQ(s.nameWhiteList, "Staff");
  EXPECT_EQ(s.signal.typeRequest, 1);
  EXPECT_EQ(s.signal.URL, "http://127.0.0.1:9/open?p={plate}");
  EXPECT_EQ(s.signal.body, "{plate}");
  EXPECT_TRUE(s.signal.carImage);
  EXPECT_FALSE(k.signals[0].on);
}

}  // namespace
}  // namespace qoks::manager
