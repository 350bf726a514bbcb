// The bound on the tests' waits for something that must happen.
#pragma once

namespace corvane_test {

// How long a test waits for a condition that must come (a log line, a
// mode, an answer, a program's end): long enough that only a real hang
// reaches it, on a machine busy with other builds and tests and under the
// sanitizers too. A passing test never waits that long, so the bound costs
// nothing; waits that must see nothing happen use short windows of their own.
inline constexpr int kHangMs = 60000;

}  // namespace corvane_test
