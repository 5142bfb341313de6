// Dialogs 130, 132, 134 and 157 through the headless host, on white lists in a scratch
// configuration folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"
#include "common/text.h"
#include "manager/dialogs/access_rule_dialog.h"
#include "manager/dialogs/new_white_list_dialog.h"
#include "manager/dialogs/white_list_entry_dialog.h"
#include "manager/dialogs/white_list_manager_dialog.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;
using ui::Dialog;
using ui::MessageBoxStyle;

// The day is the fourth value, not the third: this is 2026-12-13 09:30:15, as the list view shows
// it further down.
const DateTime kNow{2026, 12, 0, 13, 9, 30, 15, 0};

// Gives each test a real store on its own folder, with a fixed clock and a host that collects
// message boxes. `state_` and `store_` outlive a single run of the dialog, so a test can open it
// twice or inspect both afterwards. List 0 is the default "Empty" one, which is why lists made by
// a test start at index 1.
class WhiteListDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configs_ = qoks::testing::testScratchDir();
    fs::create_directories(configs_);
    store_.configFolder = utf8ToCp1251(configs_.string());
    store_.loadAllWhiteLists();  // writes the default "Empty" list
    // New entries take their times from this clock, so a fixed moment makes them comparable.
    ui_.setClock([] { return kNow; });
  }

  // Creates a list with plates through the store and writes it.
  void makeList(const std::string& name, int kind, const std::vector<std::string>& plates = {}) {
    ASSERT_EQ(store_.createWhiteList(utf8ToCp1251(name), kind), 0);
    // A new list is appended, so its index is the last one.
    const int32_t index = static_cast<int32_t>(store_.whiteLists.size()) - 1;
    for (const auto& plate : plates) {
      ASSERT_TRUE(store_.addWhiteListEntry(index, utf8ToCp1251(plate), "car", "", kNow, kNow));
    }
    // Saving is needed, not just tidy: opening the dialog reads the lists from the files again,
    // and plates held in memory alone would be lost.
    ASSERT_TRUE(store_.saveWhiteList(index).ok());
  }

  // Runs dialog 130 with `script`, closing it with Escape when the script leaves it open.
  int open(const std::function<void(Dialog&)>& script) {
    // Capturing `script` by reference is fine because the dialog runs and ends inside this call.
    host_.onModal(kWhiteListManagerDialog, [&](Dialog& d) {
      script(d);
      if (!d.ended()) d.click(ui::kIdCancel);
    });
    return runWhiteListManager(ui_, store_, state_);
  }

  // Collects one column of the list view. A row too short for the column yields "?", so a missing
  // cell shows up as a mismatch instead of a read past the row's end.
  std::vector<std::string> column(const Dialog& d, std::size_t c) {
    std::vector<std::string> out;
    for (const auto& row : d.rows(kListView)) out.push_back(c < row.size() ? row[c] : "?");
    return out;
  }

  // Expects exactly one box since the last clearing, then clears the list so that the next check
  // starts from none. A box left unchecked by an earlier step therefore makes the next call fail.
  void expectBox(const std::string& text, const std::string& caption, MessageBoxStyle style,
                 int owner) {
    ASSERT_EQ(host_.shownBoxes().size(), 1u) << text;
    EXPECT_EQ(host_.shownBoxes()[0].text, text);
    EXPECT_EQ(host_.shownBoxes()[0].caption, caption);
    EXPECT_EQ(host_.shownBoxes()[0].style, style);
    EXPECT_EQ(host_.shownBoxes()[0].ownerTemplate, owner);
    host_.clearShownBoxes();
  }
  void expectError(const std::string& text, int owner) {
    expectBox(text, "Сообщение", MessageBoxStyle::errorOk, owner);
  }

  fs::path configs_;
  ConfigStore store_;
  WhiteListEditorState state_;
  ui::HeadlessHost host_;
  ui::Ui ui_{host_};
};

