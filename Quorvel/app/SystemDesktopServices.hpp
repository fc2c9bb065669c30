#pragma once

#include <QString>

#include "Quorvel/app/DesktopServices.hpp"

class QFileDialog;

namespace quorvel {

// The desktop's own file dialogs, the file manager reached over D-Bus (FileManager1), falling back to
// opening the file's folder, and the browser the desktop chooses.
class SystemDesktopServices final : public DesktopServices {
public:
    static constexpr const char* importTitle = "Import Audio or Video";
    static constexpr const char* importPrompt = "Import";

    std::vector<std::filesystem::path> chooseFilesToImport() override;
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string& title, const std::string& proposedName,
                                                            const std::string& extension) override;
    void revealFile(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;
    void openWebPage(const std::string& address) override;

private:
    // Dialogs open where the user last was in one, for as long as the program runs: at first in the home
    // folder, never in the folder the program happened to be started from.
    QString startFolder() const;
    // Runs the dialog and remembers where the user left it.
    int run(QFileDialog& dialog);

    QString folder_;
};

}  // namespace quorvel
