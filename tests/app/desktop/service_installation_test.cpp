/*
 * Installs the back end against a real service process instead of a fake server, with only the
 * native pieces and the application faked. The installation starts the service in a home of its
 * own, then reads the master key and connects. One test goes through start, call and stop; the
 * other shows that a missing key fails the installation but leaves the service running.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/desktop/backend.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "tests/support/app/desktop/fake_native.hpp"
#include "tests/support/app/desktop/recording_app.hpp"
#include "tests/support/app/service_home.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace desktop_test {
namespace {

using test_support::read_text;

// Installation as the desktop shell makes it, against a separate instance of the real coding service
// that the installation itself starts.
class ServiceInstallation : public ::testing::Test {
 protected:
  // Names the product's executable as the service to start and sets the poll to an hour, so the
  // bridge does not poll again during a test.
  std::expected<std::shared_ptr<app::desktop::Backend>, std::string> install(store::SharedSecretStore secrets) {
    app::desktop::Timings timings;
    timings.poll = std::chrono::hours(1);
    app::service::SupervisionSettings supervision;
    supervision.executable = test_app::product_executable();
    app::desktop::Installation installation{
        .secrets = std::move(secrets), .executor = runtime_.executor(), .timings = timings, .supervision = supervision};
    return app::desktop::Backend::install_native(app_, native_.native(), std::move(installation));
  }

  test_app::ServiceHome home_;
  // Declared after home_, so the variables are released before the home they came from is
  // destroyed.
  const std::vector<std::unique_ptr<test_support::ScopedVariable>> environment_ = home_.adopt_environment();
  std::shared_ptr<test_support::desktop::RecordingApp> app_ = std::make_shared<test_support::desktop::RecordingApp>();
  test_support::desktop::FakeNative native_;
  base::async::Runtime runtime_{2};
};

TEST_F(ServiceInstallation, StartsTheServiceAndStopsItKeepingTheAgents) {
  auto backend = install(home_.secrets());
  // The service runs in its own process, so its log is printed with a failure to show what went
  // wrong there.
  ASSERT_TRUE(backend) << backend.error() << "\n" << read_text(home_.support() / "code-service.log");
  EXPECT_EQ((*backend)->relay_port(), home_.relay_port());
  EXPECT_TRUE(home_.healthy());

  const auto health = base::async::block_on(runtime_.executor(), (*backend)->call<nlohmann::json>("GET", "health"));
  ASSERT_TRUE(health) << health.error();

  (*backend)->stop_keeping_agents();
  EXPECT_TRUE(home_.wait_until_gone());

  // The back end object outlives the service: a later call comes back with an error the caller can
  // show.
  const auto after = base::async::block_on(runtime_.executor(), (*backend)->call<nlohmann::json>("GET", "health"));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().starts_with("coding service unavailable: ")) << after.error();
}

TEST_F(ServiceInstallation, WithoutTheMasterKeyItFailsAfterStartingTheService) {
  // The empty store lets the service start but has no key for the first request.
  auto backend = install(std::make_shared<test_support::MemorySecretStore>());
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error(), "coding service access key is unavailable");
  EXPECT_TRUE(home_.healthy());
  // No back end was returned to stop the service, so the test ends it through the stop role, which
  // must exit with 0.
  EXPECT_EQ(home_.run_role("--service-stop").status.code, 0);
}

}  // namespace
}  // namespace desktop_test
