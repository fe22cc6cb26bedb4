#pragma once
// How admin routes read a JSON body: a JSON media type, at most the router's 2 MiB (413 before the
// handler), well-formed JSON, and then exactly the record's members.
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"
#include "core/read.hpp"

namespace app::service {

inline constexpr std::string_view kJsonContentTypeRefusal = "Expected request with `Content-Type: application/json`";

// A media type of "application/json" or "application/<anything>+json", parameters aside.
bool is_json_media_type(std::string_view content_type);

// 415 without a JSON content type, 400 for text that is not JSON, 422 for JSON that is not the record.
std::expected<void, base::http::Response> check_json_body(const base::http::Request& request);

template <class T>
std::expected<T, base::http::Response> read_json_body(const base::http::Request& request) {
  if (auto checked = check_json_body(request); !checked) return std::unexpected(std::move(checked.error()));
  auto record = core::read::from_text<T>(request.body);
  if (!record) return std::unexpected(base::http::text_response(422, record.error().message));
  return std::move(*record);
}

}  // namespace app::service
