// The control server's reading of a "/DataInput" result: the ten field texts (one per line, in
// the order the form names them) followed by the picture's bytes, decoded as the intake does.
// A number field without a number throws std::invalid_argument or std::out_of_range (the
// request then ends with status 500); every other outcome is a plain true or false.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/image_header.h"
#include "control/result_decoding.h"
#include "fuzz/fuzz_support.h"

namespace {
constexpr const char* kResultKey = "0123456789abcdef";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = qoks::fuzz::text(data, size);
  qoks::DataInputFields fields;
  std::size_t at = 0;
  for (std::string& field : fields) {
    const std::size_t end = input.find('\n', at);
    if (end == std::string::npos) return 0;
    field = input.substr(at, end - at);
    at = end + 1;
  }
  const std::string image = input.substr(at);
  qoks::ResultRecord record;
  try {
    if (qoks::decodeDataInput(record, image, fields, kResultKey)) {
      // An accepted result carries a decoded picture within the budget and a plate.
      if (record.image.empty() || record.number.empty() ||
          int64_t{record.image.cols} * record.image.rows > qoks::kMaxImagePixels) {
        std::abort();
      }
    }
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
