/*
 * Peels nested strands off an executor and puts one new strand on what remains.
 */
#include "base/async/detail/own_strand.hpp"

namespace base::async::detail {

// The loop matches only strands over any_io_executor; a strand over a concrete executor type stays
// wrapped.
boost::asio::any_io_executor pool_beneath(boost::asio::any_io_executor executor) {
  while (const auto* strand = executor.target<Strand>()) executor = strand->get_inner_executor();
  return executor;
}

Strand own_strand(boost::asio::any_io_executor executor) { return boost::asio::make_strand(pool_beneath(std::move(executor))); }

}  // namespace base::async::detail
