#pragma once
// A new strand for one task. Made on the pool beneath when the given executor is itself a strand: a
// strand of a strand would serialise the new task with everything on the outer one, so a task started
// from another task would wait behind it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

namespace base::async::detail {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

Strand own_strand(boost::asio::any_io_executor executor);

// The executor beneath any strands the given one is made of.
boost::asio::any_io_executor pool_beneath(boost::asio::any_io_executor executor);

}  // namespace base::async::detail
