// End to end: a plate added to a white list in the manager's dialogs and saved is picked up by
// the real control server, whose rule for that list then fires for the plate and for no other.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"
#include "common/text.h"
#include "control/testing/harbrin_fixture.h"
#include "manager/dialogs/white_list_entry_dialog.h"
#include "manager/dialogs/white_list_manager_dialog.h"
#include "manager/ui/headless_host.h"

namespace qoks::manager {
namespace {

TEST(WhiteListToControlServer, PlateAddedInTheDialogsFiresTheRule) {
  qoks::testing::HarbrinFolder folder(qoks::testing::scratchDir() / "harbrin");
  qoks::testing::Receiver receiver;
  const std::string header = "ID,num,car,add\n";
  folder.lists = {{"Empty", "empty.list.csv", header}, {"Gate", "gate.list.csv", header}};
  ControlSignal rule;
  rule.on = true;
  rule.typeSendAll = false;
  rule.nameWhiteList = "Gate";
  rule.signal.URL = "http://localhost:" + std::to_string(receiver.port()) + "/gate?plate={plate}";
  folder.cameras = {{0, {rule}}};
  folder.writeDocuments();

  // The operator: list "Gate", "Добавить номер", the plate, "Сохранить список", "Закрыть".
  ui::HeadlessHost host;
  ui::Ui ui(host);
  ConfigStore store;
  store.configFolder = utf8ToCp1251(folder.configs.string());
  WhiteListEditorState state;
  host.onModal(kWhiteListManagerDialog, [&host](ui::Dialog& d) {
    d.choose(kListChooser, 1);
    host.onModal(kWhiteListEntryDialog, [](ui::Dialog& e) {
      e.setText(kEntryNumBox, "A111AA77");
      e.setText(kEntryCarBox, "Газель");
      e.click(ui::kIdOk);
    });
    d.click(kAddRow);
    d.click(kSaveList);
    d.click(ui::kIdOk);
  });
  ASSERT_EQ(runWhiteListManager(ui, store, state), ui::kIdOk);
  ASSERT_EQ(host.shownBoxes().size(), 1u);
  EXPECT_EQ(host.shownBoxes()[0].text, "Сохранен список Gate!");

  auto server = folder.start(false);
  ASSERT_TRUE(server);
  for (const char* plate : {"B222BB77", "A111AA77"}) {
    qoks::testing::DataInput input;
    input.plate = plate;
    const auto answer = qoks::testing::postDataInput(
        folder.port, qoks::testing::dataInputForm(input, folder.resultKey()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "OK");
  }
  ASSERT_TRUE(receiver.waitFor(1));
  std::vector<std::string> targets;
  for (const auto& request : receiver.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/gate?plate=A111AA77"}));
  EXPECT_EQ(folder.stop(*server), 0);
}

}  // namespace
}  // namespace qoks::manager
