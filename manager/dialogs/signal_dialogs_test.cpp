/*
 * Runs both signal dialogs on a headless host, where a script plays the user, and checks the
 * controls shown, the messages raised and what is left in the records. The fixture registers a
 * script under a dialog number and then opens that dialog modally; the script clicks and types,
 * and the assertions after the call look at the working camera record, the edited signal and the
 * host's message boxes. Tables of cases take the same path once per row, so the message list is
 * cleared between rows. The time zone is process-wide state and is set again before each test.
 */
#include "manager/dialogs/signal_dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/text.h"
#include "manager/dialogs/dialog_test_support.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

using ui::Dialog;
using ui::HeadlessHost;

// The period rules take local time: every case runs in a fixed zone.
void useZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// The braces fill DateTime by position: the zero in third place sits between month and day, so
// at(2026, 3, 20, 17) puts 20 in the fourth slot and 17 in the fifth. The casts are needed because
// narrowing an int inside braces does not compile.
DateTime at(int year, int month, int day, int hour = 0, int minute = 0) {
  return {static_cast<std::uint16_t>(year),
          static_cast<std::uint16_t>(month),
          0,
          static_cast<std::uint16_t>(day),
          static_cast<std::uint16_t>(hour),
          static_cast<std::uint16_t>(minute),
          0,
          0};
}

// Holds two presets, three white lists and a camera record with named rules. The test framework
// builds a new object for each test, so changes to these members do not reach the next one; the TZ
// variable is the exception.
class SignalDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ outlives the fixture object, so it is set back here. Otherwise a test that runs after the
    // Berlin one would measure its periods in that zone.
    useZone("UTC");
    SignalRequest custom;  // the built-in first preset
    store_.signalTemplates.push_back(custom);
    SignalRequest gate;
    gate.name = utf8ToCp1251("Шлагбаум");
    gate.typeRequest = 2;
    gate.URL = "http://gate/open";
    gate.body = "{plate}";
    gate.image = true;
    store_.signalTemplates.push_back(gate);
    // The order matters because tests address the lists by index: Empty is 0, Staff is 1 and
    // Guests is 2.
    for (const char* name : {"Empty", "Staff", "Guests"}) {
      WhiteList list;
      list.name = name;
      store_.whiteLists.push_back(list);
    }
    control_.name = utf8ToCp1251("Въезд");
    for (int i = 0; i < controlSignalCount; ++i) {
      control_.signals[i].name = "rule" + std::to_string(i + 1);
    }
    // One rule starts switched on, so a single run can show one switch going on and another going
    // off.
    control_.signals[1].on = true;
    // Dialog 126 has no control for the port; the value is here to show that such a field survives
    // an OK.
    control_.ControlPortServer = 5555;
  }

  // The script has to be registered before the dialog opens, because the run function does not
  // return until the dialog has ended.
  int runSignals(HeadlessHost::Script script) {
    host_.onModal(kSignalsDialog, std::move(script));
    return runSignalsDialog(ui_, control_, edited_, services_);
  }
  int runSetup(HeadlessHost::Script script) {
    host_.onModal(kSignalSetupDialog, std::move(script));
    return runSignalSetupDialog(ui_, edited_, services_);
  }
  // A valid report period set in the pickers.
  static void setPeriod(Dialog& d, const DateTime& start, const DateTime& end) {
    // Date and time of one moment sit in separate pickers. Both get the whole value, so the result
    // is right whichever part the dialog takes from either of them.
    d.pick(kSigStartDate, start);
    d.pick(kSigStartTime, start);
    d.pick(kSigEndDate, end);
    d.pick(kSigEndTime, end);
  }

  // Members are built in this order: ui_ takes host_, and services_ binds a reference to store_,
  // so both must come after what they refer to. The empty braces leave the white-list manager
  // unset.
  HeadlessHost host_;
  ui::Ui ui_{host_};
  ConfigStore store_;
  SignalDialogServices services_{store_, {}};
  CameraControl control_ = initCameraControl();
  ControlSignal edited_ = initControlSignal();
};

