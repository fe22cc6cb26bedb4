// The one translation unit that compiles Asio's implementation; every other file sees only declarations.
#include <boost/asio/impl/src.hpp>
