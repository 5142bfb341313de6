// The dialogs driven as a person drives them: real pointer and key events (xdotool, through the
// X server's XTest extension) on the ImGui host under a private X server. Every drop-down list
// of every dialog opens with a click and takes a click on an item, a signal rule is set up
// from start to OK with mouse and keyboard only, and on small screens (1024x600, 1366x768)
// every dialog keeps its title and its OK and Cancel buttons on the screen, where a click
// reaches them.
//
// A screenshot of each dialog on the small screens is kept in the folder
// QOKS_DIALOG_SCREENSHOTS names, when set.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "common/testing/xvfb.h"
#include "common/text.h"
#include "manager/dialogs/signal_dialogs.h"
#include "manager/testing/dialog_gallery.h"
#include "manager/testing/real_input.h"
#include "manager/ui/imgui_host.h"
#include "manager/ui/ui.h"

// The OpenGL driver that draws under the private X server (Mesa's software renderer) leaves a
// few allocations that LeakSanitizer cannot attribute once it is unloaded (see
// dialog_screens_test.cpp): leak checking is off for this program only.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;
using testing::InputScript;
using testing::middleOf;
using Point = ui::ImGuiHost::Point;

class RealInput : public ::testing::TestWithParam<const char*> {
 protected:
  RealInput() : xvfb_(GetParam()) {}

  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    if (!testing::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_TRUE(host_.open(ui_, 1500, 950));
    host_.resizeToFit(1500, 950);  // the screen's work area decides
    host_.show();
    host_.addPump([this] { pump(); });
  }

  // Runs `dialog` (a function that runs one dialog modally); once it has been drawn, `build`
  // writes the script that drives it, which then runs frame by frame. The dialog is cancelled
  // when the script leaves it open or fails. Returns the script's failure (empty when it went
  // through).
  std::string drive(const std::function<void()>& dialog,
                    std::function<void(InputScript&, ui::Dialog&)> build) {
    InputScript script(host_);
    script_ = &script;
    build_ = std::move(build);
    built_ = false;
    started_ = std::chrono::steady_clock::now();
    dialog();
    script_ = nullptr;
    if (!built_) return "the dialog was not drawn";
    if (!script.failure().empty()) return script.failure();
    if (!script.reachedLastStep()) return "the dialog ended before its script";
    return "";
  }

  // The place of a control of the innermost dialog, as the last frame drew it.
  const ui::ImGuiHost::DrawnRect* drawn(int id) const {
    const ui::Dialog* dialog = const_cast<ui::Ui&>(ui_).topModal();
    if (dialog == nullptr) return nullptr;
    const auto it = host_.drawnControls().find({dialog->handle(), id});
    return it == host_.drawnControls().end() ? nullptr : &it->second;
  }
  const std::vector<ui::ImGuiHost::DrawnRect>* items(int id) const {
    const ui::Dialog* dialog = const_cast<ui::Ui&>(ui_).topModal();
    if (dialog == nullptr) return nullptr;
    const auto it = host_.drawnItems().find({dialog->handle(), id});
    return it == host_.drawnItems().end() || it->second.empty() ? nullptr : &it->second;
  }
  InputScript::Target middleOfControl(int id) {
    return [this, id]() -> std::optional<Point> {
      if (drawn(id) == nullptr) return std::nullopt;
      return middleOf(*drawn(id));
    };
  }
  // Entry `index` of control `id`'s open list.
  InputScript::Target middleOfItem(int id, int index) {
    return [this, id, index]() -> std::optional<Point> {
      const auto* entries = items(id);
      if (entries == nullptr || static_cast<int>(entries->size()) <= index) return std::nullopt;
      return middleOf((*entries)[index]);
    };
  }
  // The button that opens date picker `id`'s calendar: the square at the picker's right end.
  InputScript::Target calendarButton(int id) {
    return [this, id]() -> std::optional<Point> {
      const auto* at = drawn(id);
      if (at == nullptr) return std::nullopt;
      const float side = at->bottom - at->top;
      return Point{at->right - side / 2, (at->top + at->bottom) / 2};
    };
  }
  // A click on control `id` of the dialog: the pointer goes there, is seen there, clicks.
  void clickControl(InputScript& script, const std::string& what, int id,
                    InputScript::Check until) {
    script.move("move to " + what, middleOfControl(id)).click("click " + what, std::move(until));
  }
  // A combo box opened with a click and item `index` picked with another.
  void pick(InputScript& script, const std::string& what, int id, int index) {
    ui::Dialog* dialog = ui_.topModal();
    clickControl(script, what + " (open)", id, [this, id, index] {
      return items(id) != nullptr && static_cast<int>(items(id)->size()) > index;
    });
    script.move("move to " + what + " item " + std::to_string(index), middleOfItem(id, index))
        .click("pick " + what + " item " + std::to_string(index), [this, dialog, id, index] {
          return ui_.topModal() == dialog && dialog->selection(id) == index && items(id) == nullptr;
        });
  }

