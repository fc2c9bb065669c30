#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the application model asks of the desktop: modal file choosers, showing a file in the file
// manager and a web page in the browser. GUI thread only; tests hand in their own.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // The media files the user picked to import; empty when the chooser was cancelled.
    virtual std::vector<std::filesystem::path> chooseFilesToImport() = 0;
    // Where to save a file of the given extension ("md"), proposing `proposedName`; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const std::string& title,
                                                                    const std::string& proposedName,
                                                                    const std::string& extension) = 0;
    // Opens a file manager window with the file selected.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    // Opens a file manager window showing the folder's contents.
    virtual void openFolder(const std::filesystem::path& folder) = 0;
    // Opens the web page at that address in the user's browser.
    virtual void openWebPage(const std::string& address) = 0;
};

}  // namespace quorvel
