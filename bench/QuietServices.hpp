#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Quorvel/app/APIKeyStore.hpp"
#include "Quorvel/app/DesktopServices.hpp"

namespace quorvel::bench {

// A desktop whose choosers are always cancelled and whose file manager shows nothing.
class NoDesktop final : public DesktopServices {
public:
    std::vector<std::filesystem::path> chooseFilesToImport() override { return {}; }
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string&, const std::string&,
                                                            const std::string&) override {
        return std::nullopt;
    }
    void revealFile(const std::filesystem::path&) override {}
    void openFolder(const std::filesystem::path&) override {}
};

// A key store that holds no key and keeps none.
class NoKeys final : public APIKeyStore {
public:
    std::optional<std::string> load() const override { return std::nullopt; }
    bool save(const std::optional<std::string>&) const override { return false; }
    bool remove() const override { return true; }
};

}  // namespace quorvel::bench
