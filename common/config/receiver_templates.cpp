// Receiver templates: ready-made signal requests offered by the manager, read from
// "receiversamples.json" (shipped with the programs, never written, no lock).
#include "common/config/config_json.h"
#include "common/config/config_store.h"
#include "common/text.h"

namespace qoks {

using configjson::Json;

void ConfigStore::loadSignals() {
  signalTemplates.push_back(initSignalRequest());

  const Result<std::string> bytes = configjson::readFile(documentPath(receiverSamplesFile));
  if (!bytes) {
    configjson::reportReadError("loadSignals", bytes.status());
    return;
  }

  using namespace configjson;
  readDocument(*bytes, "loadSignals", [this](const Json& doc) {
    const Json& templates = member(doc, "templates");
    if (templates.is_null()) return;
    // A list that is not an array fails at its first entry.
    if (!templates.is_array()) throw TypeError("templates");
    for (const Json& entry : templates) {
      SignalRequest request;
      request.name = readCp1251(entry, "name", "Corrupted name");
      request.URL = readCp1251(entry, "URL", "");
      request.body = unescapeJsonString(readCp1251(entry, "body", ""));
      request.typeRequest = readInt(entry, "type", 0);
      request.image = readBool(entry, "image", false);
      request.smallImage = readBool(entry, "smallImage", false);
      request.plateImage = readBool(entry, "plateImage", false);
      request.carImage = readBool(entry, "carImage", false);
      signalTemplates.push_back(std::move(request));
    }
  });
}

}  // namespace qoks
