/*
 * Finds each cipher key by trying its sources in order: environment variable, key file, built-in
 * value. The first source present decides alone: when its value is unusable, the key comes back
 * empty and no later source is tried. Both keys go through the same routine, independently of each
 * other.
 */
#include "common/keys.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "common/text.h"

namespace qoks {
namespace {

struct KeySetting {
  const char* variable;
  const char* fileName;
  const char* builtIn;
};

constexpr KeySetting kResultKey{"QOKS_RESULT_KEY", "result.key", "4qx46r985o6oc10s"};
constexpr KeySetting kMessengerTokenKey{"QOKS_MESSENGER_TOKEN_KEY", "messengertoken.key",
                                        "itx8nogacaoc6atl"};

std::string loadKey(const KeySetting& setting, const std::filesystem::path& configFolder) {
  std::string value;
  std::string source;
  // A variable set to an empty text still counts as set: it fails the length check below instead
  // of leading to the file.
  if (const char* env = std::getenv(setting.variable); env != nullptr) {
    value = env;
    source = std::string("environment variable ") + setting.variable;
  } else {
    const std::filesystem::path file = configFolder / setting.fileName;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return setting.builtIn;
    std::ifstream in(file, std::ios::binary);
    source = "key file " + file.string();
    if (!in) {
      std::cerr << "[QOKS] cannot read the " << source << std::endl;
      return {};
    }
    value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    value = trimText(value);  // a line end after the key is no part of it
  }
  // Counted in bytes; a file's text has been trimmed by now, a variable's value is taken as it is.
  if (value.size() != 16) {
    std::cerr << "[QOKS] the " << source << " does not hold a key of 16 characters" << std::endl;
    return {};
  }
  return value;
}

}  // namespace

CipherKeys loadCipherKeys(const std::filesystem::path& configFolder) {
  return CipherKeys{loadKey(kResultKey, configFolder), loadKey(kMessengerTokenKey, configFolder)};
}

}  // namespace qoks