TEST_F(WhiteListDialogsTest, OpeningReloadsTheFilesAndTheButtonsFollowTheChooser) {
  makeList("Гости", 0, {"A111AA77"});
  open([&](Dialog& d) {
    EXPECT_EQ(d.items(kListChooser), (std::vector<std::string>{"Empty", "Гости"}));
    EXPECT_EQ(d.selection(kListChooser), 0);
    EXPECT_EQ(d.text(kListKindCaption), "Обычный белый список");
    // List 0 cannot be edited, so its four editing buttons are off.
    for (const int id : {kDeleteList, kSaveList, kAddRow, kDeleteRow})
      EXPECT_FALSE(d.isEnabled(id));
    d.choose(kListChooser, 1);
    for (const int id : {kDeleteList, kSaveList, kAddRow, kDeleteRow}) EXPECT_TRUE(d.isEnabled(id));
    EXPECT_EQ(d.rows(kListView),
              (std::vector<std::vector<std::string>>{{"0", "A111AA77", "car", ""}}));
    EXPECT_EQ(d.state(kListView)->columns,
              (std::vector<std::string>{"ID", "Номер", "Автомобиль", "Дополнительные сведения"}));
    EXPECT_EQ(d.text(kAddRow), "Добавить номер");
    d.choose(kListChooser, 0);
    for (const int id : {kDeleteList, kSaveList, kAddRow, kDeleteRow})
      EXPECT_FALSE(d.isEnabled(id));
    d.choose(kListChooser, 1);
    d.select(kListView, 0);
    d.click(kDeleteRow);  // deleted in memory only, no question
    EXPECT_TRUE(d.rows(kListView).empty());
    EXPECT_TRUE(host_.shownBoxes().empty());
  });
  // The file changed on disk is what the next opening shows; the unsaved deletion is gone.
  qoks::testing::writeFileBytes(configs_ / store_.whiteLists[1].file,
                                "ID,num,car,add\n0,A111AA77,car,\n5,B222BB77,bus,\n");
  open([&](Dialog& d) {
    d.choose(kListChooser, 1);
    EXPECT_EQ(column(d, 1), (std::vector<std::string>{"A111AA77", "B222BB77"}));
  });
}

TEST_F(WhiteListDialogsTest, HeaderClicksChooseTheOrder) {
  // The first plate starts with a Cyrillic letter and the other two with Latin ones. They get the
  // IDs 0, 1 and 2 in this order.
  makeList("Список", 1, {"В100ВВ", "A300AA", "C200CC"});
  open([&](Dialog& d) {
    d.choose(kListChooser, 1);
    EXPECT_EQ(d.state(kListView)->columns.size(), 6u);
    EXPECT_EQ(d.text(kListKindCaption), "Белый список для разовых посещений");
    EXPECT_EQ(d.rows(kListView)[0][4], "2026-12-13 09:30:15");
    struct Step {
      int column;
      int32_t order;
      std::vector<std::string> ids;
    };
    // The order number is twice the column, plus one for descending. A click on another column
    // starts ascending, and a second click on the same one turns it round: column 1 gives 2 and
    // then 3, column 5 gives 10 and then 11. The view opens with order 0, so the first click on
    // the ID column already gives 1.
    const Step steps[] = {
        {0, 1, {"2", "1", "0"}},  // ID ascending -> descending
        {0, 0, {"0", "1", "2"}},  // and back
        {1, 2, {"1", "2", "0"}},  // "Номер" ascending: Latin before Cyrillic
        {1, 3, {"0", "2", "1"}},
        {4, 8, {"0", "1", "2"}},  // the time columns keep the stored order
        {5, 10, {"0", "1", "2"}},
        {5, 11, {"0", "1", "2"}},
    };
    // The steps build on each other, since the order left by one click decides what the next click
    // does; they cannot be rearranged freely.
    for (const Step& step : steps) {
      d.clickColumn(kListView, step.column);
      EXPECT_EQ(state_.sortOrder, step.order) << step.column;
      EXPECT_EQ(column(d, 0), step.ids) << step.column;
    }
    d.choose(kListChooser, 1);  // another choice resets the order
    EXPECT_EQ(state_.sortOrder, 0);
  });
}

