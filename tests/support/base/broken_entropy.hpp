#pragma once

namespace test_support {

// From here on the process's entropy source fails with EIO, as a broken one would. For a death test
// or a child process only: it cannot be undone.
void break_entropy();

}  // namespace test_support
