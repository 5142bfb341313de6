#include "common/http_form.h"

#include <algorithm>
#include <charconv>

namespace qoks {
namespace {

// The body's announced length when there is one within `limit`; else 0.
std::size_t announcedBodyBytes(const httplib::Request& req, std::size_t limit) {
  const std::string text = req.get_header_value("Content-Length");
  std::size_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return bytes <= limit ? bytes : 0;
}

}  // namespace

Result<httplib::MultipartFormDataMap> readFormParts(const httplib::Request& req,
                                                    const httplib::ContentReader& body,
                                                    const FormParts& wanted) {
  httplib::MultipartFormDataMap parts;
  bool read = false;
  if (req.is_multipart_form_data()) {
    std::string* content = nullptr;  // where the current part's bytes go; null: dropped
    read = body(
        [&](const httplib::MultipartFormData& part) {
          content = nullptr;
          if (std::find(wanted.names.begin(), wanted.names.end(), part.name) == wanted.names.end())
            return true;
          const bool first = parts.find(part.name) == parts.end();
          std::string& kept = parts.emplace(part.name, part)->second.content;
          // The picture is nearly the whole body: one buffer of that size takes it at once.
          if (first && part.name == wanted.large)
            kept.reserve(announcedBodyBytes(req, wanted.bodyLimit));
          content = &kept;
          return true;
        },
        [&](const char* data, std::size_t length) {
          if (content != nullptr) content->append(data, length);
          return true;
        });
  } else {
    read = body([](const char*, std::size_t) { return true; });
  }
  if (!read) return Status::corruption("the form could not be read to its end");
  return parts;
}

}  // namespace qoks