TEST_F(WhiteListDialogsTest, SortOrdersCompareCodePageBytes) {
  auto entry = [](int32_t id, const std::string& num, const std::string& car) {
    WhiteListEntry e;
    e.ID = id;
    e.num = utf8ToCp1251(num);
    e.car = utf8ToCp1251(car);
    return e;
  };
  // By number the expected sequence is "A", "A1", "a1", "Я1": a prefix comes first, capitals
  // precede small letters, and the Cyrillic letter, a byte above 127, comes last. Comparing signed
  // chars would put it first. By car it is "", "a", "ab", "b", which gives the IDs 0, 2, 1, 3.
  const std::vector<WhiteListEntry> entries = {entry(3, "Я1", "b"), entry(1, "A1", "ab"),
                                               entry(2, "a1", "a"), entry(0, "A", "")};
  struct Case {
    int32_t order;
    std::vector<int32_t> ids;
  };
  // Orders 0 and 1 go by ID, 2 and 3 by number, 4 and 5 by car. Orders 8 and -1 stand for those
  // without a sorting rule and return the stored sequence 3, 1, 2, 0.
  const Case cases[] = {{0, {0, 1, 2, 3}}, {1, {3, 2, 1, 0}}, {2, {0, 1, 2, 3}},
                        {3, {3, 2, 1, 0}}, {4, {0, 2, 1, 3}}, {5, {3, 1, 2, 0}},
                        {8, {3, 1, 2, 0}}, {-1, {3, 1, 2, 0}}};
  for (const Case& c : cases) {
    std::vector<int32_t> ids;
    for (const auto& e : sortedEntries(entries, c.order)) ids.push_back(e.ID);
    EXPECT_EQ(ids, c.ids) << c.order;
  }
}

TEST_F(WhiteListDialogsTest, EntriesAddedChangedAndRefused) {
  makeList("Ворота", 0);
  store_.listSelection.selectedEntryId = 99;  // left from elsewhere: "add" resets it
  // Only registers what the entry dialog will do; the dialog itself opens at the following click
  // on the add button.
  auto add = [&](const std::string& num, const std::string& car = "",
                 const std::string& extra = "") {
    // The texts are captured by value because the script runs after this lambda has returned, when
    // the temporary strings passed to it are gone.
    host_.onModal(kWhiteListEntryDialog, [=](Dialog& d) {
      EXPECT_EQ(d.text(kEntryNumBox), "");
      EXPECT_FALSE(d.isEnabled(kEntryStartDate));  // ordinary list: no times
      d.setText(kEntryNumBox, num);
      d.setText(kEntryCarBox, car);
      d.setText(kEntryAddBox, extra);
      d.click(ui::kIdOk);
      // A refused entry leaves the dialog open, so it is cancelled here to let control return to
      // the list dialog.
      if (!d.ended()) d.click(ui::kIdCancel);
    });
  };
  open([&](Dialog& d) {
    d.choose(kListChooser, 1);
    add("A001AA");
    d.click(kAddRow);
    add("B002BB", "Волга");
    d.click(kAddRow);
    EXPECT_EQ(column(d, 0), (std::vector<std::string>{"0", "1"}));  // empty list: ID 0, then 1
    EXPECT_TRUE(host_.shownBoxes().empty());

    add("A001AA");  // the same plate again
    d.click(kAddRow);
    expectError("Такой номер уже существует!", kWhiteListEntryDialog);
    add("");
    d.click(kAddRow);
    expectError("Номер не может быть пустым!", kWhiteListEntryDialog);
    // One forbidden character for each field: a comma in the number, a quote in the car, a line
    // break in the extra text. The list is saved as comma-separated lines, which such characters
    // would break up.
    for (const auto& [num, car, extra] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"C003,CC", "", ""}, {"C003CC", "a\"b", ""}, {"C003CC", "", "line\nbreak"}}) {
      add(num, car, extra);
      d.click(kAddRow);
      expectError(
          "Номер, марка и дополнительная информация не могут содержать запятые, кавычки и "
          "переводы строк!",
          kWhiteListEntryDialog);
    }
    // None of the five refused attempts has added a row.
    EXPECT_EQ(d.rows(kListView).size(), 2u);

    // Changing entry 1 to the plate of entry 0 is allowed (a change checks nothing).
    host_.onModal(kWhiteListEntryDialog, [](Dialog& e) {
      EXPECT_EQ(e.text(kEntryNumBox), "B002BB");
      EXPECT_EQ(e.text(kEntryCarBox), "Волга");
      e.setText(kEntryNumBox, "A001AA");
      e.click(ui::kIdOk);
    });
    d.doubleClick(kListView, 1);
    EXPECT_EQ(column(d, 1), (std::vector<std::string>{"A001AA", "A001AA"}));
    EXPECT_EQ(store_.listSelection.selectedEntryId, 1);
  });
  // In a list whose last entry has ID 7 the next one gets 8.
  store_.whiteLists[1].entries.back().ID = 7;
  // The new ID follows the last entry's ID and not the count: the list holds two entries here, so
  // counting would give 2.
  ASSERT_TRUE(store_.addWhiteListEntry(1, "X1", "", "", kNow, kNow));
  EXPECT_EQ(store_.whiteLists[1].entries.back().ID, 8);
}