  qoks::testing::Xvfb xvfb_;
  ui::ImGuiHost host_;
  ui::Ui ui_{host_};

 private:
  void pump() {
    ui::Dialog* dialog = ui_.topModal();
    if (script_ == nullptr || dialog == nullptr) return;
    if (!built_) {
      if (host_.drawnControls().count({dialog->handle(), 0}) != 0) {
        build_(*script_, *dialog);
        built_ = true;
      } else if (std::chrono::steady_clock::now() - started_ > InputScript::kStepLimit) {
        dialog->end(ui::kIdCancel);
      }
      return;
    }
    script_->step();
    if (script_->finished()) dialog->end(ui::kIdCancel);
  }

  InputScript* script_ = nullptr;
  std::function<void(InputScript&, ui::Dialog&)> build_;
  bool built_ = false;
  std::chrono::steady_clock::time_point started_;
};

// True when a calendar's days stand in seven columns and the last one (Sunday) shows whole:
// as wide as a middle one (a column the drop-down cuts shows narrower). The first column's
// days lose their left padding to the drop-down's edge, so it is not the measure.
bool sevenWholeColumns(const std::vector<ui::ImGuiHost::DrawnRect>& days) {
  std::map<int, float> widths;  // narrowest day of each column, by its left edge
  for (const auto& day : days) {
    const int left = static_cast<int>(std::lround(day.left));
    const float width = day.right - day.left;
    const auto it = widths.find(left);
    widths[left] = it == widths.end() ? width : std::min(it->second, width);
  }
  if (widths.size() != 7) return false;
  const float middle = std::next(widths.begin(), 3)->second;
  const float last = widths.rbegin()->second;
  return middle > 0.0f && last >= middle - 1.0f;
}

// A message box sizes itself to its text over its first frames: true once the innermost one
// kept still since the last call (`last` holds where it was).
bool boxSettled(const ui::ImGuiHost& host, ui::ImGuiHost::DrawnRect& last) {
  const auto now = host.drawnBoxes().back().rect;
  const bool still = now.left == last.left && now.top == last.top && now.right == last.right &&
                     now.bottom == last.bottom;
  last = now;
  return still && now.right > now.left;
}

using DropDownLists = RealInput;
using WholeDialog = RealInput;
using SmallScreens = RealInput;
using MessageBoxes = RealInput;

