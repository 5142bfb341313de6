#pragma once
// Builds a dialog template control by control. Static labels and group boxes, which no code
// addresses, get ids of their own from kLabelIdBase up, so every control of the model has a
// distinct id while the addressed ones keep theirs.
#include <cstdint>
#include <string>
#include <utility>

#include "manager/templates.h"
#include "manager/ui/dialog.h"

namespace qoks::manager {

class TemplateBuilder {
 public:
  TemplateBuilder(int id, std::string caption, int widthDU, int heightDU)
      : template_{id, std::move(caption), widthDU, heightDU, {}} {}

  TemplateBuilder& add(int id, ui::ControlKind kind, std::string caption, ui::RectDU rect,
                       std::uint32_t style = ui::kStyleNone, int group = 0) {
    template_.controls.push_back({id, kind, std::move(caption), rect, style, group});
    return *this;
  }
  TemplateBuilder& label(std::string caption, ui::RectDU rect) {
    return add(nextLabel_++, ui::ControlKind::text, std::move(caption), rect);
  }
  TemplateBuilder& frame(std::string caption, ui::RectDU rect) {
    return add(nextLabel_++, ui::ControlKind::groupBox, std::move(caption), rect);
  }
  ui::DialogTemplate build() { return std::move(template_); }

 private:
  ui::DialogTemplate template_;
  int nextLabel_ = kLabelIdBase;
};

}  // namespace qoks::manager
