/*
 * Appends each part to one string: boundary line, part headers, empty line, content. A file's
 * closing CR LF waits until the next part or the end, because more bytes may still arrive;
 * file_open_ records that it is owed.
 */
#include "base/http/multipart.hpp"

#include <utility>

namespace base::http {

MultipartBody::MultipartBody(std::string boundary, std::size_t reserve) : boundary_(std::move(boundary)) {
  body_.reserve(reserve);
}

void MultipartBody::add_field(std::string_view name, std::string_view value) {
  end_open_file();
  body_.append("--").append(boundary_).append("\r\n");
  body_.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  body_.append(value).append("\r\n");
}

void MultipartBody::begin_file(std::string_view name, std::string_view file_name, std::string_view type) {
  end_open_file();
  body_.append("--").append(boundary_).append("\r\n");
  body_.append("Content-Disposition: form-data; name=\"").append(name).append("\"; filename=\"");
  body_.append(file_name).append("\"\r\n");
  body_.append("Content-Type: ").append(type).append("\r\n\r\n");
  file_open_ = true;
}

void MultipartBody::add_file_bytes(std::string_view bytes) { body_.append(bytes); }

void MultipartBody::end_open_file() {
  // Clears the flag while testing it, so the line end is added once per file and nothing is added
  // after a text field, which wrote its own.
  if (std::exchange(file_open_, false)) body_.append("\r\n");
}

std::string MultipartBody::finish() && {
  end_open_file();
  body_.append("--").append(boundary_).append("--\r\n");
  return std::move(body_);
}

std::string MultipartBody::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

}  // namespace base::http