// Every enabled drop-down list of every dialog opens with a click and takes a click on an item
// other than the one it shows; every date picker's calendar opens and takes a day.
TEST_P(DropDownLists, EveryListOpensAndTakesAPickedItem) {
  testing::DialogGallery gallery(ui_, qoks::testing::scratchDir());
  int lists = 0;
  int calendars = 0;
  for (const auto& entry : gallery.dialogs()) {
    const std::string failure = drive(entry.run, [&](InputScript& script, ui::Dialog& dialog) {
      // Last control first: a choice may switch off the controls after it (a method without
      // a sequence), never those before it.
      const auto& controls = dialog.dialogTemplate().controls;
      for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        const ui::ControlSpec& spec = *it;
        if (!dialog.isVisible(spec.id) || !dialog.isEnabled(spec.id)) continue;
        const std::string what = entry.name + " control " + std::to_string(spec.id);
        if (spec.kind == ui::ControlKind::comboBox && dialog.items(spec.id).size() >= 2) {
          const int shown = dialog.selection(spec.id);
          const int last = static_cast<int>(dialog.items(spec.id).size()) - 1;
          pick(script, what, spec.id, shown == last ? 0 : last);
          ++lists;
        } else if (spec.kind == ui::ControlKind::dateTime &&
                   (spec.style & ui::kStyleTimePicker) == 0) {
          const int id = spec.id;
          const int day = dialog.dateTime(id) && dialog.dateTime(id)->day == 15 ? 16 : 15;
          script.move("move to " + what + " calendar button", calendarButton(id))
              .click("open " + what + " calendar",
                     [this, id] { return items(id) != nullptr && sevenWholeColumns(*items(id)); })
              .move("move to " + what + " day " + std::to_string(day), middleOfItem(id, day - 1))
              .click("pick " + what + " day " + std::to_string(day), [this, &dialog, id, day] {
                return dialog.dateTime(id) && dialog.dateTime(id)->day == day;
              });
          ++calendars;
        }
      }
    });
    EXPECT_EQ(failure, "") << entry.name;
  }
  // The gallery's dialogs hold this many of each (a dialog that loses one fails here).
  EXPECT_GE(lists, 13);
  EXPECT_GE(calendars, 3) << lists;
}

// A signal rule set up from its editor's first field to OK by mouse and keyboard alone: a name
// typed, the white-list switch clicked, the second white list and the POST method picked from
// their lists, an address typed, OK clicked. The rule holds what was done.
TEST_P(WholeDialog, ASignalRuleIsSetUpWithMouseAndKeyboard) {
  ConfigStore store;
  WhiteList list;
  list.name = "Staff";
  store.whiteLists.push_back(list);
  list.name = "Guests";
  store.whiteLists.push_back(list);
  SignalRequest preset;
  preset.name = "Custom";
  store.signalTemplates.push_back(preset);
  ControlSignal signal = initControlSignal();
  signal.numSignal = 2;
  signal.name = "";
  signal.typeSendAll = true;
  signal.signal.URL = "";
  int result = 0;
  const std::string url = "http://127.0.0.1:8080/gate";
  const std::string failure = drive(
      [&] {
        result = runSignalSetupDialog(ui_, signal, SignalDialogServices{store, {}});
      },
      [&](InputScript& script, ui::Dialog& dialog) {
        clickControl(script, "the name", kSetName, [] { return true; });
        script.type("type the name", "Gate B", [&] { return dialog.text(kSetName) == "Gate B"; });
        clickControl(script, "the white-list switch", kSetWhiteListOnly, [&] {
          return dialog.isChecked(kSetWhiteListOnly) && dialog.isEnabled(kSetWhiteList);
        });
        pick(script, "the white list", kSetWhiteList, 1);
        pick(script, "the method", kSetMethod, 1);
        clickControl(script, "the address", kSetUrl, [] { return true; });
        script.keys("clear the address", {"ctrl+a", "BackSpace"},
                    [&] { return dialog.text(kSetUrl).empty(); });
        script.type("type the address", url, [&] { return dialog.text(kSetUrl) == url; });
        clickControl(script, "OK", ui::kIdOk, InputScript::onlyTheEnd);
      });
  ASSERT_EQ(failure, "");
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_EQ(signal.name, "Gate B");
  EXPECT_FALSE(signal.typeSendAll);
  EXPECT_EQ(signal.nameWhiteList, "Guests");
  EXPECT_EQ(signal.signal.typeRequest, 1);
  EXPECT_EQ(signal.signal.URL, url);
  EXPECT_EQ(signal.numSignal, 2);
}

