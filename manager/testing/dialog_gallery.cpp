#include "manager/testing/dialog_gallery.h"

#include "common/config/config_store.h"
#include "common/testing/files.h"
#include "common/text.h"
#include "manager/about_box.h"
#include "manager/dialogs/access_rule_dialog.h"
#include "manager/dialogs/camera_settings_dialog.h"
#include "manager/dialogs/control_service_dialog.h"
#include "manager/dialogs/global_settings_dialog.h"
#include "manager/dialogs/messenger_channel_dialog.h"
#include "manager/dialogs/messenger_service_dialog.h"
#include "manager/dialogs/new_white_list_dialog.h"
#include "manager/dialogs/recognition_settings_dialog.h"
#include "manager/dialogs/restart_control_dialog.h"
#include "manager/dialogs/signal_dialogs.h"
#include "manager/dialogs/stream_recognition_dialog.h"
#include "manager/dialogs/white_list_entry_dialog.h"
#include "manager/dialogs/white_list_manager_dialog.h"
#include "manager/discovery.h"
#include "manager/ui/folder_browser.h"

namespace qoks::manager::testing {

namespace fs = std::filesystem;

// Kept on the heap behind a pointer, so the header needs none of the configuration types and the
// addresses held by the dialog functions stay fixed. Several dialogs share a record: the camera
// settings and stream recognition dialogs both take `camera`, and the four white-list dialogs
// share `listStore` and `listState`.
struct DialogGallery::Records {
  CameraCommon camera;
  CameraCommon newCamera;
  CameraRecognition recognition;
  ConfigStore signalStore;
  CameraControl control;
  ControlSignal signal;
  ControlSignal editedSignal;
  MainConfig main;
  RecognitionSrvConfig recognitionServer;
  ControlSrvConfig controlServer;
  MessengersConfig messengers;
  bool channelsChanged = false;
  ConfigStore listStore;
  WhiteListEditorState listState;
  ProbeTool probe;
};

// The order matters: records are filled first, then files are written, then the entries are built.
// The Ui is held by reference and must outlive the gallery. Failures of the std::filesystem calls
// throw out of the constructor.
DialogGallery::DialogGallery(ui::Ui& ui, const fs::path& scratch)
    : records_(std::make_unique<Records>()) {
  Records& r = *records_;
  r.camera.videoPath = "rtsp://192.168.1.64:554/stream1";
  r.camera.videoName = utf8ToCp1251("Камера на въезде");
  r.camera.reconnect = true;
  r.camera.writeVideo = true;
  r.camera.videoChunk = 300;
  r.newCamera.newCamera = true;
  r.newCamera.videoName = utf8ToCp1251("Камера 3");
  r.recognition.name = utf8ToCp1251("Камера на въезде");
  r.recognition.method = kMethodLineCrossing;
  r.recognition.useZone = true;

  // One object serves for both templates: push_back stores a copy, so the changes made after the
  // first push leave "Custom" with its default request type and URL.
  SignalRequest preset;
  preset.name = "Custom";
  r.signalStore.signalTemplates.push_back(preset);
  preset.name = utf8ToCp1251("Шлагбаум");
  preset.typeRequest = 1;
  preset.URL = "http://127.0.0.1:8080/open";
  r.signalStore.signalTemplates.push_back(preset);
  WhiteList list;
  list.name = "Empty";
  r.signalStore.whiteLists.push_back(list);
  list.name = utf8ToCp1251("Сотрудники");
  r.signalStore.whiteLists.push_back(list);
  r.control.name = utf8ToCp1251("Камера на въезде");
  r.control.signals[0].name = utf8ToCp1251("Открыть ворота");
  r.control.signals[0].on = true;
  r.control.dailyReport = true;
  r.control.timeReportStart = {2026, 12, 0, 1, 8, 0, 0, 0};
  r.control.timeReportEnd = {2026, 12, 0, 13, 20, 30, 0, 0};
  // Copied only after the name and the switch are set above, so the setup dialog shows the same
  // signal as the signals dialog. Later edits to either one do not reach the other.
  r.signal = r.control.signals[0];
  r.signal.numSignal = 1;
  r.signal.typeSendAll = false;  // its white-list choice is open
  // Matches the name of the first list pushed into `signalStore` above; keep the two strings the
  // same.
  r.signal.nameWhiteList = "Empty";

  r.main.systemLogPath = "/var/log/loskett";
  r.main.recogLogPath = "/var/log/loskett/recog";
  r.main.reportsPath = "/srv/loskett/reports";
  r.main.videoPath = "/srv/loskett/video";
  r.main.globalRestart = true;
  r.recognitionServer.ru = true;
  r.messengers.on = true;
  r.messengers.channels[2].on = true;
  r.messengers.channels[0].name = utf8ToCp1251("Проходная");

  const fs::path lists = scratch / "gallery_white_lists";
  // An existing directory is not an error here, so a scratch path can be used again.
  fs::create_directories(lists);
  // The folder is converted to CP1251, as the Cyrillic names in the records are.
  r.listStore.configFolder = utf8ToCp1251(lists.string());
  r.listStore.loadAllWhiteLists();
  // The entry is added and saved only when creation returns 0. Any other result skips the block,
  // and the gallery is still built with whatever the store has loaded.
  if (r.listStore.createWhiteList(utf8ToCp1251("Гости"), 1) == 0) {
    const DateTime from{2026, 12, 0, 1, 8, 0, 0, 0};
    const DateTime to{2026, 12, 0, 31, 20, 0, 0, 0};
    (void)r.listStore.addWhiteListEntry(1, utf8ToCp1251("А123ВС77"), utf8ToCp1251("Лада"),
                                        utf8ToCp1251("Гость"), from, to);
    (void)r.listStore.saveWhiteList(1);
  }
  // A discovery tool that stays silent, so the scan dialog stays open.
  r.probe.program = scratch / "gallery_camprobe";
  // With exec, sleep replaces the shell, so the process that was started is the one that waits,
  // with no child left behind if it is ended early. It prints nothing and exits after 30 seconds.
  qoks::testing::writeFileBytes(r.probe.program, "#!/bin/sh\nexec sleep 30\n");
  // A newly written file is normally not executable; without this the script could not be started
  // as a program.
  fs::permissions(r.probe.program, fs::perms::owner_all);

  // The lambdas capture `r` by reference, which binds to the heap object and not to this
  // constructor's local name, so they stay valid after it returns. They must not be called once
  // the gallery is destroyed. Dialog results are discarded.
  dialogs_ = {
      {"dialog120", [&ui, &r] { (void)runCameraSettingsDialog(ui, r.camera); }},
      {"dialog120_add", [&ui, &r] { (void)runCameraSettingsDialog(ui, r.newCamera); }},
      {"dialog124", [&ui, &r] { (void)runStreamRecogDialog(ui, r.recognition, r.camera); }},
      {"dialog126",
       [&ui, &r] {
         (void)runSignalsDialog(ui, r.control, r.editedSignal,
                                SignalDialogServices{r.signalStore, {}});
       }},
      {"dialog128",
       [&ui, &r] {
         (void)runSignalSetupDialog(ui, r.signal, SignalDialogServices{r.signalStore, {}});
       }},
      {"dialog136", [&ui, &r] { (void)runGlobalSettingsDialog(ui, r.main); }},
      {"dialog140", [&ui, &r] { (void)runRestartControlDialog(ui, r.main); }},
      {"folder_browser", [&ui] { (void)ui::pickFolder(ui, "/usr"); }},
      {"dialog122", [&ui, &r] { (void)runRecognitionSettingsDialog(ui, r.recognitionServer); }},
      {"dialog142", [&ui, &r] { (void)runControlServiceDialog(ui, r.controlServer); }},
      {"dialog150",
       [&ui] {
         (void)runAboutBox(ui, AboutBox{"1.0.0.0", {}});
       }},
      {"dialog153",
       [&ui, &r] { (void)runMessengerServiceDialog(ui, r.messengers, r.channelsChanged); }},
      {"dialog155", [&ui, &r] { (void)runMessengerChannelDialog(ui, r.messengers, 0); }},
      {"dialog130", [&ui, &r] { (void)runWhiteListManager(ui, r.listStore, r.listState); }},
      {"dialog132",
       [&ui, &r] {
         // The editor exists only for this run; what it works on stays in the shared store and
         // state.
         WhiteListEditor editor{ui, r.listStore, r.listState};
         (void)runNewWhiteListDialog(editor);
       }},
      {"dialog134",
       [&ui, &r] {
         // Set on each run, not once in the constructor, because the state is shared: an earlier
         // run of another white-list dialog may have left a different kind.
         r.listState.shownKind = kOneTimeList;
         WhiteListEditor editor{ui, r.listStore, r.listState};
         (void)runWhiteListEntryDialog(editor);
       }},
      {"dialog157",
       [&ui, &r] {
         // The same shared field as for "dialog134", set to the other kind, so the two entries can
         // run in any order.
         r.listState.shownKind = kExtendedList;
         WhiteListEditor editor{ui, r.listStore, r.listState};
         (void)runAccessRuleDialog(editor);
       }},
      {"dialog190", [&ui, &r] { (void)runScanDialog(ui, r.probe); }},
      {"dialog191",
       [&ui, &r] {
         // Lives just for this run, so whatever the dialog leaves in it is dropped.
         std::string address;
         (void)runProbeDialog(ui, r.probe,
                              {{"192.168.1.64", "Камера на въезде"}, {"192.168.1.65", "Yard"}},
                              {"kelvo", "kelvo"}, address);
       }},
  };
}

// Defined here, where Records is complete, since unique_ptr needs the full type to delete it.
DialogGallery::~DialogGallery() = default;

// Compares whole names, case included, and returns nullptr when none matches. The pointer refers
// into `dialogs_`, which is filled only in the constructor, so it stays valid as long as the
// gallery.
const GalleryDialog* DialogGallery::find(const std::string& name) const {
  for (const auto& dialog : dialogs_) {
    if (dialog.name == name) return &dialog;
  }
  return nullptr;
}

}  // namespace qoks::manager::testing