TEST_F(WhiteListDialogsTest, OneTimeEntriesCarryTheirPickedTimes) {
  makeList("Разовые", 1, {"K777KK"});
  open([&](Dialog& d) {
    d.choose(kListChooser, 1);
    host_.onModal(kWhiteListEntryDialog, [](Dialog& e) {
      EXPECT_TRUE(e.isEnabled(kEntryStartDate));
      EXPECT_EQ(e.dateTime(kEntryStartDate), kNow);  // a new entry starts "now"
      e.setText(kEntryNumBox, "M888MM");
      // A moment is put together from two pickers. The date picker supplies the day and the time
      // picker the hours, so the year 2000 in the time values must not appear: the start becomes
      // 2027-01-31 08:05:09.
      e.pick(kEntryStartDate, {2027, 1, 0, 31, 0, 0, 0, 0});
      e.pick(kEntryStartTime, {2000, 1, 0, 1, 8, 5, 9, 0});
      e.pick(kEntryEndDate, {2027, 2, 0, 1, 0, 0, 0, 0});
      e.pick(kEntryEndTime, {2000, 1, 0, 1, 23, 59, 59, 0});
      e.click(ui::kIdOk);
    });
    d.click(kAddRow);
    // Stops the script here if the row was not added, because the next lines index row 1.
    ASSERT_EQ(d.rows(kListView).size(), 2u);
    EXPECT_EQ(d.rows(kListView)[1][4], "2027-01-31 08:05:09");
    EXPECT_EQ(d.rows(kListView)[1][5], "2027-02-01 23:59:59");
    // Opened again, the entry shows its times in the pickers.
    host_.onModal(kWhiteListEntryDialog, [](Dialog& e) {
      EXPECT_EQ(e.text(kEntryNumBox), "M888MM");
      EXPECT_EQ(e.dateTime(kEntryStartDate)->day, 31);
      EXPECT_EQ(e.dateTime(kEntryStartTime)->minute, 5);
      EXPECT_EQ(e.dateTime(kEntryEndDate)->month, 2);
      e.click(ui::kIdCancel);
    });
    d.doubleClick(kListView, 1);
  });
}

TEST_F(WhiteListDialogsTest, SaveReportsSuccessAndFailureAndCloseAsksAboutTheFirstModified) {
  makeList("Первый", 0, {"A1"});
  makeList("Второй", 0, {"B2"});
  open([&](Dialog& d) {
    d.choose(kListChooser, 1);
    d.select(kListView, 0);
    d.click(kDeleteRow);
    d.choose(kListChooser, 2);
    d.select(kListView, 0);
    d.click(kDeleteRow);
    // The answer is queued before the click, since the question is asked and answered while the
    // click is handled.
    host_.answer({ui::kIdCancel});
    d.click(ui::kIdOk);  // two lists modified: only the first is named; Cancel stays
    expectBox("Подвердите, что вы хотите выйти, не сохранив список Первый!", "Предупреждение",
              MessageBoxStyle::warningOkCancel, kWhiteListManagerDialog);
    EXPECT_FALSE(d.ended());

    d.click(kSaveList);  // list 2 is shown
    expectBox("Сохранен список Второй!", "Сообщение", MessageBoxStyle::informationOk,
              kWhiteListManagerDialog);
    EXPECT_FALSE(store_.whiteLists[2].modified);
    // The deleted plate was the only one, so the saved file is reduced to its header line.
    EXPECT_EQ(qoks::testing::readFileBytes(configs_ / store_.whiteLists[2].file),
              "ID,num,car,add\n");

    // A file that cannot be written: the list says so and stays modified.
    d.choose(kListChooser, 1);
    const fs::path file = configs_ / store_.whiteLists[1].file;
    fs::remove(file);
    // A directory with something in it now stands where the file was. It cannot be opened for
    // writing, and not being empty it cannot be replaced by a plain remove or rename either, so
    // the save has to fail.
    fs::create_directories(file / "blocker");
    d.click(kSaveList);
    expectError("Не удалось сохранить список Первый!", kWhiteListManagerDialog);
    EXPECT_TRUE(store_.whiteLists[1].modified);
    // No answer is queued this time, and the host then confirms the question. List 1 is still
    // modified after the failed save, so it is named again.
    d.click(ui::kIdOk);  // answered OK: closes
    expectBox("Подвердите, что вы хотите выйти, не сохранив список Первый!", "Предупреждение",
              MessageBoxStyle::warningOkCancel, kWhiteListManagerDialog);
    EXPECT_EQ(d.result(), ui::kIdOk);
  });
  // Escape closes without a question (its button 2 is hidden).
  host_.onModal(kWhiteListEntryDialog, [](Dialog& e) {
    e.setText(kEntryNumBox, "C3");
    e.click(ui::kIdOk);
  });
  // The list has an unsaved entry, yet leaving with Escape brings up no box and returns the cancel
  // code, unlike OK, which asks first.
  EXPECT_EQ(open([&](Dialog& d) {
              d.choose(kListChooser, 2);
              d.click(kAddRow);
              EXPECT_TRUE(store_.whiteLists[2].modified);
              d.click(ui::kIdCancel);  // a hidden button cannot be clicked
              EXPECT_FALSE(d.ended());
              d.escape();
              EXPECT_TRUE(d.ended());
              EXPECT_TRUE(host_.shownBoxes().empty());
            }),
            ui::kIdCancel);
  EXPECT_EQ(host_.unfinishedDialogs(), 0);
}

