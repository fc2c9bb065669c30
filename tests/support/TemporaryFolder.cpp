/*
 * Makes the folder with mkdtemp, which replaces the X's in the string itself with a unique ending.
 */
#include "support/TemporaryFolder.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quorvel::testing {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // Removal errors are dropped, since a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvel::testing
