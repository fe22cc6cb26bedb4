#pragma once
// The executor of the runtime's context under a strand: work that must not take the strand's turn (a
// connection's own strand, or a server's) is posted there.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace base::async {

inline boost::asio::any_io_executor context_of(const boost::asio::any_io_executor& executor) {
  namespace asio = boost::asio;
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
    return strand->get_inner_executor();
  return executor;
}

}  // namespace base::async
