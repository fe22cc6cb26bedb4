// The one translation unit that compiles Beast's implementation; every other file sees only declarations.
#include <boost/beast/src.hpp>
