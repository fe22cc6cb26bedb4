/*
 * Stages what a running browser leaves behind (listed targets, keeper socket, state file) and has
 * the service's own launch take it up, which gives the test a Chrome connected to the fake.
 */
#include "tests/support/relay/fake_browser.hpp"

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "tests/support/base/files.hpp"

namespace test_support {

std::shared_ptr<relay::browser::Chrome> adopt_fake_browser(relay::browser::BrowserService& service, FakeDevtools& fake,
                                                          boost::asio::any_io_executor executor,
                                                          const relay::browser::Saved& saved) {
  // Everything launch looks for must be in place first. The publish call also creates the folder
  // that state.json is written into.
  for (const auto& [chat, page] : saved.pages) fake.add_target(page.target_id, page.context_id);
  fake.publish(service.folder());
  write_text(service.folder() / "state.json", relay::browser::write_saved(saved), 0600);
  auto adopted = base::async::block_on(std::move(executor), service.launch(false));
  if (!adopted || !*adopted) {
    ADD_FAILURE() << "the fake browser was not adopted: " << (adopted ? "none" : adopted.error().message);
    return nullptr;
  }
  return *adopted;
}

}  // namespace test_support
