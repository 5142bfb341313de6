// The engine's readers of outside text: the settings document (and the range check), the data
// configuration file and the plate templates text. The first byte chooses the reader.
#include <cstdint>
#include <string>

#include "engine/reading/data_config.h"
#include "engine/reading/plate_templates.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text = qoks::fuzz::text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      ZorvikSetting setting;
      if (zorvik::parseSettingsJSON(text, setting).ok()) (void)zorvik::settingsInRange(setting);
      break;
    }
    case 1: {
      const auto path = qoks::fuzz::scratchFolder() / "dataconfig.json";
      qoks::fuzz::writeFile(path, data + 1, size - 1);
      (void)zorvik::loadDataConfig(path.string());
      break;
    }
    case 2: {
      const zorvik::PlateTemplates templates = zorvik::PlateTemplates::fromText(text);
      (void)templates.loadFailed;
      break;
    }
  }
  return 0;
}