TEST_F(SignalDialogs, SignalsDialogShowsTheRecordAndStoresOnlyWhatItShows) {
  // With this switch off the confidence box opens disabled, and the click in the script must
  // enable it.
  control_.notDelMoveGroup = false;
  control_.notDelMoveGroupQualThresh = 0.75f;
  control_.dailyReport = true;
  control_.timeDailyReport = at(2026, 1, 1, 23, 30);
  control_.timeReportStart = at(2026, 3, 1, 8);
  control_.timeReportEnd = {};  // no date: the picker keeps its own start value
  // The end has no date, so its picker takes the clock's; fixing the clock at 5 March makes the
  // expected day 5 on whatever day the test runs.
  ui_.setClock([] { return at(2026, 3, 5, 12); });
  const int result = runSignals([](Dialog& d) {
    EXPECT_EQ(d.title(), "Настройка сигналов видеопотока Въезд");
    EXPECT_EQ(d.text(kSigName2), "rule2");
    EXPECT_TRUE(d.isChecked(kSigOn2));
    EXPECT_FALSE(d.isChecked(kSigOn1));
    EXPECT_EQ(d.text(kSigRepeatMinutes), "120");
    EXPECT_EQ(d.text(kSigStandSeconds), "30");
    EXPECT_EQ(d.text(kSigMovingConf), "0.75");
    EXPECT_FALSE(d.isEnabled(kSigMovingConf));
    EXPECT_TRUE(d.isEnabled(kSigDailyTime));
    EXPECT_EQ(d.dateTime(kSigDailyTime)->hour, 23);
    EXPECT_EQ(d.dateTime(kSigStartDate)->day, 1);
    EXPECT_EQ(d.dateTime(kSigEndDate)->day, 5);  // the clock's date
    d.click(kSigExcludeMoving);
    EXPECT_TRUE(d.isEnabled(kSigMovingConf));
    d.click(kSigDailyReport);
    EXPECT_FALSE(d.isEnabled(kSigDailyTime));
    d.click(kSigOn1);
    d.click(kSigOn2);
    // 1500, 36000 and 1.0 are the highest values the rules accept, so this OK also covers the
    // upper bounds.
    d.setText(kSigRepeatMinutes, "1500");
    d.setText(kSigStandSeconds, "36000");
    d.setText(kSigMovingConf, "1.0");
    // From 1 March 08:00 to 20 March 17:00 is 19 days and 9 hours within one month, so no period
    // rule stops the OK.
    setPeriod(d, at(2026, 3, 1, 8), at(2026, 3, 20, 17));
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_TRUE(host_.shownBoxes().empty());
  // Both switches were clicked once: the first rule went from off to on, the second from on to
  // off.
  EXPECT_TRUE(control_.signals[0].on);
  EXPECT_FALSE(control_.signals[1].on);
  EXPECT_EQ(control_.timeMinBetweenSimilarCar, 1500);
  EXPECT_EQ(control_.timeMinStop, 36000);
  EXPECT_TRUE(control_.notDelMoveGroup);
  EXPECT_FLOAT_EQ(control_.notDelMoveGroupQualThresh, 1.0f);
  EXPECT_FALSE(control_.dailyReport);
  EXPECT_EQ(control_.timeDailyReport.hour, 23);  // a disabled picker is read all the same
  EXPECT_EQ(control_.timeReportEnd.day, 20);
  EXPECT_EQ(control_.timeReportEnd.hour, 17);
  EXPECT_FALSE(control_.reportRequested);
  // Fields the dialog does not show are untouched.
  EXPECT_EQ(control_.signals[2].name, "rule3");
  EXPECT_EQ(control_.ControlPortServer, 5555);
  EXPECT_EQ(cp1251ToUtf8(control_.name), "Въезд");
}

struct PeriodCase {
  DateTime start;
  DateTime end;
  const char* message;  // empty: accepted
};

const char* const kReversed = "Дата начала больше дата окончания периода";
const char* const kTooLong =
    "Период для генерации равен или превышает 40 дней! Установите меньший период!";
const char* const kMonths =
    "Период для генерации лежит больше, чем в двух месяцах! Установите меньший период!";

// Each period is written to the record and not into the pickers, so it passes through the filling
// of the dialog and the reading back before the rules see it. The caller supplies run because this
// function stands outside the fixture and cannot open the dialog itself.
void expectPeriods(HeadlessHost& host, CameraControl& control, const std::vector<PeriodCase>& cases,
                   const std::function<int(HeadlessHost::Script)>& run) {
  for (const auto& c : cases) {
    host.clearShownBoxes();
    // Goes into the failure output to tell the rows apart. Inside the loop this local hides the
    // at() helper.
    const std::string at = dateToText(c.start, 0) + " .. " + dateToText(c.end, 0);
    control.timeReportStart = c.start;
    control.timeReportEnd = c.end;
    const int result = run([](Dialog& d) {
      d.click(ui::kIdOk);
      // A refused OK leaves the dialog open, so the script has to end it. A cancel result
      // therefore stands for a refusal and an OK result for acceptance.
      if (!d.ended()) d.click(ui::kIdCancel);
    });
    const std::string expected = c.message;
    EXPECT_EQ(result, expected.empty() ? ui::kIdOk : ui::kIdCancel) << at;
    EXPECT_EQ(testing::ruleMessages(host, kSignalsDialog),
              expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected})
        << at;
  }
}

// From 1 January to 10 February is 31 + 9 = 40 days and is refused, while an hour less passes.
// From 10 March to 1 May is 21 + 30 + 1 = 52 days and also touches three months, yet the length is
// what gets reported. From 30 November to 1 January is 1 + 31 = 32 days, short enough, but it
// touches three months. An end equal to the start is accepted.
TEST_F(SignalDialogs, ReportPeriodRulesInAFixedZone) {
  const std::vector<PeriodCase> cases = {
      {at(2026, 1, 1), at(2026, 2, 10), kTooLong},  // exactly 40 days
      {at(2026, 1, 1), at(2026, 2, 9, 23), ""},     // 39 days 23 hours
      {at(2026, 1, 31), at(2026, 2, 1), ""},
      {at(2025, 11, 30), at(2026, 1, 1), kMonths},  // 32 days over three months
      {at(2025, 12, 15), at(2026, 1, 10), ""},      // December to January
      {at(2026, 3, 10), at(2026, 5, 1), kTooLong},  // the 40-day rule comes first
      {at(2026, 3, 10), at(2026, 3, 10), ""},
      {at(2026, 3, 10, 12), at(2026, 3, 10, 11), kReversed},
      {at(2026, 2, 20), at(2026, 1, 20), kReversed},
  };
  expectPeriods(host_, control_, cases,
                [this](HeadlessHost::Script s) { return runSignals(std::move(s)); });
}

// The length is elapsed time, not a count of dates. The first row spans 31 + 9 = 40 dates but
// lasts 959 hours and passes; the second lasts 960 hours, which is 40 times 24, and is refused.
// The January row crosses no clock change, so there midnight to midnight is already too long.
TEST_F(SignalDialogs, AFortyDayPeriodOverADaylightSavingChangeIsAnHourShort) {
  useZone("Europe/Berlin");
  // Summer time starts on 29 March 2026, so from 1 March to 10 April at midnight is 40 days
  // less an hour.
  const std::vector<PeriodCase> cases = {
      {at(2026, 3, 1), at(2026, 4, 10), ""},
      {at(2026, 3, 1), at(2026, 4, 10, 1), kTooLong},
      {at(2026, 1, 1), at(2026, 2, 10), kTooLong},
  };
  expectPeriods(host_, control_, cases,
                [this](HeadlessHost::Script s) { return runSignals(std::move(s)); });
}

TEST_F(SignalDialogs, SignalsRulesInOrderTheFirstBrokenOneDecides) {
  const char* moving = "Достоверность движущегося номера должна быть в диапазоне от 0.3 до 1.0!";
  const char* stand =
      "Минимальное время стояния автомобиля должно быть в интервале от 1 до 36000 секунд!";
  const char* repeat =
      "Минимальное время между повторами автомобиля должно быть в интервале от 1 до 1500 минут!";
  // The single-box rows sit on a bound, just past it, or hold text that is no number, which counts
  // as out of range. The last two rows break two rules at once and so fix the order: confidence
  // before standing time, standing time before repeat time.
  const testing::RuleCase cases[] = {
      {{{kSigMovingConf, "0.3"}}, ""},
      {{{kSigMovingConf, "0.29"}}, moving},
      {{{kSigMovingConf, "1.01"}}, moving},
      {{{kSigMovingConf, ""}}, moving},
      {{{kSigStandSeconds, "0"}}, stand},
      {{{kSigStandSeconds, "36001"}}, stand},
      {{{kSigRepeatMinutes, "0"}}, repeat},
      {{{kSigRepeatMinutes, "1501"}}, repeat},
      {{{kSigRepeatMinutes, "x"}}, repeat},
      {{{kSigRepeatMinutes, "0"}, {kSigStandSeconds, "0"}}, stand},
      {{{kSigStandSeconds, "0"}, {kSigMovingConf, "0"}}, moving},
  };
  // A one-day period passes the period rules, so the outcome of a row depends on the boxes it
  // edits.
  control_.timeReportStart = at(2026, 3, 1);
  control_.timeReportEnd = at(2026, 3, 2);
  for (const auto& c : cases) {
    // Messages of the previous row would otherwise be counted with those of this one.
    host_.clearShownBoxes();
    testing::expectOutcome(c, runSignals(testing::acceptScript(c)), host_, kSignalsDialog);
  }
  // A reversed period wins over the standing time, which is checked after it.
  host_.clearShownBoxes();
  // The end now lies a month before the start, and the case below also sets a standing time of 0:
  // two broken rules, of which one may be reported.
  control_.timeReportEnd = at(2026, 2, 1);
  const testing::RuleCase late{{{kSigStandSeconds, "0"}}, kReversed};
  testing::expectOutcome(late, runSignals(testing::acceptScript(late)), host_, kSignalsDialog);
}

TEST_F(SignalDialogs, GenerateClosesLikeOkAndRequestsTheReportOnlyWhenValid) {
  control_.timeReportStart = at(2026, 3, 1);
  control_.timeReportEnd = at(2026, 3, 2);
  EXPECT_EQ(runSignals([](Dialog& d) {
              // 0.1 is below the minimum of 0.3, so the button must neither close the dialog nor
              // set the request, and the script has to cancel.
              d.setText(kSigMovingConf, "0.1");
              d.click(kSigGenerate);
              EXPECT_FALSE(d.ended());
              d.click(ui::kIdCancel);
            }),
            ui::kIdCancel);
  EXPECT_FALSE(control_.reportRequested);
  EXPECT_EQ(testing::ruleMessages(host_, kSignalsDialog).size(), 1u);
  EXPECT_EQ(runSignals([](Dialog& d) {
              // The changed standing time shows that this button stores the boxes as OK does,
              // besides setting the request.
              d.setText(kSigStandSeconds, "45");
              d.click(kSigGenerate);
            }),
            ui::kIdOk);
  EXPECT_TRUE(control_.reportRequested);
  EXPECT_EQ(control_.timeMinStop, 45);
  // OK leaves an earlier request as it is.
  EXPECT_EQ(runSignals([](Dialog& d) { d.click(ui::kIdOk); }), ui::kIdOk);
  EXPECT_TRUE(control_.reportRequested);
}

TEST_F(SignalDialogs, EditingASignalReplacesItAtOnceAndKeepsItsSwitch) {
  control_.timeReportStart = at(2026, 3, 1);
  control_.timeReportEnd = at(2026, 3, 2);
  // The value must appear in the editor and come back unchanged, which shows that editing starts
  // from the stored rule and not from defaults.
  control_.signals[1].timeOutSend = 700;
  // Registered ahead of the outer script because the edit button opens this dialog while the outer
  // one is still running.
  host_.onModal(kSignalSetupDialog, [](Dialog& d) {
    EXPECT_EQ(d.title(), "Настройка сигнала 2");
    EXPECT_EQ(d.text(kSetSendTimeout), "700");
    d.setText(kSetName, "Шлагбаум въезд");
    d.click(ui::kIdOk);
  });
  const int result = runSignals([](Dialog& d) {
    d.click(kSigOn2);  // the switch in the dialog is not what the editor keeps
    d.click(kSigEdit2);
    // The click on the edit button returns after the nested dialog has closed, so by now dialog
    // 126 must have refreshed the name it shows.
    EXPECT_EQ(d.text(kSigName2), "Шлагбаум въезд");
    d.click(ui::kIdCancel);
  });
  EXPECT_EQ(result, ui::kIdCancel);
  // In the working record at once, although dialog 126 was cancelled.
  EXPECT_EQ(cp1251ToUtf8(control_.signals[1].name), "Шлагбаум въезд");
  EXPECT_EQ(control_.signals[1].numSignal, 2);
  // The click turned the box off, but switches reach the record on OK and this dialog was
  // cancelled. The editor did not pick up the click either, so the stored value stays true.
  EXPECT_TRUE(control_.signals[1].on);
  EXPECT_EQ(control_.signals[1].timeOutSend, 700);
  // The shared edit buffer still holds the signal that was edited last.
  EXPECT_EQ(edited_.name, control_.signals[1].name);
}

TEST_F(SignalDialogs, SetupDialogShowsTheSignalAndFollowsItsChoices) {
  edited_.numSignal = 3;
  edited_.typeOpen = false;
  edited_.typeSendAll = false;
  // White lists and presets are found by name. Guests is the third list, hence index 2, and the
  // gate preset comes second, hence index 1.
  edited_.nameWhiteList = "Guests";
  edited_.signal.name = utf8ToCp1251("Шлагбаум");
  edited_.signal.typeRequest = 7;  // clamped to PUT
  edited_.signal.bodyEncoding = 1;
  edited_.signal.body = "body";
  runSetup([](Dialog& d) {
    EXPECT_EQ(d.title(), "Настройка сигнала 3");
    EXPECT_TRUE(d.isChecked(kSetClose));
    EXPECT_TRUE(d.isEnabled(kSetCloseDelay));
    EXPECT_TRUE(d.isChecked(kSetWhiteListOnly));
    EXPECT_TRUE(d.isEnabled(kSetWhiteList));
    EXPECT_EQ(d.items(kSetWhiteList), (std::vector<std::string>{"Empty", "Staff", "Guests"}));
    EXPECT_EQ(d.selection(kSetWhiteList), 2);
    EXPECT_EQ(d.items(kSetPreset), (std::vector<std::string>{"Custom", "Шлагбаум"}));
    EXPECT_EQ(d.selection(kSetPreset), 1);
    EXPECT_EQ(d.items(kSetMethod), (std::vector<std::string>{"GET", "POST", "PUT"}));
    EXPECT_EQ(d.selection(kSetMethod), 2);
    EXPECT_EQ(d.items(kSetEncoding), (std::vector<std::string>{"Windows-1251", "UTF-8"}));
    EXPECT_EQ(d.selection(kSetEncoding), 1);
    // The request type decides what can be edited; the URL always can.
    struct Case {
      int method;
      bool body;
      bool pictures;
    };
    // GET allows neither body nor pictures, POST allows both, and PUT allows the body alone. Going
    // through all three in one dialog also shows that controls are switched back on after GET.
    for (const Case c : {Case{0, false, false}, Case{1, true, true}, Case{2, true, false}}) {
      d.choose(kSetMethod, c.method);
      EXPECT_EQ(d.isEnabled(kSetBody), c.body) << c.method;
      for (const int id : {kSetImage, kSetSmallImage, kSetPlateImage, kSetCarImage}) {
        EXPECT_EQ(d.isEnabled(id), c.pictures) << c.method << " " << id;
      }
      EXPECT_TRUE(d.isEnabled(kSetUrl));
    }
    // The opposite choices must disable what the white-list and close settings had enabled at
    // opening.
    d.click(kSetAllPlates);
    EXPECT_FALSE(d.isEnabled(kSetWhiteList));
    EXPECT_FALSE(d.isEnabled(kSetEditWhiteLists));
    d.click(kSetOpen);
    EXPECT_FALSE(d.isEnabled(kSetCloseDelay));
    EXPECT_FALSE(d.isEnabled(kSetNoCloseAfterPlate));
    d.click(ui::kIdCancel);
  });
  // Clamping affects the row shown, so the record still holds 7 and not 2.
  EXPECT_EQ(edited_.signal.typeRequest, 7);  // cancel changes nothing
}

TEST_F(SignalDialogs, SetupAcceptReadsTheRequestAndNeverRecordsThePreset) {
  edited_.numSignal = 4;
  edited_.on = true;
  edited_.signal.bodyEncoding = 1;
  const int result = runSetup([](Dialog& d) {
    // Choosing a preset and applying it are separate steps; the checks that follow come after the
    // apply button has copied the gate values into the controls.
    d.choose(kSetPreset, 1);
    d.click(kSetApplyPreset);
    EXPECT_EQ(d.selection(kSetMethod), 2);
    EXPECT_EQ(d.text(kSetUrl), "http://gate/open");
    EXPECT_TRUE(d.isChecked(kSetImage));
    EXPECT_EQ(d.selection(kSetEncoding), 1);  // the encoding stays
    d.choose(kSetMethod, 0);                  // GET: the body is disabled but kept and saved
    d.click(kSetWhiteListOnly);
    d.choose(kSetWhiteList, 1);
    d.click(kSetClose);
    // 0 is the lowest close delay and 10000 the highest time-out that the rules accept.
    d.setText(kSetCloseDelay, "0");
    d.setText(kSetSendTimeout, "10000");
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(result, ui::kIdOk);
  EXPECT_EQ(edited_.numSignal, 4);
  EXPECT_TRUE(edited_.on);
  EXPECT_EQ(edited_.signal.typeRequest, 0);
  EXPECT_EQ(edited_.signal.URL, "http://gate/open");
  EXPECT_EQ(edited_.signal.body, "{plate}");
  EXPECT_TRUE(edited_.signal.image);
  EXPECT_EQ(edited_.signal.bodyEncoding, 1);
  // The values came from the gate preset, yet the signal is stored under Custom, which is why the
  // next opening selects row 0.
  EXPECT_EQ(edited_.signal.name, "Custom");
  EXPECT_FALSE(edited_.typeSendAll);
  EXPECT_EQ(edited_.nameWhiteList, "Staff");
  EXPECT_FALSE(edited_.typeOpen);
  EXPECT_EQ(edited_.timeOutClose, 0);
  EXPECT_EQ(edited_.timeOutSend, 10000);
  // The next opening selects the "Custom" preset.
  runSetup([](Dialog& d) {
    EXPECT_EQ(d.selection(kSetPreset), 0);
    d.click(ui::kIdCancel);
  });
}

TEST_F(SignalDialogs, SetupRulesTimeOutFirstThenCloseDelayEvenForAnOpenSignal) {
  const char* timeout = "Неправильно задано время ожидания соединения для сигнала [1 - 10000]!";
  const char* delay = "Неправильно задано время таймаута для сигнала \"Закрытие\" [0 - 100000]!";
  // The delay rows change a box that is disabled for an open signal and are still refused, so the
  // rule does not depend on the open or close choice. With both boxes unreadable the time-out is
  // reported, as it is checked first.
  const testing::RuleCase cases[] = {
      {{{kSetSendTimeout, "10000"}}, ""},
      {{{kSetSendTimeout, "1"}}, ""},
      {{{kSetSendTimeout, "10001"}}, timeout},
      {{{kSetSendTimeout, "0"}}, timeout},
      {{{kSetSendTimeout, ""}}, timeout},
      {{{kSetCloseDelay, "0"}}, ""},
      {{{kSetCloseDelay, "100001"}}, delay},
      {{{kSetCloseDelay, "-1"}}, delay},
      {{{kSetCloseDelay, "x"}, {kSetSendTimeout, "x"}}, timeout},
  };
  for (const auto& c : cases) {
    host_.clearShownBoxes();
    // An accepted row writes its values into the signal, so without this reset the time-out of 1
    // from the second row would still be there in the delay rows.
    edited_ = initControlSignal();  // an open signal: its delay box is disabled
    testing::expectOutcome(c, runSetup(testing::acceptScript(c)), host_, kSignalSetupDialog);
  }
}

TEST_F(SignalDialogs, ChangingTheWhiteListsRefillsTheChoiceWithTheSignalsList) {
  edited_.typeSendAll = false;
  edited_.nameWhiteList = "Guests";
  int opened = 0;
  // Plays the part of dialog 130 by changing the store directly; the setup dialog has to read the
  // lists again once this returns.
  services_.whiteListManager = [&](ui::Ui&) {
    ++opened;
    WhiteList list;
    list.name = "Guests";  // a second list of the same name, added after the first
    // Inserting at index 1 turns the lists into Empty, Guests, Staff, Guests, so earlier indexes
    // no longer fit.
    store_.whiteLists.insert(store_.whiteLists.begin() + 1, list);
    return ui::kIdOk;
  };
  runSetup([](Dialog& d) {
    // Staff is chosen here but not saved. The refill goes by the signal's stored name, Guests, and
    // so selects index 3 and not Staff, which has moved to index 2.
    d.choose(kSetWhiteList, 1);
    d.click(kSetEditWhiteLists);
    EXPECT_EQ(d.items(kSetWhiteList).size(), 4u);
    EXPECT_EQ(d.selection(kSetWhiteList), 3);  // the last list of that name
    d.click(ui::kIdCancel);
  });
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace qoks::manager
