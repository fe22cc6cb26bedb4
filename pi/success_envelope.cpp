/*
 * Wraps a reply, whatever its JSON type, under "data" beside a true "success" flag.
 */
#include "pi/success_envelope.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace pi {

nlohmann::json success_envelope(nlohmann::json data) {
  nlohmann::json envelope = nlohmann::json::object();
  envelope["success"] = true;
  envelope["data"] = std::move(data);
  return envelope;
}

}  // namespace pi
