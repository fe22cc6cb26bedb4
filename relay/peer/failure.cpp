/*
 * Chooses the text for a failed answer: the body's own error when it reads as an ErrorAnswer, else
 * one made from the status. The RecordTraits specialisation has to stand before from_text is used
 * with the type, hence the namespaces closed and reopened in between.
 */
#include "relay/peer/failure.hpp"

#include "base/http/reason_phrase.hpp"
#include "core/read.hpp"

namespace relay::peer {
namespace {

struct ErrorAnswer {
  std::string error;
};

}  // namespace
}  // namespace relay::peer

namespace core::read {

template <>
struct RecordTraits<relay::peer::ErrorAnswer> {
  using R = relay::peer::ErrorAnswer;
  static constexpr std::string_view name = "ErrorAnswer";
  static constexpr auto members = std::tuple{required("error", &R::error)};
};

}  // namespace core::read

namespace relay::peer {

std::string peer_failure(std::uint16_t status, std::string_view body) {
  if (const auto answer = core::read::from_text<ErrorAnswer>(body); answer && !answer->error.empty()) {
    return answer->error;
  }
  return base::http::status_text(status);
}

}  // namespace relay::peer
