#pragma once

#include <functional>

namespace quorvel {

class AppModel;

namespace SelfTest {

// Imports the sample into the started model, waits up to `timeLimit` seconds for it to be processed,
// checks what the library made of it and reports on standard error and in the report file; `done`
// gets whether every step passed. Runs on the GUI thread's event loop and never throws.
void run(AppModel& model, double timeLimit, std::function<void(bool passed)> done);

}  // namespace SelfTest
}  // namespace quorvel
