// The configuration documents and the white-list files as the programs read them from their
// "configs" folder. The first byte chooses the document; the rest is its content.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/config/config_constants.h"
#include "common/config/config_store.h"
#include "fuzz/fuzz_support.h"

namespace {

// Writes `text` as the file `name` inside `folder`; the cast only views the characters as the
// bytes that writeFile takes.
void write(const std::filesystem::path& folder, std::string_view name, const std::string& text) {
  qoks::fuzz::writeFile(folder / name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The choosing byte must exist before data[0] is read, and size - 1 would wrap around for an
  // empty input. A single byte is enough and gives an empty document.
  if (size < 1) return 0;
  const std::filesystem::path folder = qoks::fuzz::scratchFolder() / "configs";
  // Each input starts with an empty folder, so a file written for an earlier input cannot change
  // what this one loads.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string content = qoks::fuzz::text(data + 1, size - 1);
  qoks::ConfigStore store;
  store.configFolder = folder.string();
  switch (data[0] % 9) {
    case 0:
      // This load is given the parent of the "configs" folder, while the other cases pass no
      // folder and depend on store.configFolder set above.
      write(folder, qoks::mainConfigFile, content);
      (void)store.loadConfig(qoks::fuzz::scratchFolder().string());
      break;
    case 1:
      write(folder, qoks::recogConfigFile, content);
      (void)store.loadRecogGlobal();
      break;
    case 2:
      write(folder, qoks::controlConfigFile, content);
      (void)store.loadControlGlobal();
      break;
    case 3:
      write(folder, qoks::messConfigFile, content);
      (void)store.loadMessengers();
      break;
    case 4:
      write(folder, "qz_stream0.json", content);
      (void)store.loadCamera("qz_stream0.json");
      break;
    case 5:
      write(folder, qoks::receiverSamplesFile, content);
      store.loadSignals();
      break;
    case 6:
      write(folder, qoks::whiteListsIndexFile, content);
      store.loadAllWhiteLists();
      break;
    case 7:
    case 8: {
      // A plain list and an extended list that admits it.
      write(folder, qoks::whiteListsIndexFile,
            R"({"whitelists":[{"name":"plain","file":"plain.list.csv"},)"
            R"({"name":"rules","file":"rules.list.json"}]})");
      // A first byte of 7 or 16 puts the content in the plain list, and 8 or 17 in the extended
      // one. The index names both files either way, so in the plain case rules.list.json is listed
      // but absent.
      const bool extended = data[0] % 9 == 8;
      write(folder, extended ? "rules.list.json" : "plain.list.csv", content);
      if (extended) write(folder, "plain.list.csv", "ID,num,car,add\n1,A123BC77,,\n");
      store.loadAllWhiteLists();
      break;
    }
  }
  return 0;
}
