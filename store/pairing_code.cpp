/*
 * Turns an invitation into one line of text and back. Decoding undoes the encoding steps in
 * reverse order and then checks the fields, so the caller gets a PairingCode only when every check
 * passed.
 */
#include "store/pairing_code.hpp"

#include "base/json/object_writer.hpp"
#include "base/text/base64.hpp"
#include "base/text/white_space.hpp"
#include "core/group.hpp"
#include "core/read.hpp"

template <>
struct core::read::RecordTraits<store::PairingCode> {
  using R = store::PairingCode;
  static constexpr std::string_view name = "PairingCode";
  // These keys must match the ones encode_pairing_code writes; a code missing one of them is
  // refused.
  static constexpr auto members = std::tuple{
      required("v", &R::version), required("g", &R::group_id), required("m", &R::machine_id),
      required("u", &R::url),     required("s", &R::secret),   required("e", &R::expires),
  };
};

namespace store::group {
namespace {

constexpr std::size_t kLargestPayload = 4096;

StoreError refusal(const char* text) { return StoreError::Pairing{text}; }

// The payload must be one JSON object (not the positional form records may also take).
bool read_payload(std::string_view json, PairingCode& code) {
  auto input = core::read::make_text_input(json);
  auto kind = input->peek();
  if (!kind || *kind != core::read::Kind::object) return false;
  auto read = core::read::read_record<PairingCode>(*input);
  if (!read || !input->finish()) return false;
  // Assigned only after the whole input was accepted, so a refused payload leaves `code` as it
  // was.
  code = std::move(*read);
  return true;
}

}  // namespace

std::expected<std::string, StoreError> encode_pairing_code(const PairingCode& code) {
  base::json::ObjectWriter json;
  json.integer("v", code.version)
      .string("g", code.group_id)
      .string("m", code.machine_id)
      .string("u", code.url)
      .string("s", code.secret)
      .string("e", code.expires);
  return std::string(kPairingPrefix) + base::base64::encode_url(std::move(json).finish());
}

std::expected<PairingCode, StoreError> decode_pairing_code(std::string_view text, base::time::Instant now) {
  const std::string_view trimmed = base::text::trim_white_space(text);
  if (!trimmed.starts_with(kPairingPrefix)) return std::unexpected(refusal("pairing code is not a pelorin sh group code"));
  const auto json = base::base64::decode_url(trimmed.substr(kPairingPrefix.size()));
  // The size is tested on the decoded bytes and before parsing: 4096 still pass, 4097 never reach
  // the JSON reader.
  if (!json || json->size() > kLargestPayload) return std::unexpected(refusal("pairing code is invalid"));
  PairingCode code;
  if (!read_payload(*json, code)) return std::unexpected(refusal("pairing code is invalid"));
  // The address and the expiry are not tested here because they have their own checks and texts
  // below.
  if (code.version != 1 || code.group_id.empty() || code.machine_id.empty() || code.secret.empty()) {
    return std::unexpected(refusal("pairing code is incomplete"));
  }
  // The normalized form is only a test; the code keeps the address as written.
  if (!core::group::normalize_machine_url(code.url)) {
    return std::unexpected(refusal("pairing code has an invalid machine address"));
  }
  const auto expires = base::time::parse_rfc3339(code.expires);
  // An expiry that cannot be parsed gets the same refusal as one that has passed.
  if (!expires || now > *expires) return std::unexpected(refusal("pairing code has expired"));
  return code;
}

}  // namespace store::group
