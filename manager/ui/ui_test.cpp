/*
 * Exercises dialogs, the modal loop, timers, posted work and the folder browser without a screen.
 * Some tests drive a Dialog directly; the others give a HeadlessHost a script per template number
 * through onModal, and the script plays the user once dialogBox or pickFolder opens that dialog.
 * Scripts and procedures run inside that blocking call, so the variables they capture can be
 * checked as soon as it returns. The script must be registered before the dialog opens.
 */
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "manager/ui/folder_browser.h"
#include "manager/ui/headless_host.h"
#include "manager/ui/ui.h"

namespace qoks::ui {
namespace {

// The first number is the one onModal scripts are registered under. The two radio buttons share
// the closing 1, which makes them one group: choosing one clears the other.
const DialogTemplate kOuter{
    500,
    "Outer",
    200,
    100,
    {{1, ControlKind::defaultButton, "OK", {10, 80, 50, 14}},
     {2, ControlKind::button, "Cancel", {70, 80, 50, 14}},
     {1040, ControlKind::edit, "", {10, 10, 100, 12}},
     {1041, ControlKind::button, "Open inner", {10, 30, 50, 14}},
     {1042, ControlKind::checkBox, "Switch", {10, 50, 50, 10}},
     {1068, ControlKind::radio, "A", {70, 50, 20, 10}, kStyleNone, 1},
     {1069, ControlKind::radio, "B", {90, 50, 20, 10}, kStyleNone, 1},
     {1070, ControlKind::button, "Locked", {130, 50, 40, 14}, kStyleDisabled}}};
const DialogTemplate kInner{501, "Inner", 100, 50, {{1, ControlKind::defaultButton, "OK", {}}}};

TEST(DialogModel, ControlsFollowTheirKindWhenUsed) {
  std::vector<int> commands;
  Dialog dialog(
      kOuter,
      [&](Dialog&, const Message& m) -> std::int64_t {
        if (m.kind == DialogMessage::command) commands.push_back(static_cast<int>(m.w));
        return 0;
      },
      7);
  EXPECT_EQ(dialog.title(), "Outer");
  dialog.click(1042);
  EXPECT_TRUE(dialog.isChecked(1042));
  dialog.click(1042);
  EXPECT_FALSE(dialog.isChecked(1042));
  dialog.click(1068);
  dialog.click(1069);
  EXPECT_FALSE(dialog.isChecked(1068));
  EXPECT_TRUE(dialog.isChecked(1069));
  dialog.click(1070);  // disabled: no command
  dialog.type(1040, "текст");
  // A click on the check box reports every time, whichever way it flips, and typing reports too.
  // The disabled 1070 is missing from the list.
  EXPECT_EQ((std::vector<int>{1042, 1042, 1068, 1069, 1040}), commands);
  EXPECT_FALSE(dialog.isEnabled(1070));
  EXPECT_EQ(dialog.text(9999), "");  // unknown ids read empty
  dialog.end(1);
  dialog.end(2);  // a second end changes nothing
  EXPECT_EQ(dialog.result(), 1);
}

// A dialog opens with the keyboard in its first text field that takes typing; a control its
// init chose keeps the focus.
TEST(DialogModel, TheFocusStartsInTheFirstTextFieldThatTakesTyping) {
  // Each control before 1044 is one the search must pass over: a button, a read-only, a hidden and
  // a disabled edit, and a combo box. 1045 also takes typing but comes later, so it gets the focus
  // only when init asks for it.
  const DialogTemplate fields{502,
                              "Fields",
                              200,
                              100,
                              {{1, ControlKind::defaultButton, "OK", {10, 80, 50, 14}},
                               {1040, ControlKind::edit, "", {10, 10, 100, 12}, kStyleReadOnly},
                               {1041, ControlKind::edit, "", {10, 25, 100, 12}, kStyleHidden},
                               {1042, ControlKind::edit, "", {10, 40, 100, 12}, kStyleDisabled},
                               {1043, ControlKind::comboBox, "", {10, 55, 100, 12}},
                               {1044, ControlKind::edit, "", {10, 70, 100, 12}},
                               {1045, ControlKind::edit, "", {10, 85, 100, 12}}}};
  struct Case {
    const char* name;
    // 0 means that init chooses nothing, which leaves the choice to dialogBox.
    int chosenByInit;
    int focus;
  };
  const Case cases[] = {{"first that takes typing", 0, 1044}, {"init's choice", 1045, 1045}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessHost host;
    Ui ui(host);
    // No control has the number -1, so a script that never ran would fail the check below.
    int focus = -1;
    host.onModal(502, [&](Dialog& d) { focus = d.focus(); });
    ui.dialogBox(fields, [&](Dialog& d, const Message& m) -> std::int64_t {
      if (m.kind == DialogMessage::init && c.chosenByInit != 0) d.setFocus(c.chosenByInit);
      return 0;
    });
    EXPECT_EQ(focus, c.focus);
  }
  // A dialog without a text field answers 0, the same value that stands for no focus.
  EXPECT_EQ(Dialog(kInner, nullptr, 1).firstTextField(), 0);
}

TEST(DialogModel, TextLimitsCountCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // A Cyrillic letter takes two bytes in UTF-8, so the limit 3 keeps six bytes of the second text.
  // A limit beyond the length changes nothing, and 0 leaves an empty text.
  const Case cases[] = {
      {"abcdef", 3, "abc"}, {"абвгд", 3, "абв"}, {"аb", 5, "аb"}, {"", 2, ""}, {"жж", 0, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8Prefix(c.text, c.limit), c.expected) << c.text;
  }
  // Four two-byte letters, a space and a digit: 10 bytes but 6 characters.
  EXPECT_EQ(utf8Length("Слот 6"), 6u);
}

TEST(DialogModel, DialogUnitsFollowTheFont) {
  const BaseUnits font{6.0, 13.0};
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height: 315 * 6 / 4 = 472.5 rounds up to 473, and 242 * 13 / 8 = 393.25 rounds down to 393.
  EXPECT_EQ(font.pixelsX(315), 473);  // about box width
  EXPECT_EQ(font.pixelsY(242), 393);
  const BaseUnits larger{8.0, 16.0};
  EXPECT_EQ(larger.pixelsX(4), 8);
  EXPECT_EQ(larger.pixelsY(8), 16);
}

// The click on 1041 does not return until the inner dialog has ended, and the inner OK does not
// return until the message box is answered. Only then does the outer script go on to its own OK.
TEST(ModalLoop, NestedDialogsAndMessageBoxesReturnTheirResults) {
  HeadlessHost host;
  Ui ui(host);
  int innerResult = 0;
  int boxResult = 0;
  host.onModal(500, [](Dialog& d) {
    d.type(1040, "value");
    d.click(1041);  // opens the inner dialog from inside this modal loop
    d.click(1);
  });
  host.onModal(501, [](Dialog& d) { d.click(1); });
  // The answer is laid down in advance, because the message box opens deep inside the dialogBox
  // call.
  host.answer({kIdNo});
  const int result = ui.dialogBox(kOuter, [&](Dialog& d, const Message& m) -> std::int64_t {
    if (m.kind != DialogMessage::command) return 0;
    if (m.w == 1041) {
      EXPECT_EQ(ui.modalStack().size(), 1u);
      innerResult = ui.dialogBox(kInner, [&](Dialog& inner, const Message& im) -> std::int64_t {
        if (im.kind == DialogMessage::command && im.w == 1) {
          EXPECT_EQ(ui.modalStack().size(), 2u);
          boxResult =
              ui.messageBox(&inner, "Продолжить?", "Осторожно!", MessageBoxStyle::warningYesNo);
          inner.end(kIdOk);
        }
        return 0;
      });
    } else if (m.w == 1) {
      // The outer result depends on the typed text, so kIdOk also shows that the text outlived the
      // nested dialog.
      d.end(d.text(1040) == "value" ? kIdOk : kIdCancel);
    }
    return 0;
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(innerResult, kIdOk);
  EXPECT_EQ(boxResult, kIdNo);
  ASSERT_EQ(host.shownBoxes().size(), 1u);
  EXPECT_EQ(host.shownBoxes()[0].caption, "Осторожно!");
  // The box belongs to the inner dialog, template 501, not to the outer one below it on the stack.
  EXPECT_EQ(host.shownBoxes()[0].ownerTemplate, 501);
  EXPECT_TRUE(ui.modalStack().empty());
  EXPECT_EQ(host.unfinishedDialogs(), 0);
}

TEST(ModalLoop, EndFromAnotherThreadReachesOnlyTheLiveDialog) {
  HeadlessHost host;
  Ui ui(host);
  std::uint64_t handle = 0;
  host.onModal(501, [&](Dialog& d) {
    handle = d.handle();
    // The join makes sure the request is queued before the script returns. The script itself
    // leaves the dialog open, so the 42 can come only from the posted work served by the modal
    // loop.
    std::thread worker([&ui, h = d.handle()] { ui.endDialogLater(h, 42); });
    worker.join();
  });
  EXPECT_EQ(ui.dialogBox(kInner, nullptr), 42);
  // A late end for a dialog that is gone is dropped, and the next dialog is not touched.
  ui.endDialogLater(handle, 5);
  host.onModal(501, [](Dialog& d) { d.end(kIdOk); });
  EXPECT_EQ(ui.dialogBox(kInner, nullptr), kIdOk);
  // Serves whatever is still queued, so the late end has had its chance before the handle is
  // looked up.
  ui.pump();
  EXPECT_EQ(ui.findDialog(handle), nullptr);
}

TEST(ModalLoop, TimersFireWhenDueAndMissedTicksMerge) {
  HeadlessHost host;
  Ui ui(host);
  int ticks = 0;
  ui.setTimer(12001, std::chrono::milliseconds(1000), [&] { ++ticks; });
  // Taken after setTimer, so the first tick is due no later than start + 1000 ms. The times are
  // handed to pump(), and the test never has to sleep.
  const auto start = Ui::Clock::now();
  ui.pump(start);
  EXPECT_EQ(ticks, 0);
  ui.pump(start + std::chrono::milliseconds(1001));
  EXPECT_EQ(ticks, 1);
  // The tick at 1001 moved the due time to 2001. This late pass fires once and sets it to 6000,
  // counted from the pass and not from the missed ticks.
  ui.pump(start + std::chrono::milliseconds(5000));  // four intervals late: one tick
  EXPECT_EQ(ticks, 2);
  ui.fireTimer(12001);
  EXPECT_EQ(ticks, 3);
  ui.killTimer(12001);
  ui.pump(start + std::chrono::milliseconds(9000));
  EXPECT_EQ(ticks, 3);
}

TEST(ModalLoop, PostedWorkRunsInOrderOnThePump) {
  HeadlessHost host;
  Ui ui(host);
  std::vector<int> order;
  std::thread a([&] {
    for (int i = 0; i < 3; ++i) ui.post([&order, i] { order.push_back(i); });
  });
  a.join();
  // The inner post happens while the first batch is running, so 99 appears only after the second
  // pump.
  ui.post([&] { ui.post([&] { order.push_back(99); }); });
  ui.pump();
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
  ui.pump();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 99}), order);
}

TEST(ModalLoop, ADialogLeftOpenByItsScriptIsCancelledAndCounted) {
  HeadlessHost host;
  Ui ui(host);
  // No script is registered for this template and there is no procedure, so nothing here ends the
  // dialog; the host cancels it and counts it as unfinished.
  EXPECT_EQ(ui.dialogBox(kInner, nullptr), kIdCancel);
  EXPECT_EQ(host.unfinishedDialogs(), 1);
}

const DialogTemplate kWidgets{
    502,
    "Widgets",
    200,
    100,
    {{1080, ControlKind::dateTime, "", {10, 10, 60, 12}},
     {1081, ControlKind::dateTime, "", {80, 10, 60, 12}, kStyleTimePicker},
     {1043, ControlKind::edit, "", {10, 30, 100, 12}, kStylePassword},
     {1076, ControlKind::listView, "", {10, 50, 180, 40}}}};

TEST(DialogModel, PickersStartAtTheLocalTimeAndReportChanges) {
  HeadlessHost host;
  Ui ui(host);
  const DateTime fixed{2026, 3, 0, 14, 9, 5, 7, 0};
  // Has to be set before the dialog opens, because the pickers read the clock while it is being
  // created.
  ui.setClock([fixed] { return fixed; });
  std::vector<std::pair<int, std::int64_t>> commands;
  host.onModal(502, [&](Dialog& d) {
    EXPECT_EQ(d.dateTime(1080), fixed);
    EXPECT_EQ(d.dateTime(1081), fixed);
    EXPECT_FALSE(d.dateTime(1043).has_value());  // not a picker
    const DateTime picked{2027, 1, 0, 31, 0, 0, 0, 0};
    d.pick(1080, picked);
    EXPECT_EQ(d.dateTime(1080), picked);
    d.end(kIdOk);
  });
  ui.dialogBox(kWidgets, [&](Dialog&, const Message& m) -> std::int64_t {
    if (m.kind == DialogMessage::command) commands.emplace_back(static_cast<int>(m.w), m.l);
    return 0;
  });
  // Exactly one command: filling the pickers at the start reports nothing, and only the user's
  // pick does.
  EXPECT_EQ(commands, (std::vector<std::pair<int, std::int64_t>>{{1080, kNotifyChanged}}));
}

TEST(DialogModel, ListViewRowsClicksAndMaskedEdits) {
  std::vector<Message> commands;
  Dialog dialog(
      kWidgets,
      [&](Dialog&, const Message& m) -> std::int64_t {
        if (m.kind == DialogMessage::command) commands.push_back(m);
        return 0;
      },
      9);
  EXPECT_TRUE(dialog.isPassword(1043));  // from the template's style
  dialog.setPassword(1043, false);       // a reveal switch
  EXPECT_FALSE(dialog.isPassword(1043));
  dialog.setColumns(1076, {"ID", "Номер"}, {0.05, 0.95});
  dialog.addRow(1076, {"0", "A001AA"});
  dialog.addRow(1076, {"1", "B002BB"});
  dialog.doubleClick(1076, 1);
  EXPECT_EQ(dialog.selection(1076), 1);
  dialog.clickColumn(1076, 1);
  // Adding rows reports nothing, and the double click sends a single command even though it also
  // selects the row.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].l, kNotifyDoubleClicked);
  EXPECT_EQ(commands[1].l, kNotifyColumnClicked);
  EXPECT_EQ(commands[1].code, 1);
  dialog.clearRows(1076);
  EXPECT_TRUE(dialog.rows(1076).empty());
  // -1 means no row is selected; clearing the rows must not leave the old index 1 behind.
  EXPECT_EQ(dialog.selection(1076), -1);
}

TEST(FolderBrowser, WalksTheTreeAndCancelChoosesNothing) {
  namespace fs = std::filesystem;
  const fs::path root = qoks::testing::scratchDir() / "browse";
  fs::create_directories(root / "logs" / "daily");
  fs::create_directories(root / "video");
  // The hidden folder and the plain file below are there to be left out of the list.
  fs::create_directories(root / ".hidden");
  qoks::testing::writeFileBytes(root / "file.txt", "x");

  HeadlessHost host;
  Ui ui(host);
  host.onModal(kFolderBrowserDialog, [&](Dialog& d) {
    EXPECT_EQ(d.text(kFolderPath), root.string());
    EXPECT_EQ(d.items(kFolderList), (std::vector<std::string>{"logs", "video"}));
    d.doubleClick(kFolderList, 0);  // into "logs"
    EXPECT_EQ(d.items(kFolderList), (std::vector<std::string>{"daily"}));
    // Choosing a row only selects it; the Enter button then opens it, which is the second way in
    // besides the double click.
    d.choose(kFolderList, 0);
    d.click(kFolderEnter);  // into "daily"
    d.click(kFolderUp);     // back to "logs"
    d.click(kIdOk);
  });
  // The result is the folder shown when OK is pressed, here "logs" after going down to "daily" and
  // back up.
  EXPECT_EQ(pickFolder(ui, root.string()), (root / "logs").string());

  // A start that does not exist opens its nearest existing parent; a typed folder counts.
  host.onModal(kFolderBrowserDialog, [&](Dialog& d) {
    EXPECT_EQ(d.text(kFolderPath), (root / "video").string());
    d.setText(kFolderPath, (root / "logs" / "daily").string());
    d.click(kIdOk);
  });
  // Two levels are missing, so the search for an existing parent has to climb twice to reach
  // "video".
  EXPECT_EQ(pickFolder(ui, (root / "video" / "missing" / "deeper").string()),
            (root / "logs" / "daily").string());

  host.onModal(kFolderBrowserDialog, [](Dialog& d) { d.click(kIdCancel); });
  // Cancel gives no value at all, so a caller can tell it from a chosen folder.
  EXPECT_EQ(pickFolder(ui, root.string()), std::nullopt);
}

}  // namespace
}  // namespace qoks::ui
