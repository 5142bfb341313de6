// The recognition-server and control-server documents as the manager and the control server
// read and write them.
#include <algorithm>
#include <sstream>

#include "common/config/config_json.h"
#include "common/config/config_store.h"
#include "common/config/document_lock.h"
#include "common/text.h"

namespace qoks {

using configjson::Json;

namespace {

// Writes and reads two server documents, one for recognition and one for control, each under its
// own lock. Both pairs follow the same path: a save prints the record as JSON text by hand and
// writes it in one call, and a load creates a missing document through the matching save before
// parsing it into the record. Fields are assigned one at a time, so when a wrong type stops the
// reading, those taken earlier remain. The pairs differ in what the load returns for a broken
// document.
const char* boolText(bool value) { return value ? "true" : "false"; }

// The template list: the codes of the switched-on countries, in document order.
std::string plateTemplatesText(const RecognitionSrvConfig& r) {
  // The order of this table sets the order in the document. With ru and kz switched on the result
  // is ["ru","kz"].
  const std::pair<bool, const char*> flags[] = {
      {r.ru, "ru"}, {r.az, "az"}, {r.am, "am"}, {r.by, "by"},
      {r.kz, "kz"}, {r.kg, "kg"}, {r.tj, "tj"}, {r.uz, "uz"},
  };
  std::string text = "[";
  for (const auto& [on, code] : flags)
    if (on) text += std::string("\"") + code + "\",";
  // Drops the comma after the last code; with no country on, the text is still the bare bracket
  // and the result is [].
  if (text != "[") text.pop_back();
  return text + "]";
}

}  // namespace

Status ConfigStore::saveRecogGlobal() {
  DocumentLock lock(recogConfigLock);
  if (!lock.locked()) return lock.status();

  const RecognitionSrvConfig& r = recogSrv;
  // Keeps the index within the four entries 0 to 3 used below, so a value of 7 is written as 3.
  // The record itself is not changed.
  const int32_t modeConfig = std::clamp(r.modeConfig, 0, 3);
  const char* eol = "\r\n";
  std::ostringstream doc;
  doc << "{" << eol;
  doc << "\t\"name\":\"RecognitionSrvConfig\"," << eol;
  // This member, the queue length, expandedResult and detectConfThresh are constants that the
  // loader below does not read, so each save puts these same values back.
  doc << "\t\"versionKVS\":1," << eol;
  doc << "\t\"maxImagesInQueue\":10," << eol;
  doc << "\t\"gpuObjects\":" << r.gpuObjects << ", " << eol;
  doc << "\t\"mode\":" << r.mode << "," << eol;
  doc << "\t\"expandedResult\":1," << eol;
  doc << "\t\"detectConfThresh\":0.25," << eol;
  // The path follows from modeConfig and is not read back by this store; to change it, change the
  // index.
  doc << "\t\"pathToConfigForLibrary\":\""
      << escapeJson(cp1251ToUtf8(std::string(dataConfigFiles[modeConfig]))) << "\"," << eol;
  doc << "\t\"modeConfig\":" << modeConfig << "," << eol;
  doc << "\t\"minPlateHeight\":" << r.minPlateHeight << "," << eol;
  doc << "\t\"minPlateWidth\":" << r.minPlateWidth << "," << eol;
  doc << "\t\"minSymbolsPlate\":" << r.minSymbolsPlate << "," << eol;
  doc << "\t\"maxSymbolsPlate\":" << r.maxSymbolsPlate << "," << eol;
  doc << "\t\"turn\":" << boolText(r.turn) << "," << eol;
  doc << "\t\"gpu\":" << boolText(r.gpu) << "," << eol;
  doc << "\t\"port\":" << r.port << "," << eol;
  doc << "\t\"plateTemplates\":" << plateTemplatesText(r) << eol;
  doc << "}";
  return configjson::writeFile(documentPath(recogConfigFile), doc.str());
}

// Returns the outcome of readDocument, whereas loadControlGlobal returns true once the bytes have
// been read.
bool ConfigStore::loadRecogGlobal() {
  DocumentLock lock(recogConfigLock);
  if (!lock.locked()) return false;

  const std::string path = documentPath(recogConfigFile);
  // The defaults are whatever recogSrv holds at this moment. The save locks the same document
  // again inside this lock.
  const Result<std::string> bytes =
      configjson::readOrWriteDefaults(path, [this] { return saveRecogGlobal(); });
  if (!bytes) {
    configjson::reportReadError("loadRecogGlobal", bytes.status());
    return false;
  }

  using namespace configjson;
  return readDocument(*bytes, "loadRecogGlobal", [this](const Json& doc) {
    RecognitionSrvConfig& r = recogSrv;
    // A missing member keeps the current value, as it does for the fields down to gpu.
    r.minPlateHeight = readInt(doc, "minPlateHeight", r.minPlateHeight);
    r.minPlateWidth = readInt(doc, "minPlateWidth", r.minPlateWidth);
    r.minSymbolsPlate = readInt(doc, "minSymbolsPlate", r.minSymbolsPlate);
    r.maxSymbolsPlate = readInt(doc, "maxSymbolsPlate", r.maxSymbolsPlate);
    r.gpuObjects = readInt(doc, "gpuObjects", r.gpuObjects);
    r.port = readInt(doc, "port", r.port);
    r.turn = readBool(doc, "turn", r.turn);
    r.gpu = readBool(doc, "gpu", r.gpu);
    // Unlike the fields above, a missing modeConfig or mode falls back to a set number, 1 or 0,
    // not to the current value. Numbers out of range are pulled to the nearest limit.
    r.modeConfig = std::clamp(readInt(doc, "modeConfig", 1), 0, 3);
    r.mode = std::clamp(readInt(doc, "mode", 0), 0, 1);

    const Json& templates = member(doc, "plateTemplates");
    // A missing list is an error here too, since a null is not an array. The check comes after the
    // plain fields, so those have been taken by then.
    if (!templates.is_array()) throw TypeError("plateTemplates");
    const std::pair<bool*, const char*> flags[] = {
        {&r.ru, "ru"}, {&r.az, "az"}, {&r.am, "am"}, {&r.by, "by"},
        {&r.kz, "kz"}, {&r.kg, "kg"}, {&r.tj, "tj"}, {&r.uz, "uz"},
    };
    for (const Json& item : templates) {
      // Items that are not strings are passed over without an error, and a code outside the table
      // matches nothing.
      if (!item.is_string()) continue;
      const std::string code = item.get<std::string>();
      for (const auto& [flag, name] : flags)
        if (code == name) *flag = true;
    }
  });
}

// The member names must match those in loadControlGlobal, because a name the loader does not find
// leaves the current value in place without a message.
Status ConfigStore::saveControlGlobal() {
  DocumentLock lock(controlConfigLock);
  if (!lock.locked()) return lock.status();

  const ControlSrvConfig& c = controlSrv;
  const char* eol = "\r\n";
  std::ostringstream doc;
  doc << "{" << eol;
  doc << "\t\"name\":\"ControlSrvConfig\"," << eol;
  doc << "\t\"version\":1," << eol;
  doc << "\t\"port\":" << c.port << "," << eol;
  doc << "\t\"modeDB\":" << c.modeDB << "," << eol;
  doc << "\t\"equalLatinCyr\":" << boolText(c.equalLatinCyr) << "," << eol;
  doc << "\t\"notReturnServSymb\":" << boolText(c.notReturnServSymb) << "," << eol;
  doc << "\t\"autoUpdateListsInControl\":" << boolText(c.autoUpdateListsInControl) << "," << eol;
  doc << "\t\"httpLogger\":" << boolText(c.httpLogger) << eol;
  doc << "}";
  return configjson::writeFile(documentPath(controlConfigFile), doc.str());
}

bool ConfigStore::loadControlGlobal() {
  DocumentLock lock(controlConfigLock);
  if (!lock.locked()) return false;

  const std::string path = documentPath(controlConfigFile);
  // On a first start this writes controlSrv as it stands, then the same text is read back.
  const Result<std::string> bytes =
      configjson::readOrWriteDefaults(path, [this] { return saveControlGlobal(); });
  if (!bytes) {
    configjson::reportReadError("loadControlGlobal", bytes.status());
    return false;
  }

  using namespace configjson;
  // A broken document is reported and still counts as read: callers go on with what was taken.
  readDocument(*bytes, "loadControlGlobal", [this](const Json& doc) {
    ControlSrvConfig& c = controlSrv;
    // Each field falls back to its current value, so an empty object {} changes nothing.
    c.port = readInt(doc, "port", c.port);
    c.modeDB = readInt(doc, "modeDB", c.modeDB);
    c.httpLogger = readBool(doc, "httpLogger", c.httpLogger);
    c.equalLatinCyr = readBool(doc, "equalLatinCyr", c.equalLatinCyr);
    c.notReturnServSymb = readBool(doc, "notReturnServSymb", c.notReturnServSymb);
    c.autoUpdateListsInControl =
        readBool(doc, "autoUpdateListsInControl", c.autoUpdateListsInControl);
  });
  return true;
}

}  // namespace qoks
