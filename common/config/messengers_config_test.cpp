// The messenger document: default layout, tokens stored encrypted, the reader's rules.
#include <gtest/gtest.h>

#include "common/cipher.h"
#include "common/config/config_store.h"
#include "common/config/config_test_support.h"
#include "common/keys.h"

namespace qoks {
namespace {

using testing::CerrCapture;
using testing::configFolderForTest;
using testing::joinLines;
using testing::readFileBytes;
using testing::writeFileBytes;

// Runs the messenger document through real files in a test folder and checks both the bytes
// written and the record read back. The expected default text is spelled out line by line, apart
// from the writer, so a change in layout, member order or line ends shows up as a difference. The
// other tests encrypt sample tokens with the key the store itself would use, or place handwritten
// JSON in the folder, then compare the loaded fields and the captured error output. The key can be
// overridden through the environment, which one test does and then undoes.
std::string defaultMessengerDocument() {
  std::vector<std::string> lines = {"{",
                                    "\t\"name\":\"MessengersConfig\",",
                                    "\t\"version\":1,",
                                    "\t\"port\":1236,",
                                    "\t\"on\":0,",
                                    "\t\"channels\":["};
  // The channels differ only in their closing line: the first nine end with a comma, the tenth
  // without one.
  for (int i = 0; i < 10; ++i) {
    const std::vector<std::string> channel = {"\t{",
                                              "\t\t\"name\":\"\",",
                                              "\t\t\"channelID\":0,",
                                              "\t\t\"on\":false,",
                                              "\t\t\"typeMessenger\":0,",
                                              "\t\t\"token\":\"\",",
                                              "\t\t\"chatID\":\"\",",
                                              "\t\t\"delaySame\":true,",
                                              "\t\t\"delaySameMS\":1000,",
                                              "\t\t\"delayAny\":false,",
                                              "\t\t\"delayAnyMS\":1000,",
                                              "\t\t\"image\":0",
                                              i < 9 ? "\t}," : "\t}"};
    lines.insert(lines.end(), channel.begin(), channel.end());
  }
  lines.push_back("\t]");
  lines.push_back("}");
  // The closing brace is the last byte: the writer puts no line end after it, so none is expected
  // here.
  return joinLines(lines, "\r\n");
}

// Finds the key the way ConfigStore does, from the store's folder, so text encrypted in a test can
// be compared with what the store wrote.
std::string messengerKey(const ConfigStore& store) {
  return loadCipherKeys(store.configFolder).messengerTokenKey;
}

// Loading succeeds although no document exists, because the loader writes one from the untouched
// store and then reads it back.
TEST(MessengersDocument, MissingDocumentIsWrittenWithTenDefaultChannels) {
  ConfigStore store;
  store.configFolder = configFolderForTest();
  ASSERT_TRUE(store.loadMessengers());
  EXPECT_EQ(readFileBytes(store.documentPath(messConfigFile)), defaultMessengerDocument());
  EXPECT_EQ(store.messengers, MessengersConfig{});  // delaySame true again: the document holds it
}

TEST(MessengersDocument, RoundTripStoresTokensEncrypted) {
  ConfigStore writer;
  writer.configFolder = configFolderForTest();
  writer.messengers.port = 9000;
  writer.messengers.on = true;
  for (int i = 0; i < 10; ++i) {
    MessengerChannel& c = writer.messengers.channels[i];
    c.name = "chan \"" + std::to_string(i) + "\" \xCA\xE0\xED\xE0\xEB";  // a quote and Cyrillic
    c.channelID = i + 1;
    c.on = i % 2 == 1;
    c.typeMessenger = i % 3;
    // Channel 4 has no token, which covers the path where the writer skips encryption and stores
    // an empty text.
    c.token = i == 4 ? "" : "123456:ABC-secret-" + std::to_string(i);
    c.chatID = "-100" + std::to_string(i);
    c.delaySame = i % 2 == 0;
    // Channel 0 gets a delay of 0, which differs from the default of 1000, so a value lost on the
    // way would show in the final comparison.
    c.delaySameMS = 10 * i;
    c.delayAny = true;
    c.delayAnyMS = 20 * i;
    c.image = i % 4;
  }
  ASSERT_TRUE(writer.saveMessengers().ok());
  const std::string file = readFileBytes(writer.documentPath(messConfigFile));
  EXPECT_EQ(file.find("secret"), std::string::npos);
  // Only the service's switch can match this text, since the channels write true or false.
  EXPECT_NE(file.find("\t\"on\":1,\r\n"), std::string::npos);
  // The comparison with the file relies on the cipher giving the same text for the same token and
  // key.
  const std::string cipher = encryptToHex("123456:ABC-secret-0", messengerKey(writer));
  // The token has 19 bytes, which take two 16-byte blocks; 32 bytes make 64 hex characters.
  ASSERT_EQ(cipher.size(), 64u);
  EXPECT_NE(file.find("\t\t\"token\":\"" + cipher + "\",\r\n"), std::string::npos);

  ConfigStore reader;
  // The same folder gives the reader both the writer's document and its key.
  reader.configFolder = writer.configFolder;
  CerrCapture err;
  ASSERT_TRUE(reader.loadMessengers());
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(reader.messengers, writer.messengers);
}

// The save must be refused as a whole: the test compares the file's bytes before and after, not
// just the token.
TEST(MessengersDocument, UnusableKeyNeverReplacesStoredTokens) {
  ConfigStore writer;
  writer.configFolder = configFolderForTest();
  writer.messengers.channels[0].token = "123456:ABC-secret";
  ASSERT_TRUE(writer.saveMessengers().ok());
  const std::string before = readFileBytes(writer.documentPath(messConfigFile));
  ASSERT_NE(
      before.find("\t\t\"token\":\"" + encryptToHex("123456:ABC-secret", messengerKey(writer))),
      std::string::npos);

  // The key setting goes bad (wrong length): loading cannot decode the token and a save that
  // follows must leave the stored cipher text alone instead of writing an empty token.
  ASSERT_EQ(setenv("QOKS_MESSENGER_TOKEN_KEY", "too-short", 1), 0);
  ConfigStore store;
  // The key is looked up on every load and save, so this store meets the bad setting although the
  // document was written with the good one.
  store.configFolder = writer.configFolder;
  CerrCapture err;
  store.loadMessengers();
  // The changed port makes sure that a save which did go through would alter the file, 1236
  // becoming 4321.
  store.messengers.port = 4321;
  EXPECT_TRUE(store.saveMessengers().is(Status::Code::unavailable));
  // Removed before the remaining checks so that later tests in this process get the usual key. The
  // check above is an EXPECT, so a failure there still reaches this line.
  unsetenv("QOKS_MESSENGER_TOKEN_KEY");
  EXPECT_NE(err.text().find("[QOKS] saveMessengers cann't encode token"), std::string::npos);
  // The rejected key itself must not turn up in the error output.
  EXPECT_EQ(err.text().find("too-short"), std::string::npos);
  EXPECT_EQ(readFileBytes(store.documentPath(messConfigFile)), before);
}

// The stored text goes through two gates: its length must be a multiple of 16, and decryption must
// yield something. Failing the first is silent, failing the second is reported. With 31 characters
// the remainder is 15, so decryption is not tried.
TEST(MessengersDocument, TokensAreDecryptedOnlyWhenTheyCanBe) {
  ConfigStore probe;
  probe.configFolder = configFolderForTest();
  const std::string good = encryptToHex("bot-token", messengerKey(probe));
  // Nine bytes fill one 16-byte block, hence 32 hex characters; cutting off one of them gives the
  // 31-character case.
  ASSERT_EQ(good.size(), 32u);
  struct Case {
    const char* name;
    std::string stored;
    std::string token;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"decrypts", good, "bot-token", ""},
      {"upper-case hex decrypts",
       [&] {
         std::string upper = good;
         for (char& ch : upper)
           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return upper;
       }(),
       "bot-token", ""},
      {"31 characters: empty, silent", good.substr(0, 31), "", ""},
      {"32 characters that fail: empty, reported", std::string(32, '0'), "",
       "[QOKS] loadMessengers cann't decode token\n"},
      {"another key's cipher text", encryptToHex("bot-token", "0123456789abcdef"), "",
       "[QOKS] loadMessengers cann't decode token\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.configFolder = probe.configFolder;
    // A leftover value shows whether the loader empties the token when it cannot decode the stored
    // one.
    store.messengers.channels[0].token = "stale";
    writeFileBytes(store.documentPath(messConfigFile),
                   "{\"channels\":[{\"token\":\"" + c.stored + "\",\"name\":\"n\"}]}");
    CerrCapture err;
    EXPECT_TRUE(store.loadMessengers());
    EXPECT_EQ(store.messengers.channels[0].token, c.token);
    // A token that cannot be decoded does not end the reading of its entry or of the document.
    EXPECT_EQ(store.messengers.channels[0].name, "n");
    // The cipher adds its own error lines before ours.
    const std::string log = err.text();
    // A case without an expected message demands silence; otherwise only the end of the output is
    // compared.
    if (c.log.empty())
      EXPECT_EQ(log, "");
    else
      EXPECT_TRUE(log.size() >= c.log.size() &&
                  log.compare(log.size() - c.log.size(), c.log.size(), c.log) == 0)
          << log;
    EXPECT_EQ(log.find("bot-token"), std::string::npos);
  }
}

// Each case starts from values unlike the defaults, so a field that was left alone can be told
// from one that was reset.
TEST(MessengersDocument, ReaderRulesTable) {
  // Builds a list with channel numbers counting from 1; a count of 2 gives
  // [{"channelID":1},{"channelID":2}].
  auto channels = [](int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i)
      list += std::string(i ? "," : "") + "{\"channelID\":" + std::to_string(i + 1) + "}";
    return list + "]";
  };
  struct Case {
    const char* name;
    std::string document;
    std::string log;
    std::function<void(const MessengersConfig&)> check;
  };
  const std::vector<Case> cases = {
      {"twelve entries fill ten slots", "{\"channels\":" + channels(12) + "}", "",
       [](const MessengersConfig& m) {
         for (int i = 0; i < 10; ++i) EXPECT_EQ(m.channels[i].channelID, i + 1);
       }},
      {"three entries leave slots 4 to 10", "{\"channels\":" + channels(3) + "}", "",
       [](const MessengersConfig& m) {
         EXPECT_EQ(m.channels[2].channelID, 3);
         EXPECT_FALSE(m.channels[2].delaySame);  // the reader's default
         // Index 3 has no entry, so it still holds the 99 set before loading.
         EXPECT_EQ(m.channels[3].channelID, 99);
         EXPECT_TRUE(m.channels[3].delaySame);
       }},
      {"missing port and on keep the current values", "{}", "",
       [](const MessengersConfig& m) {
         EXPECT_EQ(m.port, 4444);
         EXPECT_TRUE(m.on);
       }},
      {"on is read as a number", "{\"on\":0,\"port\":5}", "",
       [](const MessengersConfig& m) {
         EXPECT_FALSE(m.on);
         EXPECT_EQ(m.port, 5);
       }},
      {"a type error still counts as read",
       "{\"port\":6,\"channels\":[{\"channelID\":7},{\"on\":1}]}",
       "[QOKS] loadMessengers parse error type \n",
       [](const MessengersConfig& m) {
         EXPECT_EQ(m.port, 6);
         // The second entry fails because its switch is a number, but the first was stored before
         // that and stays.
         EXPECT_EQ(m.channels[0].channelID, 7);
       }},
      {"malformed", "{\"port\":", "[QOKS] loadMessengers parse error at byte 9\n",
       [](const MessengersConfig& m) { EXPECT_EQ(m.port, 4444); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigStore store;
    store.configFolder = configFolderForTest();
    store.messengers.port = 4444;
    store.messengers.on = true;
    for (auto& channel : store.messengers.channels) channel.channelID = 99;
    writeFileBytes(store.documentPath(messConfigFile), c.document);
    CerrCapture err;
    EXPECT_TRUE(store.loadMessengers());
    // The malformed text is 8 bytes long, so the parser reports byte 9, just past its end; no
    // field has been taken by then.
    EXPECT_EQ(err.text(), c.log);
    c.check(store.messengers);
  }
}

}  // namespace
}  // namespace qoks
