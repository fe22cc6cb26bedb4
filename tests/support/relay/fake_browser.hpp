#pragma once
// A fake browser made the browser service's connected browser the way a browser left running by an
// earlier relay is found: its keeper's socket in the browser folder, its pid and pages in state.json,
// and BrowserService::launch(false), which re-adopts the pages whose targets the fake lists.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "relay/browser/service.hpp"
#include "tests/support/relay/fake_devtools.hpp"

namespace test_support {

std::shared_ptr<relay::browser::Chrome> adopt_fake_browser(relay::browser::BrowserService& service, FakeDevtools& fake,
                                                          boost::asio::any_io_executor executor,
                                                          const relay::browser::Saved& saved = {});

}  // namespace test_support
