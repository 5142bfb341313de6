#pragma once
// The plate cipher: AES-128-ECB with PKCS#7 padding, written as lower-case hex (two digits a
// byte). Peers and stored documents speak exactly this format.
#include <string>

namespace qoks {

// The cipher text of `plain` in hex; empty on any failure, including a key that is not
// exactly 16 characters. OpenSSL's error texts go to std::cerr.
std::string encryptToHex(const std::string& plain, const std::string& key);
// The plain bytes of `hex`; empty on any failure (wrong key, bad padding, key not 16
// characters). Hex is read leniently: pairs from the start, upper case accepted, a character
// that is no hex digit ends the pair's value. Never throws.
std::string decryptFromHex(const std::string& hex, const std::string& key);

}  // namespace qoks
