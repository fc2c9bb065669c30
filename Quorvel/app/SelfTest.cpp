#include "Quorvel/app/SelfTest.hpp"

namespace quorvel::SelfTest {

void run(AppModel&, double, std::function<void(bool)> done) { done(false); }

}  // namespace quorvel::SelfTest
