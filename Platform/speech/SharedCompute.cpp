/*
 * Sizes the pool from the thread's count before one_ lowers it.
 */
#include "Platform/speech/SharedCompute.hpp"

#include <ATen/Parallel.h>

namespace quorvel::platform {

SharedCompute::SharedCompute() : pool_(at::get_num_threads()), one_(1), use_(pool_) {}

}  // namespace quorvel::platform
