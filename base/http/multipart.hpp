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
  // A file whose bytes follow piece by piece, as they arrive, through add_file_bytes; it ends with the
  // next part or with finish().
  void begin_file(std::string_view name, std::string_view file_name, std::string_view type);
  void add_file_bytes(std::string_view bytes);
  // The body with its closing line; the builder is empty afterwards.
  std::string finish() &&;

  // "multipart/form-data; boundary=<boundary>"
  std::string content_type() const;

 private:
  void end_open_file();

  std::string boundary_;
  std::string body_;
  bool file_open_ = false;
};

}  // namespace base::http
