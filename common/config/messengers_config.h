#pragma once
// The messenger service's document "qz_mess_config.json".
#include <array>
#include <cstdint>
#include <string>

namespace qoks {

// Texts are code page 1251; the token is plain in memory and encrypted only in the file.
struct MessengerChannel {
  std::string name;
  int32_t channelID = 0;
  bool on = false;
  int32_t typeMessenger = 0;
  std::string token;
  std::string chatID;
  bool delaySame = true;
  int32_t delaySameMS = 1000;
  bool delayAny = false;
  int32_t delayAnyMS = 1000;
  int32_t image = 0;

  bool operator==(const MessengerChannel&) const = default;
};

inline constexpr int messengerChannelCount = 10;

struct MessengersConfig {
  int32_t port = 1236;
  bool on = false;
  std::array<MessengerChannel, messengerChannelCount> channels{};

  bool operator==(const MessengersConfig&) const = default;
};

inline MessengerChannel initMessengerChannel() { return MessengerChannel{}; }

}  // namespace qoks
