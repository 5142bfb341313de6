#pragma once
// A form read by the route itself (a route with a content reader), for forms that carry a
// picture of megabytes: only the parts the route takes are kept, and the picture goes into one
// buffer of the body's announced length instead of one that grows, and is copied, as it comes.
#include <cstddef>
#include <string>
#include <vector>

#include <httplib.h>

#include "common/platform/status.h"

namespace qoks {

struct FormParts {
  std::vector<std::string> names;  // the parts kept; any other is read and dropped
  std::string large;               // the kept part whose first occurrence gets the buffer
  std::size_t bodyLimit = 0;       // the route's body limit: a longer announced body gets none
};

// The kept parts by name; a repeated name keeps each of its parts in order, as the library's own
// reading does. A body that is no multipart form is read and gives no parts. corruption when
// the form cannot be read to its end.
[[nodiscard]] Result<httplib::MultipartFormDataMap> readFormParts(
    const httplib::Request& req, const httplib::ContentReader& body, const FormParts& wanted);

}  // namespace qoks
