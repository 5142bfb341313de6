#include "manager/templates.h"

namespace qoks::manager {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// One command button with its label beneath, at column `column` of the top row.
void addPanelButton(DialogTemplate& t, int id, const char* caption, const char* label, int column,
                    std::uint32_t style = ui::kStylePicture) {
  constexpr int kLeft = 4;
  constexpr int kStep = 64;
  const int x = kLeft + column * kStep;
  t.controls.push_back({id, ControlKind::button, caption, {x, 4, 60, 40}, style});
  t.controls.push_back(
      {kLabelIdBase + id, ControlKind::text, label, {x, 46, 60, 10}});
}

DialogTemplate buildMainPanel() {
  DialogTemplate t{kPanelDialog, "", 693, 468, {}};
  addPanelButton(t, kStartAll, "Запустить", "Запустить все", 0);
  addPanelButton(t, kStopAll, "Остановить", "Остановить все", 1);
  addPanelButton(t, kCameraCounts, "Статусы", "Видеопотоки", 2,
                 ui::kStyleDisabled | ui::kStyleMultiLine);
  addPanelButton(t, kServicesStatus, "Статусы", "Сервисы", 3,
                 ui::kStyleDisabled | ui::kStyleMultiLine);
  addPanelButton(t, kRecognitionSettings, "Распознавание", "Анализ", 4);
  addPanelButton(t, kRestartControlSettings, "Контроль", "Контроль", 5);
  addPanelButton(t, kControlSettings, "Управление", "Управление", 6);
  addPanelButton(t, kWhiteLists, "Списки", "Списки", 7);
  addPanelButton(t, kMessengers, "Мессенджеры", "Мессенджеры", 8);
  t.controls.push_back({kCameraPanel, ControlKind::image, "",
                        {kCameraPanelLeftDU, kCameraPanelTopDU, 685, 390}, ui::kStyleNotify});
  return t;
}

DialogTemplate buildAbout() {
  return DialogTemplate{
      kAboutDialog,
      "О программе Loskett",
      315,
      242,
      {{kAboutTitle, ControlKind::text, "Loskett -  Программа для распознавания автомобильных номеров",
        {10, 10, 295, 12}},
       {kAboutVersion, ControlKind::text, "Версия", {10, 26, 295, 10}},
       {kAboutNotice, ControlKind::edit, "", {10, 42, 295, 166},
        ui::kStyleMultiLine | ui::kStyleReadOnly | ui::kStyleVScroll},
       {kAboutWebPage, ControlKind::button, "Перейти на сайт", {10, 216, 90, 16}},
       {ui::kIdOk, ControlKind::defaultButton, "ОК", {215, 216, 90, 16}}}};
}

}  // namespace

const DialogTemplate& mainPanelTemplate() {
  static const DialogTemplate t = buildMainPanel();
  return t;
}

const DialogTemplate& aboutTemplate() {
  static const DialogTemplate t = buildAbout();
  return t;
}

}  // namespace qoks::manager
