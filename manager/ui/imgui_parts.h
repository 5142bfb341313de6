#pragma once
// What the ImGui host's files share among themselves (not part of the host's interface).
#include <string>

namespace qoks::ui {

// An ImGui label that shows `caption` and is told apart by `id` ("caption##id").
inline std::string imguiLabel(const std::string& caption, int id) {
  return caption + "##" + std::to_string(id);
}

}  // namespace qoks::ui
