/*
 * Turns NumberResult and ObjectResult texts into plate and object lists. Both public readers pass
 * a lambda to one shared template, which parses the text, runs the lambda on the document and
 * reports parse or content failures as a corruption status. Each lambda fills a local list that is
 * moved to the caller only on success, so a document that fails halfway leaves the caller's list
 * as it was.
 */
#include "engine/tracker/tracker_json.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "engine/tracker/json_values.h"

namespace zorvik {

namespace {

using nlohmann::json;

// The first image's records; null when the document holds none.
const json* firstImage(const json& document) {
  if (!document.is_object()) throw std::invalid_argument("document is not an object");
  const auto images = document.find("images");
  // A missing or empty "images" means success with no records, while a value of the wrong type
  // throws and fails the document.
  if (images == document.end()) return nullptr;
  if (!images->is_array()) throw std::invalid_argument("images is not a list");
  if (images->empty()) return nullptr;
  // Later images are not looked at, so their contents cannot cause a failure.
  const json& first = images->front();
  if (!first.is_array()) throw std::invalid_argument("image is not a list");
  return &first;
}

std::vector<float> floatList(const json& value) {
  // Without this check nlohmann's iteration would take a bare number as a list of one and null as
  // an empty list.
  if (!value.is_array()) throw std::invalid_argument("not a list of numbers");
  std::vector<float> numbers;
  for (const json& number : value) numbers.push_back(jsonToFloat(number));
  return numbers;
}

// Parses `text`; the reader `read` fills the result. A failure's message names the document
// (`name`): "[ZORVIK] JSON <name> parse error ...".
template <typename Read>
qoks::Status readDocument(std::string_view text, const char* name, Read read) {
  const std::string prefix = std::string("[ZORVIK] JSON ") + name;
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    // This handler has to precede the next one, because parse_error derives from json::exception.
    return qoks::Status::corruption(prefix + " parse error at byte " + std::to_string(e.byte));
  } catch (const json::exception& e) {  // a number too large for any type the parser has
    return qoks::Status::corruption(prefix + " parse error " + e.what());
  }
  // A separate try, since the type and lookup errors nlohmann throws during reading are
  // json::exception too and would otherwise get the parse message.
  try {
    read(document);
    return {};
  } catch (const std::exception&) {
    return qoks::Status::corruption(prefix + " parse unknown error ");
  }
}

}  // namespace

qoks::Status parseNumberResultJSON(std::string_view text, std::vector<PlateResult>& plates) {
  std::vector<PlateResult> read;
  qoks::Status ok = readDocument(text, "NumberResult", [&read](const json& document) {
    const json* records = firstImage(document);
    if (records == nullptr) return;
    for (const json& record : *records) {
      PlateResult plate;
      // at() throws on a missing field, so one incomplete record fails the whole document.
      plate.x = jsonToInt32(record.at("x"));
      plate.y = jsonToInt32(record.at("y"));
      plate.width = jsonToInt32(record.at("width"));
      plate.height = jsonToInt32(record.at("height"));
      plate.strings = record.at("strings").get<std::vector<std::string>>();
      plate.templates = record.at("templates").get<std::vector<std::string>>();
      plate.confidence = floatList(record.at("confidence"));
      plate.score = jsonToFloat(record.at("score"));
      plate.zones = record.at("zones").get<std::vector<std::string>>();
      read.push_back(std::move(plate));
    }
  });
  if (ok.ok()) plates = std::move(read);
  return ok;
}

qoks::Status parseObjectResultJSON(std::string_view text, std::vector<ObjectBox>& objects) {
  std::vector<ObjectBox> read;
  qoks::Status ok = readDocument(text, "ObjectResult", [&read](const json& document) {
    const json* records = firstImage(document);
    if (records == nullptr) return;
    for (const json& record : *records) {
      ObjectBox object;
      // find() on a value that is not an object returns end(), so without this check a bare 7
      // would pass for the end mark.
      if (!record.is_object()) throw std::invalid_argument("record is not an object");
      const auto x = record.find("x");
      // A missing "x" takes the mark's value, so one test below covers both forms.
      object.x = x == record.end() ? -1000 : jsonToInt32(*x);
      // -1000 marks the end of the list (a record without "x").
      if (object.x == -1000) break;
      object.y = jsonToInt32(record.at("y"));
      object.width = jsonToInt32(record.at("width"));
      object.height = jsonToInt32(record.at("height"));
      object.score = jsonToFloat(record.at("score"));
      object.imagenum = jsonToInt32(record.at("imagenum"));
      object.classid = jsonToInt32(record.at("classid"));
      read.push_back(object);
    }
  });
  if (ok.ok()) objects = std::move(read);
  return ok;
}

}  // namespace zorvik