// On a small screen every dialog fits: its title bar and its standard buttons lie on the
// screen, and a click on Cancel (or on OK where it has no Cancel) ends it.
TEST_P(SmallScreens, EveryDialogKeepsItsTitleAndButtonsInReach) {
  testing::DialogGallery gallery(ui_, qoks::testing::scratchDir());
  const auto screen = host_.workArea();
  const cv::Rect2f onScreen(0, 0, static_cast<float>(screen.width),
                            static_cast<float>(screen.height));
  const auto origin = host_.windowPosition();
  for (const auto& entry : gallery.dialogs()) {
    const fs::path shot =
        qoks::testing::scratchDir() / (entry.name + "_" + std::to_string(screen.width) + "x" +
                                       std::to_string(screen.height) + ".png");
    const std::string failure = drive(entry.run, [&](InputScript& script, ui::Dialog& dialog) {
      auto inside = [&](int id) {
        const auto* at = drawn(id);
        if (at == nullptr) return false;
        const cv::Rect2f box(at->left + origin.x, at->top + origin.y, at->right - at->left,
                             at->bottom - at->top);
        return (box & onScreen).area() >= box.area() - 0.5f;
      };
      EXPECT_TRUE(inside(ui::ImGuiHost::kTitleBar)) << entry.name << ": the title bar";
      int closer = 0;
      for (const int id : {ui::kIdOk, ui::kIdCancel}) {
        if (!dialog.hasControl(id) || !dialog.isVisible(id)) continue;
        EXPECT_TRUE(inside(id)) << entry.name << ": button " << id << " leaves the screen";
        if (dialog.isEnabled(id)) closer = id;
      }
      host_.requestScreenshot(shot.string());
      if (closer == 0) {
        ADD_FAILURE() << entry.name << ": no OK or Cancel to click";
        return;
      }
      clickControl(script, entry.name + " button " + std::to_string(closer), closer,
                   InputScript::onlyTheEnd);
    });
    EXPECT_EQ(failure, "") << entry.name;
    if (const char* keep = std::getenv("QOKS_DIALOG_SCREENSHOTS"); keep && fs::exists(shot)) {
      fs::create_directories(keep);
      fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
    }
  }
}

// On a small screen every button of every dialog lies inside its dialog and on the screen,
// and the pointer put on its middle reaches it (nothing clips or covers it): the buttons of
// the row kept beneath a scrolled dialog, and those of the scrolled part that are in view.
TEST_P(SmallScreens, EveryButtonOfEveryDialogIsReachable) {
  testing::DialogGallery gallery(ui_, qoks::testing::scratchDir());
  const auto screen = host_.workArea();
  const auto origin = host_.windowPosition();
  int walked = 0;
  for (const auto& entry : gallery.dialogs()) {
    const std::string failure = drive(entry.run, [&](InputScript& script, ui::Dialog& dialog) {
      const auto* client = drawn(0);
      ASSERT_NE(client, nullptr) << entry.name;
      for (const auto& spec : dialog.dialogTemplate().controls) {
        const bool button =
            spec.kind == ui::ControlKind::button || spec.kind == ui::ControlKind::defaultButton;
        if (!button || !dialog.isVisible(spec.id)) continue;
        const auto* at = drawn(spec.id);
        const std::string what = entry.name + " button " + std::to_string(spec.id);
        ASSERT_NE(at, nullptr) << what;
        EXPECT_GE(at->left, client->left) << what;
        EXPECT_LE(at->right, client->right + 0.5f) << what;
        EXPECT_GE(at->left + origin.x, 0.0f) << what;
        EXPECT_LE(at->right + origin.x, static_cast<float>(screen.x + screen.width)) << what;
        // Outside the dialog's visible part: reached by scrolling, not by this walk.
        if (at->top < client->top || at->bottom > client->bottom) continue;
        if (const auto* band = drawn(ui::ImGuiHost::kScrolledBand);
            band != nullptr && at->top < band->bottom &&
            (at->top < band->top || at->bottom > band->bottom)) {
          continue;
        }
        const std::uint64_t handle = dialog.handle();
        const int id = spec.id;
        script.move("move to " + what, middleOfControl(id))
            .then(
                "see " + what + " under the pointer", [] { return Status(); },
                [this, handle, id] {
                  return host_.hoveredControl() == ui::ImGuiHost::DrawnKey{handle, id};
                });
        ++walked;
      }
      script.keys("Escape", {"Escape"}, InputScript::onlyTheEnd);
    });
    EXPECT_EQ(failure, "") << entry.name;
  }
  EXPECT_GE(walked, 20);
}

