/*
 * Builds the fixed layouts of the main panel and the about box as lists of controls placed in
 * dialog units. The panel's top row is laid out by a running x: each button is added at the
 * current x, and the helper returns where the next one starts. Callers get const references to one
 * shared instance per template, built on the first request.
 */
#include "manager/templates.h"

namespace qoks::manager {

using ui::ControlKind;
using ui::DialogTemplate;

namespace {

// One command button with its label beneath, at `x` in the top row; the status displays are
// wider than the command buttons.
int addPanelButton(DialogTemplate& t, int id, const char* caption, const char* label, int x,
                   std::uint32_t style = ui::kStylePicture) {
  // The multi-line flag alone decides the width, so a picture button stays at 60 units.
  const int width = (style & ui::kStyleMultiLine) ? 84 : 60;
  t.controls.push_back({id, ControlKind::button, caption, {x, 4, width, 40}, style});
  // The label's id is offset from its button's id, so the two never collide: button 1036 gets
  // label 61036.
  t.controls.push_back({kLabelIdBase + id, ControlKind::text, label, {x, 46, width, 10}});
  return x + width + 4;
}

// Starting at x = 4, a 60-unit button moves x to 68, and an 84-unit status display at 132 moves it
// to 220. The last button starts at 564 and ends at 624, inside the 693-unit width.
DialogTemplate buildMainPanel() {
  DialogTemplate t{kPanelDialog, "", 693, 468, {}};
  constexpr std::uint32_t kStatusStyle = ui::kStyleDisabled | ui::kStyleMultiLine;
  int x = 4;
  x = addPanelButton(t, kStartAll, "Запустить", "Запустить все", x);
  x = addPanelButton(t, kStopAll, "Остановить", "Остановить все", x);
  x = addPanelButton(t, kCameraCounts, "Статусы", "Видеопотоки", x, kStatusStyle);
  x = addPanelButton(t, kServicesStatus, "Статусы", "Сервисы", x, kStatusStyle);
  x = addPanelButton(t, kRecognitionSettings, "Распознавание", "Анализ", x);
  x = addPanelButton(t, kRestartControlSettings, "Контроль", "Контроль", x);
  x = addPanelButton(t, kControlSettings, "Управление", "Управление", x);
  x = addPanelButton(t, kWhiteLists, "Списки", "Списки", x);
  (void)addPanelButton(t, kMessengers, "Мессенджеры", "Мессенджеры", x);
  t.controls.push_back({kCameraPanel,
                        ControlKind::image,
                        "",
                        {kCameraPanelLeftDU, kCameraPanelTopDU, 685, 390},
                        ui::kStyleNotify});
  return t;
}

// Ids need to be unique only within one dialog: 1037 and 1041 are used here and in the main panel
// for different controls.
DialogTemplate buildAbout() {
  return DialogTemplate{kAboutDialog,
                        "О программе Loskett",
                        315,
                        242,
                        {{kAboutTitle,
                          ControlKind::text,
                          "Loskett -  Программа для распознавания автомобильных номеров",
                          {10, 10, 295, 12}},
                         {kAboutVersion, ControlKind::text, "Версия", {10, 26, 295, 10}},
                         {kAboutNotice,
                          ControlKind::edit,
                          "",
                          {10, 42, 295, 166},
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
