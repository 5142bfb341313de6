// The messenger service's document "qz_mess_config.json". Channel tokens are stored as the
// hex cipher text under the messenger-token key and never written to a log.
#include <iostream>
#include <sstream>

#include "common/cipher.h"
#include "common/config/config_json.h"
#include "common/config/config_store.h"
#include "common/config/document_lock.h"
#include "common/keys.h"
#include "common/text.h"

namespace qoks {

using configjson::Json;

namespace {

// Turns the messenger settings held in a ConfigStore into JSON text and back. Saving takes the
// document lock, encrypts the tokens one by one and hands the finished text to the file writer in
// a single call. Loading takes the same lock, has the document written first if there is none,
// then copies fields into the record as it meets them. Both fetch the cipher key afresh through
// the config folder, so that folder has to be set before either is called.
const char* boolText(bool value) { return value ? "true" : "false"; }

std::string tokenKey(const std::string& configFolder) {
  return loadCipherKeys(configjson::fsPath(configFolder)).messengerTokenKey;
}

}  // namespace

// The text is built in memory first, so a token that fails to encrypt returns before writeFile and
// leaves the document on disk as it was.
Status ConfigStore::saveMessengers() {
  DocumentLock lock(messConfigLock);
  if (!lock.locked()) return lock.status();

  const MessengersConfig& m = messengers;
  const std::string key = tokenKey(configFolder);
  const std::string path = documentPath(messConfigFile);
  // Without a usable key the stored tokens could not be written back: keep the document as it
  // is rather than replace its tokens with empty ones.
  if (key.empty() && configjson::readFile(path)) {
    std::cerr << "[QOKS] saveMessengers cann't encode token" << std::endl;
    return Status::unavailable("saveMessengers: no key to encode the tokens of " + path);
  }
  const char* eol = "\r\n";
  std::ostringstream doc;
  doc << "{" << eol;
  doc << "\t\"name\":\"MessengersConfig\"," << eol;
  doc << "\t\"version\":1," << eol;
  doc << "\t\"port\":" << m.port << "," << eol;
  // The service's own switch is stored as 1 or 0, a channel's as true or false. The loader reads
  // the first with readInt and the second with readBool, so the two forms must not be mixed.
  doc << "\t\"on\":" << (m.on ? 1 : 0) << "," << eol;
  doc << "\t\"channels\":[" << eol;
  for (std::size_t i = 0; i < m.channels.size(); ++i) {
    const MessengerChannel& c = m.channels[i];
    std::string token;
    if (!c.token.empty()) {
      // Encryption works on the UTF-8 form, which the loader converts back after decrypting. The
      // result is hex, so it goes into the JSON without escaping.
      token = encryptToHex(cp1251ToUtf8(c.token), key);
      if (token.empty()) {
        std::cerr << "[QOKS] saveMessengers cann't encode token" << std::endl;
        return Status::unavailable("saveMessengers: cannot encode the token of channel " +
                                   std::to_string(i));
      }
    }
    doc << "\t{" << eol;
    doc << "\t\t\"name\":\"" << escapeJson(cp1251ToUtf8(c.name)) << "\"," << eol;
    doc << "\t\t\"channelID\":" << c.channelID << "," << eol;
    doc << "\t\t\"on\":" << boolText(c.on) << "," << eol;
    doc << "\t\t\"typeMessenger\":" << c.typeMessenger << "," << eol;
    doc << "\t\t\"token\":\"" << token << "\"," << eol;
    doc << "\t\t\"chatID\":\"" << escapeJson(cp1251ToUtf8(c.chatID)) << "\"," << eol;
    doc << "\t\t\"delaySame\":" << boolText(c.delaySame) << "," << eol;
    doc << "\t\t\"delaySameMS\":" << c.delaySameMS << "," << eol;
    doc << "\t\t\"delayAny\":" << boolText(c.delayAny) << "," << eol;
    doc << "\t\t\"delayAnyMS\":" << c.delayAnyMS << "," << eol;
    doc << "\t\t\"image\":" << c.image << eol;
    doc << "\t}" << (i + 1 < m.channels.size() ? "," : "") << eol;
  }
  doc << "\t]" << eol;
  doc << "}";
  return configjson::writeFile(path, doc.str());
}

bool ConfigStore::loadMessengers() {
  DocumentLock lock(messConfigLock);
  if (!lock.locked()) return false;

  const std::string path = documentPath(messConfigFile);
  // A missing document is created from what messengers holds now. That save takes the same lock
  // while this one is still held, so the lock has to allow nesting.
  const Result<std::string> bytes =
      configjson::readOrWriteDefaults(path, [this] { return saveMessengers(); });
  if (!bytes) {
    configjson::reportReadError("loadMessengers", bytes.status());
    return false;
  }

  const std::string key = tokenKey(configFolder);
  using namespace configjson;
  // A broken document is reported and still counts as read: callers go on with what was taken.
  readDocument(*bytes, "loadMessengers", [this, &key](const Json& doc) {
    MessengersConfig& m = messengers;
    m.port = readInt(doc, "port", m.port);
    m.on = readInt(doc, "on", m.on ? 1 : 0) != 0;

    const Json& channels = member(doc, "channels");
    if (channels.is_null()) return;
    if (!channels.is_array()) throw TypeError("channels");
    // Surplus entries are ignored and unfilled slots keep their values: 12 entries fill the 10
    // slots, 3 entries touch slots 0 to 2.
    const std::size_t count = std::min<std::size_t>(channels.size(), m.channels.size());
    for (std::size_t i = 0; i < count; ++i) {
      const Json& entry = channels[i];
      MessengerChannel& c = m.channels[i];
      c.name = readCp1251(entry, "name", "");
      c.on = readBool(entry, "on", false);
      c.channelID = readInt(entry, "channelID", 0);
      c.typeMessenger = readInt(entry, "typeMessenger", 0);
      // Cleared first, so a token that is absent, of the wrong length or undecodable does not
      // leave the previous one in place.
      c.token.clear();
      const std::string stored = readText(entry, "token", "");
      if (!stored.empty() && stored.size() % 16 == 0) {
        const std::string plain = decryptFromHex(stored, key);
        if (plain.empty())
          std::cerr << "[QOKS] loadMessengers cann't decode token" << std::endl;
        else
          c.token = utf8ToCp1251(plain);
      }
      c.chatID = readCp1251(entry, "chatID", "");
      // An entry without this member gets false, although a fresh MessengerChannel starts with
      // true.
      c.delaySame = readBool(entry, "delaySame", false);
      c.delaySameMS = readInt(entry, "delaySameMS", 1000);
      c.delayAny = readBool(entry, "delayAny", false);
      c.delayAnyMS = readInt(entry, "delayAnyMS", 1000);
      c.image = readInt(entry, "image", 0);
    }
  });
  return true;
}

}  // namespace qoks
