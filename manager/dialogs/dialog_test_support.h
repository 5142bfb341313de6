#pragma once
// What the dialogs' headless tests share: the rule-error boxes a dialog showed, and a case of
// a validation table (texts typed over valid input, then OK).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "manager/ui/headless_host.h"

namespace qoks::manager::testing {

// The texts of the boxes `host` showed, each checked to be a broken rule's box of dialog
// `templateId`: caption "Сообщение", error icon.
inline std::vector<std::string> ruleMessages(const ui::HeadlessHost& host, int templateId) {
  std::vector<std::string> texts;
  for (const auto& box : host.shownBoxes()) {
    EXPECT_EQ(box.caption, "Сообщение");
    EXPECT_EQ(box.style, ui::MessageBoxStyle::errorOk);
    EXPECT_EQ(box.ownerTemplate, templateId);
    texts.push_back(box.text);
  }
  return texts;
}

struct RuleCase {
  std::vector<std::pair<int, const char*>> texts;  // box id and text, set over valid input
  const char* message;                             // the message shown; empty: accepted
};

// A script for the case: sets the texts and presses OK; when the dialog stays open, checks
// that the input is as it was and cancels.
inline ui::HeadlessHost::Script acceptScript(const RuleCase& c) {
  return [&c](ui::Dialog& d) {
    for (const auto& [id, text] : c.texts) d.setText(id, text);
    d.click(ui::kIdOk);
    if (!d.ended()) {
      EXPECT_EQ(d.text(c.texts.front().first), c.texts.front().second);
      d.click(ui::kIdCancel);
    }
  };
}

// Checks the outcome of a case: the result and the one message (or none).
inline void expectOutcome(const RuleCase& c, int result, const ui::HeadlessHost& host,
                          int templateId) {
  const std::string expected = c.message;
  const std::string at = c.texts.front().second;
  EXPECT_EQ(result, expected.empty() ? ui::kIdOk : ui::kIdCancel) << at;
  EXPECT_EQ(ruleMessages(host, templateId),
            expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected})
      << at;
}

}  // namespace qoks::manager::testing
