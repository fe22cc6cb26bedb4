#pragma once
// Appending to the event log, shared by the events that are logged and by command completion.
#include <cstdint>
#include <string_view>

#include "store/code/result.hpp"

namespace store::code::sqlite {
class Database;
}

namespace store::code {

// Inserts the event with the current time (whole seconds since the Unix epoch, as decimal text) and
// answers its sequence number.
Result<std::int64_t> append_event(sqlite::Database& database, std::string_view session, std::string_view run,
                                  std::string_view type, std::string_view payload_text);

}  // namespace store::code
