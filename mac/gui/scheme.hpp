#pragma once
// A URI scheme of the application's own ("pelorin-fatal://localhost/"), answered in the process by a
// handler on the main thread.
#include <functional>
#include <string>

namespace mac::gui {

struct SchemeRequest {
  std::string url;   // the whole address
  std::string path;  // its path, as given ("/", "/assets/app.js")
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest& request)>;

struct SchemeOptions {
  // A secure context, as a page served over HTTPS is (the front end's origin).
  bool secure = false;
};

}  // namespace mac::gui
