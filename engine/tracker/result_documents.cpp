/*
 * Builds the JSON texts by appending to one string, with the punctuation written by hand and the
 * members in a fixed order. The per-image writers share perImageDocument, which nests one list of
 * records per image under a single key and leaves the body of a record to a lambda; tracks form
 * one flat list and get their own wrapper. Strings and floats pass through appendText and
 * appendFloat, so escaping and number format are decided in one place. copyToBuffer is separate
 * from the writers and hands a finished text to a caller's buffer.
 */
#include "engine/tracker/result_documents.h"

#include <charconv>
#include <cstring>

namespace zorvik {

namespace {

void appendInt(std::string& out, int32_t value) { out += std::to_string(value); }

// The key is not escaped, unlike the values in appendText, so it must be a plain literal without
// quotes, backslashes or control characters.
void appendKey(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

template <typename T, typename F>
void appendList(std::string& out, const std::vector<T>& items, F&& writeItem) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives [] and no list ends in
    // a comma.
    if (i) out += ',';
    writeItem(items[i]);
  }
  out += ']';
}

void appendTextList(std::string& out, const std::vector<std::string>& texts) {
  appendList(out, texts, [&](const std::string& text) { appendText(out, text); });
}

// "{"<key>":[ ...per image... ]}", or the empty text when there is no image.
template <typename T, typename F>
std::string perImageDocument(std::string_view key, const std::vector<std::vector<T>>& images,
                             F&& writeRecord) {
  // Only a missing outer list gives the empty text. One image without records still gives
  // {"images":[[]]}, so the position of an image in the document matches its position in the
  // input.
  if (images.empty()) return {};
  std::string out = "{";
  appendKey(out, key);
  appendList(out, images, [&](const std::vector<T>& records) {
    appendList(out, records, [&](const T& record) { writeRecord(out, record); });
  });
  out += '}';
  return out;
}

}  // namespace

void appendFloat(std::string& out, float value) {
  // Ample for a float in fixed notation: the largest has 39 digits before the point, plus a sign,
  // the point and six decimals.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                              std::chars_format::fixed, 6);
  // to_chars writes no terminating zero, so the end of the number comes from result.ptr.
  out.append(buffer, result.ptr);
}

void appendText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the < 0x20 test
    // below; as unsigned values they are copied unchanged.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string writeNumberResult(const std::vector<std::vector<PlateResult>>& images) {
  return perImageDocument("images", images, [](std::string& out, const PlateResult& plate) {
    out += '{';
    appendKey(out, "x");
    appendInt(out, plate.x);
    out += ',';
    appendKey(out, "y");
    appendInt(out, plate.y);
    out += ',';
    appendKey(out, "width");
    appendInt(out, plate.width);
    out += ',';
    appendKey(out, "height");
    appendInt(out, plate.height);
    out += ',';
    appendKey(out, "strings");
    appendTextList(out, plate.strings);
    out += ',';
    appendKey(out, "templates");
    appendTextList(out, plate.templates);
    out += ',';
    appendKey(out, "zones");
    appendTextList(out, plate.zones);
    out += ',';
    appendKey(out, "confidence");
    appendList(out, plate.confidence, [&](float value) { appendFloat(out, value); });
    out += ',';
    appendKey(out, "score");
    appendFloat(out, plate.score);
    out += '}';
  });
}

std::string writeObjectResult(const std::vector<std::vector<ObjectBox>>& images) {
  return perImageDocument("images", images, [](std::string& out, const ObjectBox& object) {
    out += '{';
    appendKey(out, "x");
    appendInt(out, object.x);
    out += ',';
    appendKey(out, "y");
    appendInt(out, object.y);
    out += ',';
    appendKey(out, "width");
    appendInt(out, object.width);
    out += ',';
    appendKey(out, "height");
    appendInt(out, object.height);
    out += ',';
    appendKey(out, "score");
    appendFloat(out, object.score);
    out += ',';
    appendKey(out, "classid");
    appendInt(out, object.classid);
    out += ',';
    appendKey(out, "imagenum");
    appendInt(out, object.imagenum);
    out += '}';
  });
}

std::string writeNumbersDocument(const std::vector<std::vector<MemNumber>>& images) {
  return perImageDocument("numbers", images, [](std::string& out, const MemNumber& number) {
    out += '{';
    appendKey(out, "string");
    appendText(out, number.string);
    out += ',';
    appendKey(out, "template");
    // The field has a trailing underscore because template is a C++ keyword; the document key has
    // none.
    appendText(out, number.template_);
    out += ',';
    appendKey(out, "zone");
    appendText(out, number.zone);
    out += '}';
  });
}

std::string writeTrajectoriesDocument(const std::vector<TrajectoryResult>& tracks) {
  if (tracks.empty()) return {};
  std::string out = "{";
  appendKey(out, "trajectories");
  appendList(out, tracks, [&](const TrajectoryResult& track) {
    out += '{';
    appendKey(out, "points");
    // A point is an array without keys, so a reader knows its four numbers only by their order,
    // which must not change.
    appendList(out, track.points, [&](const PositionSample& point) {
      out += '[';
      appendInt(out, point.x);
      out += ',';
      appendInt(out, point.y);
      out += ',';
      appendInt(out, point.weight);
      out += ',';
      appendInt(out, point.timeMs);
      out += ']';
    });
    out += ',';
    appendKey(out, "strNumber");
    appendText(out, track.strNumber);
    out += ',';
    appendKey(out, "templateNumber");
    appendText(out, track.templateNumber);
    out += ',';
    appendKey(out, "zone");
    appendText(out, track.zone);
    out += ',';
    appendKey(out, "weights");
    appendInt(out, track.weights);
    out += ',';
    appendKey(out, "ID");
    appendInt(out, track.ID);
    out += '}';
  });
  out += '}';
  return out;
}

int32_t copyToBuffer(const std::string& text, char* buffer, int32_t size) {
  // The negative test comes before the cast, which would turn -1 into a huge size and let the copy
  // run. The + 1 is for the terminating zero: "abc" needs a size of 4.
  if (buffer == nullptr || size < 0 || static_cast<std::size_t>(size) < text.size() + 1) {
    return ZORVIK_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return ZORVIK_OK;
}

}  // namespace zorvik