TEST_F(WhiteListDialogsTest, ListsCreatedAndDeleted) {
  const char* nameText = "Имя списка не может содержать кавычки (\") и обратную косую черту (\\)!";
  open([&](Dialog& d) {
    // Registers the script for the name dialog and opens it at once through the add button. A
    // `radio` of 0 keeps the preselected ordinary kind; a refused name leaves the dialog open, and
    // it is then cancelled.
    auto create = [&](const std::string& name, int radio) {
      host_.onModal(kNewWhiteListDialog, [=](Dialog& n) {
        EXPECT_TRUE(n.isChecked(kNewListOrdinary));
        EXPECT_EQ(n.focus(), kNewListNameBox);
        n.setText(kNewListNameBox, name);
        if (radio != 0) n.click(radio);
        n.click(ui::kIdOk);
        if (!n.ended()) n.click(ui::kIdCancel);
      });
      d.click(kAddList);
    };
    create("Парадный", 0);
    create("Расширенный", kNewListExtended);
    create("", kNewListOneTime);  // an empty name is accepted
    EXPECT_TRUE(host_.shownBoxes().empty());
    // A list just created becomes the chosen one: "Empty" is 0, so the third new list is at 3.
    EXPECT_EQ(d.selection(kListChooser), 3);
    EXPECT_EQ(state_.shownKind, kOneTimeList);
    EXPECT_TRUE(d.isEnabled(kDeleteList));
    // The kind decides the file's ending: an ordinary list is stored as CSV, an extended one as
    // JSON. The lengths 9 and 10 are those of the two endings.
    EXPECT_EQ(store_.whiteLists[1].file.substr(store_.whiteLists[1].file.size() - 9), ".list.csv");
    EXPECT_EQ(store_.whiteLists[2].file.substr(store_.whiteLists[2].file.size() - 10),
              ".list.json");
    create("Парадный", 0);
    expectError("Такое имя белого списка уже существует!", kNewWhiteListDialog);
    create("Кавычка \" внутри", 0);
    expectError(nameText, kNewWhiteListDialog);
    create("C:\\списки", 0);
    expectError(nameText, kNewWhiteListDialog);
    // "Empty" and the three created lists; the refused names added nothing.
    EXPECT_EQ(store_.whiteLists.size(), 4u);

    // Deleting: the question names the list; Cancel keeps it, OK removes its file.
    d.choose(kListChooser, 1);
    // The path is taken before the deletion, because afterwards index 1 belongs to the list that
    // moved up.
    const fs::path file = configs_ / store_.whiteLists[1].file;
    host_.answer({ui::kIdCancel});
    d.click(kDeleteList);
    expectBox("Вы действительно хотите удалить из файлов список Парадный?", "Предупреждение",
              MessageBoxStyle::warningOkCancel, kWhiteListManagerDialog);
    EXPECT_TRUE(fs::exists(file));
    d.click(kDeleteList);
    // Drops the repeated question, which was checked above; left in place, it would make the next
    // check count two boxes.
    host_.clearShownBoxes();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(d.items(kListChooser), (std::vector<std::string>{"Empty", "Расширенный", ""}));
    EXPECT_EQ(d.selection(kListChooser), 0);  // list 0 shown, the buttons stay enabled
    EXPECT_TRUE(d.isEnabled(kDeleteList));
    d.click(kDeleteList);
    // The button is enabled at this point, so the refusal for list 0 has to come from the click
    // handler.
    expectError("Нулевой белый список нельзя удалить!", kWhiteListManagerDialog);
  });
}

