#include "base/async/detail/own_strand.hpp"

namespace base::async::detail {

Strand own_strand(boost::asio::any_io_executor executor) {
  while (const auto* strand = executor.target<Strand>()) executor = strand->get_inner_executor();
  return boost::asio::make_strand(std::move(executor));
}

}  // namespace base::async::detail
