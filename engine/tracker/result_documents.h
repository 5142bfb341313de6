#pragma once
// The engine's JSON result documents, written without any whitespace. An empty source list gives
// the empty text (length 0). Floats are written with six decimals whatever the process locale.
// Texts are written as they are, except that a double quote, a backslash and control characters
// are escaped, so that every document stays valid JSON.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exports/zorvik.h"

namespace zorvik {

// {"images":[[{"x":..,"y":..,"width":..,"height":..,"strings":[..],"templates":[..],"zones":[..],
//   "confidence":[..],"score":..},..],..]}
std::string writeNumberResult(const std::vector<std::vector<PlateResult>>& images);
// {"images":[[{"x":..,"y":..,"width":..,"height":..,"score":..,"classid":..,"imagenum":..},..],..]}
std::string writeObjectResult(const std::vector<std::vector<ObjectBox>>& images);
// {"numbers":[[{"string":..,"template":..,"zone":..},..],..]}
std::string writeNumbersDocument(const std::vector<std::vector<MemNumber>>& images);
// {"trajectories":[{"points":[[x,y,weight,timeMs],..],"strNumber":..,"templateNumber":..,"zone":..,
//   "weights":..,"ID":..},..]}
std::string writeTrajectoriesDocument(const std::vector<TrajectoryResult>& tracks);

// Appends a float the way "%f" writes it in the "C" locale (six decimals).
void appendFloat(std::string& out, float value);
// Appends a text between double quotes, escaping '"', '\' and control characters.
void appendText(std::string& out, std::string_view text);

// The buffer rule of the JSON getters: when `size` is at least the text's length + 1, copies the
// text with its terminating zero and gives 0; otherwise gives 14 and leaves the buffer untouched
// (a negative size or a null buffer is always too small).
int32_t copyToBuffer(const std::string& text, char* buffer, int32_t size);

}  // namespace zorvik
