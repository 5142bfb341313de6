/*
 * Turns a text into AES-128-ECB cipher text spelled in hex, and such hex back into the text. Both
 * directions refuse a key of the wrong length first, then run OpenSSL's init, update and final
 * steps on a context of their own, so calls share no cipher state. hexToBytes feeds the decrypting
 * side, and a failed step prints OpenSSL's error queue and yields an empty string.
 */
#include "common/cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <iostream>
#include <memory>
#include <vector>

namespace qoks {
namespace {

constexpr std::size_t kKeyLength = 16;
constexpr int kBlock = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// OpenSSL's queued error texts, into the error stream (and so into the log).
void reportOpenSslErrors() {
  ERR_print_errors_cb(
      [](const char* text, std::size_t len, void*) -> int {
        std::cerr.write(text, static_cast<std::streamsize>(len));
        // Returning 1 keeps OpenSSL going to the next queued error; 0 would stop the printing
        // early.
        return 1;
      },
      nullptr);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs from the start; a final single character is a pair by itself. The value of a pair
// ends at its first character that is no hex digit.
std::vector<unsigned char> hexToBytes(const std::string& hex) {
  std::vector<unsigned char> bytes;
  bytes.reserve(hex.size() / 2 + 1);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    int value = 0;
    if (high >= 0) {
      value = high;
      if (i + 1 < hex.size()) {
        const int low = hexValue(hex[i + 1]);
        // "4a" gives 4 * 16 + 10 = 74, "4z" stays 4, and "z4" gives 0.
        if (low >= 0) value = high * 16 + low;
      }
    }
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

}  // namespace

std::string encryptToHex(const std::string& plain, const std::string& key) {
  // OpenSSL takes the key as a bare pointer and reads 16 bytes, so a shorter one would be read
  // past its end.
  if (key.size() != kKeyLength) return {};
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes: 3 bytes become 16, and 16 become 32, so one spare block is enough.
  std::vector<unsigned char> out(plain.size() + kBlock);
  int len = 0;
  int finalLen = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &finalLen) != 1) {
    reportOpenSslErrors();
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(static_cast<std::size_t>(len + finalLen) * 2);
  for (int i = 0; i < len + finalLen; ++i) {
    hex.push_back(kDigits[out[i] >> 4]);
    hex.push_back(kDigits[out[i] & 0x0F]);
  }
  return hex;
}

std::string decryptFromHex(const std::string& hex, const std::string& key) {
  if (key.size() != kKeyLength) return {};
  const std::vector<unsigned char> bytes = hexToBytes(hex);
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::vector<unsigned char> out(bytes.size() + kBlock);
  int len = 0;
  int finalLen = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, bytes.data(),
                        static_cast<int>(bytes.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &finalLen) != 1) {
    reportOpenSslErrors();
    return {};
  }
  // The explicit length keeps zero bytes that are part of the plain text.
  return std::string(reinterpret_cast<const char*>(out.data()),
                     static_cast<std::size_t>(len + finalLen));
}

}  // namespace qoks
