/*
 * Builds the object in one string that starts as an opening brace: member() writes comma, key and
 * colon, the calling method appends the value, and finish() closes the brace. Keys are not
 * compared, so one added twice appears twice.
 */
#include "base/json/object_writer.hpp"

#include "base/json/write.hpp"

namespace base::json {

std::string& ObjectWriter::member(std::string_view key) {
  // A size of 1 means only the brace is there, so the first member gets no comma.
  if (text_.size() > 1) text_ += ',';
  text_ += quote(key);
  text_ += ':';
  return text_;
}

ObjectWriter& ObjectWriter::string(std::string_view key, std::string_view value) {
  member(key) += quote(value);
  return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
  member(key) += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view key, std::int64_t value) {
  member(key) += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::unsigned_integer(std::string_view key, std::uint64_t value) {
  member(key) += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::value(std::string_view key, const nlohmann::json& value) {
  member(key) += dump(value);
  return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json_text) {
  // Neither checked nor escaped: the caller must pass one complete JSON value.
  member(key) += json_text;
  return *this;
}

std::string ObjectWriter::finish() && {
  text_ += '}';
  return std::move(text_);
}

}  // namespace base::json
