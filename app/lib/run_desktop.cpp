#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/assets/front_end.hpp"
#include "app/desktop/backend.hpp"
#include "app/lib/configuration.hpp"
#include "app/lib/desktop.hpp"
#include "app/lib/native_pieces.hpp"
#include "app/service/paths.hpp"
#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "mac/gui/relaunch.hpp"
#include "mac/keychain/helper_keychain.hpp"

namespace app::lib {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kStartFailureStatus);
}

// The application's fixed context: its configuration, the embedded front end and the grant.
struct Context {
  mac::gui::AppInfo info;
  relay::assets::SharedAssetSource front_end;
};

void* build_context(void* out) {
  auto& context = *static_cast<Context*>(out);
  context.info = app_info();
  // The table is static: a shared pointer that owns nothing.
  context.front_end = relay::assets::SharedAssetSource(std::shared_ptr<void>(), &assets::front_end());
  return nullptr;
}

// On a thread of its own with an 8 MiB stack, joined at once, as the context is built.
Context generate_context() {
  Context context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &context);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail("could not create a thread with an 8 MiB stack: " + base::os_error_text(created));
  pthread_join(thread, nullptr);
  return context;
}

std::expected<std::shared_ptr<desktop::Backend>, std::string> install(shell::SharedAppHandle app, desktop::Native native,
                                                                      boost::asio::any_io_executor executor) {
  return desktop::Backend::install_native(std::move(app), std::move(native),
                                          {.secrets = std::make_shared<mac::keychain::HelperKeychain>(),
                                           .executor = std::move(executor),
                                           .timings = {},
                                           .supervision = {}});
}

}  // namespace

void run_desktop(std::vector<std::string> arguments) {
  // Recorded now: after an update has replaced the file, /proc still names the one that runs.
  const auto executable = service::current_executable();
  Context context = generate_context();
  std::optional<base::async::Runtime> runtime(std::in_place);
  auto application = std::make_unique<mac::gui::Application>(context.info);
  const auto executor = runtime->executor();
  // Without support paths the panels cannot keep their frames; the set-up step reports the paths' failure.
  const auto paths = service::paths();
  auto native = native_pieces(application->reference(), paths ? paths->support : std::filesystem::path());
  auto assembled = assemble_desktop(*application, {.front_end = context.front_end,
                                                   .executor = executor,
                                                   .hud = native.hud,
                                                   .install = [executor, native](shell::SharedAppHandle app) {
                                                     return install(std::move(app), native, executor);
                                                   }});
  if (!assembled) fail("error while building pelorin sh: " + assembled.error());

  const auto status = application->run();
  if (!status) {
    const bool building = status.error().stage == mac::gui::RunFailure::Stage::build;
    fail((building ? "error while building pelorin sh: " : "setting up pelorin sh failed: ") + status.error().description);
  }
  const bool restart = application->restart_requested();
  application.reset();
  runtime.reset();
  if (restart && executable) {
    const auto failure = mac::gui::relaunch(*executable, arguments);
    base::log::get("desktop")->error("could not start pelorin sh again: {}", failure);
  }
  std::exit(*status);
}

}  // namespace app::lib