TEST_F(WhiteListDialogsTest, ExtendedListRules) {
  makeList("Сотрудники", 0, {"A1"});
  makeList("Гости", 1);
  makeList("Составной", 2);
  // Registers how the next rule dialog is filled in. After a refusal the dialog is still open and
  // gets cancelled, so a failing rule does not block the script of the list dialog.
  auto rule = [&](std::function<void(Dialog&)> fill) {
    host_.onModal(kAccessRuleDialog, [fill](Dialog& r) {
      fill(r);
      if (!r.ended()) r.click(ui::kIdCancel);
    });
  };
  open([&](Dialog& d) {
    d.choose(kListChooser, 3);
    EXPECT_EQ(d.text(kAddRow), "Добавить вложенный список");
    EXPECT_EQ(d.text(kDeleteRow), "Удалить вложенный список");
    EXPECT_EQ(d.text(kListKindCaption),
              "Расширенный список, состоящий из нескольких обычных списков с правилами");

    rule([](Dialog& r) {
      // Every list that is not extended, in store order; a new rule: every day, all hours.
      EXPECT_EQ(r.items(kRuleListChooser),
                (std::vector<std::string>{"Empty", "Сотрудники", "Гости"}));
      EXPECT_TRUE(r.isChecked(kRuleEveryDay));
      EXPECT_FALSE(r.isEnabled(kWeekdayBoxes[0]));
      EXPECT_FALSE(r.isEnabled(kRuleDate));
      r.click(ui::kIdOk);  // position 0 is "Empty"
    });
    d.click(kAddRow);
    expectError("Empty список не может быть использован в расширенном!", kAccessRuleDialog);

    rule([](Dialog& r) {
      r.choose(kRuleListChooser, 1);
      r.click(ui::kIdOk);
    });
    d.click(kAddRow);
    rule([](Dialog& r) {
      r.choose(kRuleListChooser, 2);
      r.click(kRuleWeekdays);
      EXPECT_TRUE(r.isEnabled(kWeekdayBoxes[0]));
      // No day is ticked yet, so this OK is refused and the dialog stays open. The script goes on
      // in the same dialog, and the second OK succeeds, which is why one error box is expected
      // although the rule is added.
      r.click(ui::kIdOk);
      r.click(kWeekdayBoxes[0]);
      // Day 4 is ticked before day 2, but the row must read "0,2,4": the days are written in box
      // order, not in click order.
      r.click(kWeekdayBoxes[4]);
      r.click(kWeekdayBoxes[2]);
      r.pick(kRuleStartTime, {2000, 1, 0, 1, 8, 0, 0, 0});
      r.pick(kRuleEndTime, {2000, 1, 0, 1, 18, 30, 0, 0});
      r.click(ui::kIdOk);
    });
    d.click(kAddRow);
    expectError("Должен быть выделен хотя бы один день недели!", kAccessRuleDialog);
    rule([](Dialog& r) {
      r.choose(kRuleListChooser, 1);
      r.click(kRuleOneDate);
      EXPECT_TRUE(r.isEnabled(kRuleDate));
      r.pick(kRuleDate, {2027, 3, 0, 8, 0, 0, 0, 0});
      r.click(ui::kIdOk);
    });
    d.click(kAddRow);

    const std::vector<std::vector<std::string>> rows = {
        {"0", "Сотрудники", "Все дни", "00:00:00", "23:59:59"},
        {"1", "Гости", "0,2,4", "08:00:00", "18:30:00"},
        {"2", "Сотрудники", "2027-03-08", "00:00:00", "23:59:59"}};
    EXPECT_EQ(d.rows(kListView), rows);
    d.clickColumn(kListView, 1);  // extended lists are never sorted
    EXPECT_EQ(d.rows(kListView), rows);
    const WhiteList& extended = store_.whiteLists[3];
    EXPECT_TRUE(extended.modified);
    // A rule refers to its list by file, while the view shows that list's name. Likewise
    // "all_days" is stored where the view shows a caption.
    EXPECT_EQ(extended.rules[1].file, store_.whiteLists[2].file);
    EXPECT_EQ(extended.rules[0].permitted_access_days, "all_days");

    // A rule opened again shows its choice, days and hours; changing keeps its place.
    rule([](Dialog& r) {
      EXPECT_EQ(r.selection(kRuleListChooser), 2);
      EXPECT_TRUE(r.isChecked(kRuleWeekdays));
      EXPECT_TRUE(r.isChecked(kWeekdayBoxes[0]));
      EXPECT_FALSE(r.isChecked(kWeekdayBoxes[1]));
      EXPECT_EQ(r.dateTime(kRuleStartTime)->hour, 8);
      EXPECT_EQ(r.dateTime(kRuleEndTime)->minute, 30);
      r.click(kWeekdayBoxes[6]);
      r.click(ui::kIdOk);
    });
    d.doubleClick(kListView, 1);
    EXPECT_EQ(d.rows(kListView)[1][2], "0,2,4,6");
    rule([](Dialog& r) {
      EXPECT_TRUE(r.isChecked(kRuleOneDate));
      EXPECT_EQ(r.dateTime(kRuleDate)->month, 3);
      r.click(ui::kIdCancel);
    });
    d.doubleClick(kListView, 2);

    // The first column is the rule's position and not a lasting ID: once the first rule is gone,
    // the remaining two are numbered 0 and 1 again.
    d.select(kListView, 0);  // row "0" is the first rule
    d.click(kDeleteRow);
    EXPECT_EQ(column(d, 0), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(column(d, 1), (std::vector<std::string>{"Гости", "Сотрудники"}));
    d.click(kSaveList);
    host_.clearShownBoxes();
  });
  // Saved and read again: the store's file holds the two rules.
  ConfigStore reread;
  // A second store on the same folder shares no memory with the first, so what it holds can only
  // have come from the files.
  reread.configFolder = store_.configFolder;
  reread.loadAllWhiteLists();
  ASSERT_EQ(reread.whiteLists.size(), 4u);
  ASSERT_EQ(reread.whiteLists[3].rules.size(), 2u);
  EXPECT_EQ(reread.whiteLists[3].rules[0].permitted_access_days, "0,2,4,6");
  EXPECT_EQ(reread.whiteLists[3].rules[1].permitted_access_days, "2027-03-08");
}

TEST_F(WhiteListDialogsTest, AFirstListOfAnotherKindGetsItsOwnColumns) {
  // Puts an extended list at index 0, where the other tests have the ordinary "Empty" one. Both
  // files must be in place before the dialog opens, because it reads them then.
  qoks::testing::writeFileBytes(configs_ / "qz_stream_config_whitelists.json",
                                R"({"whitelists":[{"name":"Составной","file":"mixed.list.json"},)"
                                R"({"name":"Empty","file":"empty.list.csv"}]})");
  // The rule names the file of a list that comes later in the index, and the view must still show
  // it as "Empty".
  qoks::testing::writeFileBytes(
      configs_ / "mixed.list.json",
      R"({"lists":[{"file":"empty.list.csv","permitted_access_days":"all_days",)"
      R"("permitted_access_time1":"00:00:00","permitted_access_time2":"23:59:59"}]})");
  // Nothing is chosen in this script, so the kind and its five columns must be set up by the
  // opening itself and not by a change of selection.
  open([&](Dialog& d) {
    EXPECT_EQ(state_.shownKind, kExtendedList);
    EXPECT_EQ(d.state(kListView)->columns.size(), 5u);
    EXPECT_EQ(
        d.rows(kListView),
        (std::vector<std::vector<std::string>>{{"0", "Empty", "Все дни", "00:00:00", "23:59:59"}}));
  });
}

}  // namespace
}  // namespace qoks::manager