// The white-list manager (its template is wider than a 1024-pixel screen) keeps its whole
// bottom row in view, the first button as wide as its caption needs, and its list's last
// column inside the dialog.
TEST_P(SmallScreens, TheWhiteListManagerShowsItsWholeButtonRow) {
  testing::DialogGallery gallery(ui_, qoks::testing::scratchDir());
  const auto* entry = gallery.find("dialog130");
  ASSERT_NE(entry, nullptr);
  const fs::path shot = qoks::testing::scratchDir() / "dialog130.png";
  const std::string failure = drive(entry->run, [&](InputScript& script, ui::Dialog& dialog) {
    const auto* client = drawn(0);
    ASSERT_NE(client, nullptr);
    for (const auto& spec : dialog.dialogTemplate().controls) {
      if (!dialog.isVisible(spec.id) || spec.kind == ui::ControlKind::text) continue;
      const auto* at = drawn(spec.id);
      if (at == nullptr) continue;
      EXPECT_GE(at->left, client->left) << spec.id;
      EXPECT_LE(at->right, client->right + 0.5f) << spec.id;
      if (spec.kind == ui::ControlKind::button) {
        // "Сохранить список" as a sliver would be a few pixels wide.
        EXPECT_GE(at->right - at->left,
                  0.8f * static_cast<float>(ui_.mainWindow().baseUnits.pixelsX(spec.rect.width)))
            << spec.id;
      }
    }
    host_.requestScreenshot(shot.string());
    script.then(
        "screenshot", [] { return Status(); }, [&] { return fs::exists(shot); });
    script.keys("Escape", {"Escape"}, InputScript::onlyTheEnd);
  });
  EXPECT_EQ(failure, "");
  if (const char* keep = std::getenv("QOKS_DIALOG_SCREENSHOTS"); keep && fs::exists(shot)) {
    fs::create_directories(keep);
    fs::copy_file(shot, fs::path(keep) / ("dialog130_" + std::string(GetParam()) + ".png"),
                  fs::copy_options::overwrite_existing);
  }
}

