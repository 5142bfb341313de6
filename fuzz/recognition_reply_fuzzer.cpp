// The camera program's reading of the inference server's decrypted answer: any text becomes
// plate and object lists or a Status that says what failed, and nothing else happens.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "stream/camera/recognition_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::PlateLists plates;
  tessaly::ObjectLists objects;
  (void)tessaly::parseRecognitionReply(qoks::fuzz::text(data, size), plates, objects);
  return 0;
}
