#pragma once
// The cloud sandbox VMs that chats run in: their SSH material and the chat-to-sandbox bindings.
#include <filesystem>
#include <memory>

namespace relay::boat {

class BoatService {
 public:
  // `ssh_folder` is the support folder's "ssh", `bindings` its boat.json. Cannot fail.
  static std::shared_ptr<BoatService> create(std::filesystem::path ssh_folder, std::filesystem::path bindings);
  BoatService(std::filesystem::path ssh_folder, std::filesystem::path bindings);

  const std::filesystem::path& ssh_folder() const { return ssh_folder_; }
  const std::filesystem::path& bindings() const { return bindings_; }

 private:
  const std::filesystem::path ssh_folder_;
  const std::filesystem::path bindings_;
};

}  // namespace relay::boat