// Enter presses a dialog's default button and Escape cancels it, typed on the keyboard.
TEST_P(WholeDialog, EnterConfirmsAndEscapeCancels) {
  ConfigStore store;
  const struct {
    const char* key;
    int result;
  } cases[] = {{"Return", ui::kIdOk}, {"KP_Enter", ui::kIdOk}, {"Escape", ui::kIdCancel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ControlSignal signal = initControlSignal();
    signal.name = "Gate";
    signal.signal.URL = "http://127.0.0.1:8080/gate";
    int result = 0;
    const std::string failure = drive(
        [&] {
          result = runSignalSetupDialog(ui_, signal, SignalDialogServices{store, {}});
        },
        [&](InputScript& script, ui::Dialog& dialog) {
          // The keyboard in a text field first: Enter there ends the dialog all the same.
          clickControl(script, "the name", kSetName, [] { return true; });
          script.type("type", "B", [&] { return dialog.text(kSetName) == "GateB"; });
          script.keys(c.key, {c.key}, InputScript::onlyTheEnd);
        });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(signal.name, c.result == ui::kIdOk ? "GateB" : "Gate");
  }
}

// Every dialog with a text field takes typing at once: keys typed right after it opens, before
// any click, land in its first text field.
TEST_P(WholeDialog, TypingRightAfterADialogOpensReachesItsFirstTextField) {
  testing::DialogGallery gallery(ui_, qoks::testing::scratchDir());
  int typedInto = 0;
  for (const auto& entry : gallery.dialogs()) {
    const std::string failure = drive(entry.run, [&](InputScript& script, ui::Dialog& dialog) {
      const int field = dialog.firstTextField();
      if (field == 0) {
        script.keys("Escape", {"Escape"}, InputScript::onlyTheEnd);
        return;
      }
      const ui::ControlSpec* spec = dialog.dialogTemplate().control(field);
      const std::string typed = (spec->style & ui::kStyleDigits) != 0 ? "5" : "Q";
      const std::string before = dialog.text(field);
      // The pointer rests over the dialog (the keys go to the window under it), clicking nothing.
      script.move("rest over the dialog's title", [this]() -> std::optional<Point> {
        const auto* title = drawn(ui::ImGuiHost::kTitleBar);
        if (title == nullptr) return std::nullopt;
        return Point{title->left + 4, (title->top + title->bottom) / 2};
      });
      script.type("type " + typed, typed, [&dialog, field, typed, before] {
        const std::string now = dialog.text(field);
        return now != before && now.find(typed) != std::string::npos;
      });
      script.keys("Escape", {"Escape"}, InputScript::onlyTheEnd);
      ++typedInto;
    });
    EXPECT_EQ(failure, "") << entry.name;
  }
  EXPECT_GE(typedInto, 10);
}

// Escape closes an open drop-down list or calendar and leaves its dialog open; the next Escape
// cancels the dialog.
TEST_P(WholeDialog, EscapeClosesAnOpenListOrCalendarBeforeTheDialog) {
  testing::DialogGallery gallery(ui_, qoks::testing::scratchDir());
  int lists = 0;
  int calendars = 0;
  for (const auto& entry : gallery.dialogs()) {
    const std::string failure = drive(entry.run, [&](InputScript& script, ui::Dialog& dialog) {
      int list = 0;
      int calendar = 0;
      // Only controls in view on this screen (not scrolled away).
      const auto* client = drawn(0);
      const auto* band = drawn(ui::ImGuiHost::kScrolledBand);
      auto inView = [&](int id) {
        const auto* at = drawn(id);
        if (at == nullptr || client == nullptr || at->top < client->top ||
            at->bottom > client->bottom) {
          return false;
        }
        return band == nullptr || at->top >= band->bottom ||
               (at->top >= band->top && at->bottom <= band->bottom);
      };
      for (const auto& spec : dialog.dialogTemplate().controls) {
        if (!dialog.isVisible(spec.id) || !dialog.isEnabled(spec.id) || !inView(spec.id)) continue;
        if (list == 0 && spec.kind == ui::ControlKind::comboBox && !dialog.items(spec.id).empty())
          list = spec.id;
        if (calendar == 0 && spec.kind == ui::ControlKind::dateTime &&
            (spec.style & ui::kStyleTimePicker) == 0)
          calendar = spec.id;
      }
      auto closedButDialogOpen = [this, &dialog](int id) {
        return [this, &dialog, id] { return items(id) == nullptr && ui_.topModal() == &dialog; };
      };
      if (list != 0) {
        const std::string what = entry.name + " list " + std::to_string(list);
        clickControl(script, what + " (open)", list,
                     [this, list] { return items(list) != nullptr; });
        script.keys("Escape over " + what, {"Escape"}, closedButDialogOpen(list));
        ++lists;
      }
      if (calendar != 0) {
        const std::string what = entry.name + " calendar " + std::to_string(calendar);
        script.move("move to " + what + " button", calendarButton(calendar))
            .click("open " + what, [this, calendar] { return items(calendar) != nullptr; });
        script.keys("Escape over " + what, {"Escape"}, closedButDialogOpen(calendar));
        ++calendars;
      }
      script.keys("Escape", {"Escape"}, InputScript::onlyTheEnd);
    });
    EXPECT_EQ(failure, "") << entry.name;
  }
  // The gallery's dialogs hold this many in view on a 1024x600 screen.
  EXPECT_GE(lists, 5);
  EXPECT_GE(calendars, 2);
}

// A message box answers the keyboard: Enter and Space with its first button, Escape with its
// last (OK where OK is all it has).
TEST_P(MessageBoxes, KeysAnswerEveryKind) {
  const struct {
    ui::MessageBoxStyle style;
    const char* key;
    int result;
  } cases[] = {
      {ui::MessageBoxStyle::errorOk, "Return", ui::kIdOk},
      {ui::MessageBoxStyle::errorOk, "Escape", ui::kIdOk},
      {ui::MessageBoxStyle::informationOk, "space", ui::kIdOk},
      {ui::MessageBoxStyle::warningOkCancel, "Return", ui::kIdOk},
      {ui::MessageBoxStyle::warningOkCancel, "Escape", ui::kIdCancel},
      {ui::MessageBoxStyle::warningYesNo, "space", ui::kIdYes},
      {ui::MessageBoxStyle::warningYesNo, "KP_Enter", ui::kIdYes},
      {ui::MessageBoxStyle::warningYesNo, "Escape", ui::kIdNo},
  };
  std::unique_ptr<InputScript> script;
  const char* key = nullptr;
  host_.addPump([&] {
    if (!script || host_.drawnBoxes().empty()) return;
    if (key != nullptr) {
      // The keys go to the window the box is drawn in: the pointer over the box first.
      script
          ->move("move to the box",
                 [this]() -> std::optional<Point> {
                   if (host_.drawnBoxes().empty()) return std::nullopt;
                   return middleOf(host_.drawnBoxes().back().mark);
                 })
          .keys(key, {key}, InputScript::onlyTheEnd);
      key = nullptr;
    }
    script->step();
    if (!script->failure().empty()) ui_.quit(1);
  });
  for (const auto& c : cases) {
    script = std::make_unique<InputScript>(host_);
    key = c.key;
    const int answer = ui_.messageBox(nullptr, "Текст сообщения", "Сообщение", c.style);
    EXPECT_EQ(answer, c.result) << static_cast<int>(c.style) << " " << c.key << " "
                                << script->failure();
  }
}

// "№" and the other punctuation of code page 1251 are drawn with their own glyphs: the font
// has them, and a box showing "№" differs on the screen from one showing "?" (the glyph a
// missing character is drawn with).
TEST_P(MessageBoxes, TheNumberSignIsDrawnAsItself) {
  EXPECT_EQ(host_.missingGlyphs("№ — … « » ‰ ‹ › “ ” „ € ™ • – ‘ ’ ‚ † ‡ ¤ ¦ § © ® ° ± µ ¶ ·"),
            std::u32string());
  std::unique_ptr<InputScript> script;
  fs::path shot;
  ui::ImGuiHost::DrawnRect last;
  cv::Rect text;
  host_.addPump([&] {
    if (!script || host_.drawnBoxes().empty()) return;
    if (shot.empty()) {
      if (!boxSettled(host_, last)) return;
      const auto mark = host_.drawnBoxes().back().mark;
      // The text's first characters, right of the mark.
      text = cv::Rect(static_cast<int>(mark.right + 12), static_cast<int>(mark.top), 40,
                      static_cast<int>(mark.bottom - mark.top));
      shot = qoks::testing::scratchDir() / ("glyph" + std::to_string(text.x) + ".png");
      fs::remove(shot);
      host_.requestScreenshot(shot.string());
      script
          ->then(
              "screenshot", [] { return Status(); }, [&] { return fs::exists(shot); })
          .keys("Return", {"Return"}, InputScript::onlyTheEnd);
    }
    script->step();
    if (!script->failure().empty()) ui_.quit(1);
  });
  std::vector<cv::Mat> crops;
  for (const char* shown : {"№№№", "???"}) {
    script = std::make_unique<InputScript>(host_);
    shot.clear();
    last = {};
    (void)ui_.messageBox(nullptr, shown, "Сообщение", ui::MessageBoxStyle::informationOk);
    const cv::Mat image = cv::imread(shot.string(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty()) << shown;
    crops.push_back(image(text & cv::Rect(0, 0, image.cols, image.rows)).clone());
  }
  ASSERT_EQ(crops[0].size(), crops[1].size());
  // Both drew ink (dark pixels), and not the same: a missing "№" is drawn as "?".
  EXPECT_GT(cv::countNonZero(crops[0] < 128), 0);
  EXPECT_GT(cv::countNonZero(crops[1] < 128), 0);
  EXPECT_GT(cv::norm(crops[0], crops[1], cv::NORM_L1), 0.0);
}

// A message box shows the mark of its kind beside its text (red for an error, blue for
// information, amber for a warning) and ends with a click on its first button.
TEST_P(MessageBoxes, EachKindShowsItsMarkAndTakesAClick) {
  struct Case {
    ui::MessageBoxStyle style;
    int firstButton;
    cv::Vec3b colour;  // blue, green, red
  };
  const Case cases[] = {
      {ui::MessageBoxStyle::errorOk, ui::kIdOk, {30, 30, 200}},
      {ui::MessageBoxStyle::informationOk, ui::kIdOk, {200, 90, 30}},
      {ui::MessageBoxStyle::warningOkCancel, ui::kIdOk, {0, 170, 235}},
      {ui::MessageBoxStyle::warningYesNo, ui::kIdYes, {0, 170, 235}},
  };
  std::unique_ptr<InputScript> script;
  fs::path shot;
  ui::ImGuiHost::DrawnRect mark;
  ui::ImGuiHost::DrawnRect last;
  host_.addPump([&] {
    if (!script || host_.drawnBoxes().empty()) return;
    if (shot.empty()) {
      if (!boxSettled(host_, last)) return;
      shot = qoks::testing::scratchDir() /
             ("box" + std::to_string(static_cast<int>(host_.drawnBoxes().back().style)) + ".png");
      mark = host_.drawnBoxes().back().mark;
      host_.requestScreenshot(shot.string());
      script
          ->then(
              "screenshot", [] { return Status(); }, [&] { return fs::exists(shot); })
          .move("move to the first button",
                [this]() -> std::optional<Point> {
                  if (host_.drawnBoxes().empty()) return std::nullopt;
                  return middleOf(host_.drawnBoxes().back().buttons.front().second);
                })
          .click("click the first button", InputScript::onlyTheEnd);
    }
    script->step();
    if (!script->failure().empty()) ui_.quit(1);  // nothing else would end the box
  });
  for (const Case& c : cases) {
    script = std::make_unique<InputScript>(host_);
    shot.clear();
    last = {};
    const int answer = ui_.messageBox(nullptr, "Текст сообщения", "Сообщение", c.style);
    EXPECT_EQ(answer, c.firstButton) << static_cast<int>(c.style) << " " << script->failure();
    EXPECT_TRUE(script->reachedLastStep());
    const cv::Mat image = cv::imread(shot.string());
    ASSERT_FALSE(image.empty());
    if (const char* keep = std::getenv("QOKS_DIALOG_SCREENSHOTS")) {
      fs::create_directories(keep);
      fs::copy_file(shot, fs::path(keep) / shot.filename(), fs::copy_options::overwrite_existing);
    }
    // A point of the mark's colour below its middle (clear of its white or black sign).
    const cv::Vec3b seen = image.at<cv::Vec3b>(static_cast<int>(mark.top + 27),
                                               static_cast<int>((mark.left + mark.right) / 2 - 8));
    int distance = 0;
    for (int channel = 0; channel < 3; ++channel)
      distance += std::abs(seen[channel] - c.colour[channel]);
    EXPECT_LT(distance, 60) << static_cast<int>(c.style) << ": " << seen;
  }
}

INSTANTIATE_TEST_SUITE_P(Screen, DropDownLists, ::testing::Values("1280x1024x24"));
INSTANTIATE_TEST_SUITE_P(Screen, WholeDialog, ::testing::Values("1024x600x24"));
INSTANTIATE_TEST_SUITE_P(Screen, MessageBoxes, ::testing::Values("1024x600x24"));
INSTANTIATE_TEST_SUITE_P(Screen, SmallScreens, ::testing::Values("1024x600x24", "1366x768x24"));

}  // namespace
}  // namespace qoks::manager
