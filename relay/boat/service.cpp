#include "relay/boat/service.hpp"

#include <utility>

namespace relay::boat {

std::shared_ptr<BoatService> BoatService::create(std::filesystem::path ssh_folder, std::filesystem::path bindings) {
  return std::make_shared<BoatService>(std::move(ssh_folder), std::move(bindings));
}

BoatService::BoatService(std::filesystem::path ssh_folder, std::filesystem::path bindings)
    : ssh_folder_(std::move(ssh_folder)), bindings_(std::move(bindings)) {}

}  // namespace relay::boat
