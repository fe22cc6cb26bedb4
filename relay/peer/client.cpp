#include "relay/peer/client.hpp"

#include <utility>

namespace relay::peer {

std::expected<std::string, ApiError> read_answer(
    std::expected<base::http::ClientResponse, base::http::ClientError> answer) {
  if (!answer) return std::unexpected(ApiError::bad_request(answer.error().message));
  // A copy of the kept part rather than a resize in place, which g++ 12's -Wstringop-overflow misreads
  // as writing past a short string's buffer.
  if (answer->body.size() > kAnswerKept) return answer->body.substr(0, kAnswerKept);
  return std::move(answer->body);
}

}  // namespace relay::peer
