#pragma once
// One entry of a listing of a chat's files, as the documents panel shows it.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace core::protocol {

struct DocumentEntry {
  std::string path;
  bool directory = false;
  bool image = false;
  std::string kind;  // the file kind's name; empty for folders, images and Markdown files
};

// {"directory", "image" only when true, "kind" only when not empty, "path"}.
nlohmann::json to_value(const DocumentEntry& entry);

}  // namespace core::protocol
