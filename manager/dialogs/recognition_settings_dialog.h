#pragma once
// Dialog 122 "Глобальные настройки распознавания автомобильных номеров": the inference
// server's settings in the working RecognitionSrvConfig (plate countries, port, plate size and
// symbol limits, model size, rotation, GPU, debug console, number of engine objects). The
// values are checked, the operator confirms the server's restart, and only then the working
// record changes.
#include <cstdint>

#include "common/config/server_config.h"
#include "manager/ui/ui.h"

namespace qoks::manager {

enum RecognitionSettingsId : int {
  kRecognitionSettingsDialog = 122,
  kCountryRu = 1047,
  kCountryAz = 1051,
  kCountryAm = 1052,
  kCountryBy = 1060,
  kCountryKz = 1061,
  kCountryKg = 1063,
  kCountryTj = 1064,
  kCountryUz = 1065,
  kRecognitionPortBox = 1042,
  kMinSymbolsBox = 1043,
  kMaxSymbolsBox = 1044,
  kMinHeightBox = 1045,
  kMinWidthBox = 1046,
  kObjectsBox = 1049,
  kModelList = 1062,
  kDebugConsoleBox = 1078,
  kRotationBox = 1055,
  kGpuBox = 1056,
  kUnlockObjects = 1036,
};

const ui::DialogTemplate& recognitionSettingsTemplate();

void fillGlobalRecogDialog(ui::Dialog& dialog, const RecognitionSrvConfig& working);
// The controls' values; -1 for a box without a number, modeConfig 1 without a selection.
RecognitionSrvConfig readGlobalRecogDialog(const ui::Dialog& dialog);
std::int64_t globalRecogDlgProc(ui::Ui& ui, ui::Dialog& dialog, const ui::Message& message,
                                RecognitionSrvConfig& working);
// 1 after the checks passed and the restart was confirmed (the working record takes every
// value), 2 on "Отмена" (nothing changed).
int runRecognitionSettingsDialog(ui::Ui& ui, RecognitionSrvConfig& working);

}  // namespace qoks::manager
