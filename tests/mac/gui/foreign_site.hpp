#pragma once
// Pages of another origin, on 127.0.0.1: each path answers the HTML the test gave for it.
#include <map>
#include <memory>
#include <string>

#include "tests/support/base/http/fake_service.hpp"

namespace mac::gui {

class ForeignSite {
 public:
  explicit ForeignSite(std::map<std::string, std::string> pages);
  std::string url(const std::string& path) const { return service_->url() + path; }

 private:
  std::unique_ptr<test_support::http::FakeService> service_;
};

}  // namespace mac::gui
