#include "relay/gmail/service.hpp"

#include <utility>

namespace relay::gmail {

GmailService::GmailService(store::SharedSecretStore secrets, Endpoints endpoints)
    : secrets_(std::move(secrets)), endpoints_(std::move(endpoints)) {}

}  // namespace relay::gmail
