#pragma once
// The two cipher keys (16 characters each): `resultKey` for plate results and inference
// answers, `messengerTokenKey` for the messenger tokens stored in "qz_mess_config.json".
// Each is a setting with a built-in default: the environment variable
// QOKS_RESULT_KEY / QOKS_MESSENGER_TOKEN_KEY when set, else the key file "result.key" /
// "messengertoken.key" in the configuration folder when present, else the built-in value.
// A key is never written to a log.
#include <filesystem>
#include <string>

namespace qoks {

struct CipherKeys {
  // Empty when the setting is present but invalid (not exactly 16 characters); the cipher
  // then refuses to work instead of silently using another key.
  std::string resultKey;
  std::string messengerTokenKey;
};

// Reads both keys for programs whose configuration folder is `configFolder`. An invalid
// setting is reported on std::cerr (naming the variable or file, never the value).
CipherKeys loadCipherKeys(const std::filesystem::path& configFolder);

}  // namespace qoks
