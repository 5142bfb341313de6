/*
 * Fills the shell's dialog hooks with small functions that open the settings dialogs. A hook takes
 * its working record from the shell at the moment it is called and returns the dialog's result.
 */
#include "manager/dialogs/settings_dialogs.h"

#include "manager/dialogs/control_service_dialog.h"
#include "manager/dialogs/global_settings_dialog.h"
#include "manager/dialogs/messenger_service_dialog.h"
#include "manager/dialogs/recognition_settings_dialog.h"
#include "manager/dialogs/restart_control_dialog.h"

namespace qoks::manager {

void installSettingsDialogs(ShellServices& services, WhiteListEditorState& whiteLists) {
  services.settingsDialog = [](Shell& shell) {
    return runGlobalSettingsDialog(shell.ui(), shell.workingMainConfig);
  };
  services.restartControlDialog = [](Shell& shell) {
    return runRestartControlDialog(shell.ui(), shell.workingMainConfig);
  };
  services.recognitionDialog = [](Shell& shell) {
    return runRecognitionSettingsDialog(shell.ui(), shell.workingRecognition);
  };
  services.controlDialog = [](Shell& shell) {
    return runControlServiceDialog(shell.ui(), shell.workingControl);
  };
  // channelsChanged is passed separately because a channel confirmed in the nested dialog stays
  // changed even when this dialog is then cancelled.
  services.messengerDialog = [](Shell& shell) {
    return runMessengerServiceDialog(shell.ui(), shell.workingMessengers, shell.channelsChanged);
  };
  // The one hook that captures something: it keeps a reference to the caller's state, not a copy.
  services.whiteListDialog = [&whiteLists](Shell& shell) {
    return runWhiteListManager(shell.ui(), shell.store(), whiteLists);
  };
}

}  // namespace qoks::manager
