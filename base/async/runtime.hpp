#pragma once
// One role's runtime: an io_context run by a few threads for the coroutines, and the blocking pool for
// work that must not hold up those threads. Dropping it stops both and joins their threads.
#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace base::async {

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 4, std::size_t blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();
  boost::asio::io_context& context();
  boost::asio::thread_pool& blocking_pool();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::async
