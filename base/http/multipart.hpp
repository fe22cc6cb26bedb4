#pragma once
// A multipart/form-data body built in one buffer: text fields and files in the order they are added,
// every line ended by CR LF, and the closing boundary line.
#include <cstddef>
#include <string>
#include <string_view>

namespace base::http {

class MultipartBody {
 public:
  // `boundary` must not occur in any value; `reserve` is the size expected, to build it in one buffer.
  MultipartBody(std::string boundary, std::size_t reserve);

  void add_field(std::string_view name, std::string_view value);
  void add_file(std::string_view name, std::string_view file_name, std::string_view type, std::string_view bytes);
  // The body with its closing line; the builder is empty afterwards.
  std::string finish() &&;

  // "multipart/form-data; boundary=<boundary>"
  std::string content_type() const;

 private:
  std::string boundary_;
  std::string body_;
};

}  // namespace base::http
