/*
 * Splits minisign text files into lines, decodes their Base64 lines and cuts the results at fixed
 * offsets. Verification goes from cheap to costly: the layout and sizes, the algorithm, the key
 * id, the signature over the content, and last the one over the trusted comment. The comment is
 * returned only after both signatures pass, so a caller may rely on its fields. Each failure ends
 * the check with its own text.
 */
#include "app/updates/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text/base64.hpp"

namespace app::updates::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. A final newline adds no empty line, but
// empty lines in between are kept, so the positions that verify() indexes stay true.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Bytes as bytes: a char of 0x80 or more is negative, and compared as such it never equals the id's.
std::array<std::uint8_t, 8> key_id_of(std::string_view bytes) {
  // The caller must have checked the length: eight bytes are read without a test here.
  std::array<std::uint8_t, 8> id{};
  std::copy_n(bytes.begin(), id.size(), id.begin());
  return id;
}

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  const auto line = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return !l.empty() && !l.starts_with(kUntrusted); });
  const auto bytes = line == lines.end() ? std::nullopt : std::optional(base::base64::decode(*line));
  // The 42 bytes are the two letters "Ed", 8 of key id and 32 of key, which gives the offsets 2
  // and 10 below. The outer optional is empty when no key line was found, the inner result when
  // the line is not Base64.
  if (!bytes || !*bytes || (*bytes)->size() != 42 || !(*bytes)->starts_with("Ed")) {
    return std::unexpected(std::string("the update public key is invalid"));
  }
  PublicKey key{};
  key.key_id = key_id_of(std::string_view(**bytes).substr(2));
  std::copy_n((*bytes)->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view content, std::string_view signature_file) {
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the update signature is not a minisign signature"));
  }
  const auto signature = base::base64::decode(lines[1]);
  const auto global = base::base64::decode(lines[3]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64. The fixed offsets below depend on this test.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(std::string("the update signature is not a minisign signature"));
  }
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("the update signature's algorithm " + std::string(algorithm) + " is not supported");
  if (key_id_of(std::string_view(*signature).substr(2)) != key.key_id) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  const std::string_view file_signature = std::string_view(*signature).substr(10);
  // The digest is a named variable because the view passed to the verification points into it.
  const std::string digest = algorithm == "ED" ? base::crypto::blake2b512(content) : std::string();
  if (!base::crypto::ed25519_verify(key.key, algorithm == "ED" ? std::string_view(digest) : content, file_signature)) {
    return std::unexpected(std::string("the update's signature does not verify"));
  }
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The signed message is the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix, so a comment taken from another signature fails here.
  if (!base::crypto::ed25519_verify(key.key, std::string(file_signature) + std::string(comment), *global)) {
    return std::unexpected(std::string("the update's trusted comment does not verify"));
  }
  return std::string(comment);
}

}  // namespace app::updates::minisign
