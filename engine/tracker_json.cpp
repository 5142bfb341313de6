/*
 * Turns the text of a NumberResult or ObjectResult document into plates or objects, and turns
 * trajectories into JSON text. Each reader hands readDocument a lambda; readDocument parses the
 * text, runs the lambda on the result and turns the exceptions it catches into a diagnostic line
 * and false. The lambda gets its records from firstImage and collects them in a local vector,
 * which replaces the caller's only on success. The writer is separate from this path and builds
 * its string piece by piece.
 */
#include "engine/tracker_json.h"

#include <iostream>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zorvik {

namespace {

using nlohmann::json;

// The first image's records; null when the document holds none.
const json* firstImage(const json& document) {
  // find() on a non-object returns end(), so without this check a document such as [] would pass
  // as one without images.
  if (!document.is_object()) throw std::invalid_argument("document is not an object");
  const auto images = document.find("images");
  if (images == document.end()) return nullptr;
  if (!images->is_array()) throw std::invalid_argument("images is not a list");
  if (images->empty()) return nullptr;
  const json& first = images->front();
  if (!first.is_array()) throw std::invalid_argument("image is not a list");
  return &first;
}

// Parses `text`, reporting a syntax error under `name`; the reader `read` fills the result
// and reports any other failure under `name` as well.
template <typename Read>
bool readDocument(std::string_view text, const char* name, Read read) {
  // Lives until this function returns, so the pointer firstImage gives into it is valid while
  // `read` runs but must not be kept afterwards.
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    std::cerr << "[ZORVIK] JSON " << name << " parse error at byte " << e.byte << std::endl;
    return false;
  }
  try {
    read(document);
    return true;
  } catch (const std::exception&) {
    std::cerr << "[ZORVIK] JSON " << name << " parse unknown error " << std::endl;
    return false;
  }
}

}  // namespace

bool parseNumberResultJSON(std::string_view text, std::vector<PlateResult>& plates) {
  std::vector<PlateResult> read;
  const bool ok = readDocument(text, "NumberResult", [&read](const json& document) {
    const json* records = firstImage(document);
    if (records == nullptr) return;
    for (const json& record : *records) {
      PlateResult plate;
      plate.x = record.at("x").get<int32_t>();
      plate.y = record.at("y").get<int32_t>();
      plate.width = record.at("width").get<int32_t>();
      plate.height = record.at("height").get<int32_t>();
      plate.strings = record.at("strings").get<std::vector<std::string>>();
      plate.templates = record.at("templates").get<std::vector<std::string>>();
      plate.confidence = record.at("confidence").get<std::vector<float>>();
      plate.score = record.at("score").get<float>();
      plate.zones = record.at("zones").get<std::vector<std::string>>();
      read.push_back(std::move(plate));
    }
  });
  // One bad record fails the whole document: if the second of two records lacks "y", `plates`
  // keeps its old contents.
  if (ok) plates = std::move(read);
  return ok;
}

bool parseObjectResultJSON(std::string_view text, std::vector<ObjectBox>& objects) {
  std::vector<ObjectBox> read;
  const bool ok = readDocument(text, "ObjectResult", [&read](const json& document) {
    const json* records = firstImage(document);
    if (records == nullptr) return;
    for (const json& record : *records) {
      ObjectBox object;
      // A record whose "x" is literally -1000 ends the list too, while an "x" holding text throws
      // and fails the document.
      object.x = record.value("x", -1000);
      // -1000 marks the end of the list (a record without "x").
      if (object.x == -1000) break;
      object.y = record.at("y").get<int32_t>();
      object.width = record.at("width").get<int32_t>();
      object.height = record.at("height").get<int32_t>();
      object.score = record.at("score").get<float>();
      object.imagenum = record.at("imagenum").get<int32_t>();
      object.classid = record.at("classid").get<int32_t>();
      read.push_back(object);
    }
  });
  if (ok) objects = std::move(read);
  return ok;
}

std::string writeTrajectoriesJSON(const std::vector<TrajectoryResult>& tracks) {
  // No tracks give an empty string, not a document with an empty list.
  if (tracks.empty()) return {};
  std::string out = "{\"trajectories\":[";
  // Appends one text member with its leading comma, as in ,"zone":"a", so the track's object must
  // already hold a member; "points" comes first below.
  const auto text = [&out](const char* key, const std::string& value) {
    out += ",\"";
    out += key;
    out += "\":\"";
    out += value;
    out += '"';
  };
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const TrajectoryResult& track = tracks[t];
    if (t > 0) out += ',';
    out += "{\"points\":[";
    for (std::size_t p = 0; p < track.points.size(); ++p) {
      const PositionSample& s = track.points[p];
      if (p > 0) out += ',';
      out += '[' + std::to_string(s.x) + ',' + std::to_string(s.y) + ',' +
             std::to_string(s.weight) + ',' + std::to_string(s.timeMs) + ']';
    }
    out += ']';
    text("strNumber", track.strNumber);
    text("templateNumber", track.templateNumber);
    text("zone", track.zone);
    out += ",\"weights\":" + std::to_string(track.weights);
    out += ",\"ID\":" + std::to_string(track.ID) + '}';
  }
  out += "]}";
  return out;
}

}  // namespace zorvik
