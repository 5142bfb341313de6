// The cipher's hex input, and the round trip of any text through it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/cipher.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string key = "0123456789abcdef";
  const std::string text = qoks::fuzz::text(data, size);
  (void)qoks::decryptFromHex(text, key);
  // Whatever is encrypted comes back unchanged.
  if (qoks::decryptFromHex(qoks::encryptToHex(text, key), key) != text) std::abort();
  return 0;
}
