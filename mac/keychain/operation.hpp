#pragma once
// What the helper does with one valid request on its items, and the answer it gives.
#include <string>

#include "mac/keychain/answer.hpp"
#include "mac/keychain/items.hpp"
#include "mac/keychain/request.hpp"

namespace mac::keychain {

// A write answers success only once the item reads back byte for byte.
Answer perform(Items& items, const Request& request);

// "macOS Keychain access failed (<status>). ...": the helper's text for a failing call of its place.
std::string access_failed(int status);

}  // namespace mac::keychain
