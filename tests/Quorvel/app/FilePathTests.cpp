#include "Quorvel/app/FilePath.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/TemporaryFolder.hpp"

namespace quorvel {
namespace {

QString shown(const std::filesystem::path& path) { return QString::fromUtf8(path.string()); }

// Paths whose names are not UTF-8 come from Qt either by their bytes (an address) or as text with U+FFFD
// (a desktop dialog that decoded them): both lead to the file, as long as the text names just one.
TEST(FilePath, PathsFromQtLeadToTheFileWhoseBytesTheyStoodFor) {
    testing::TemporaryFolder root;
    const auto folder = root.path() / "Archiv \xE9t\xE9";
    std::filesystem::create_directories(folder);
    const auto file = folder / "Besprechung \xE4 Mai.m4a";
    std::ofstream(file) << "audio";
    // Two names that show alike: the text names neither.
    std::ofstream(folder / "Notiz \xE4.m4a") << "audio";
    std::ofstream(folder / "Notiz \xE5.m4a") << "audio";

    const QByteArray address = "file://" + QByteArray::fromStdString(file.string()).toPercentEncoding("/");
    EXPECT_EQ(FilePath::fromUrl(QUrl::fromEncoded(address)), file);
    EXPECT_EQ(FilePath::fromUrl(QUrl::fromLocalFile(shown(file))), file);
    EXPECT_EQ(FilePath::fromText(shown(file)), file);
    EXPECT_EQ(FilePath::fromText(shown(folder / "Notiz \xE4.m4a")), std::filesystem::path(shown(folder).toStdString()) /
                                                                          "Notiz \uFFFD.m4a");
    EXPECT_EQ(FilePath::fromText(shown(root.path() / "missing.m4a")), root.path() / "missing.m4a");

    EXPECT_FALSE(FilePath::fromUrl(QUrl("https://example.com/meeting.m4a")));
    EXPECT_FALSE(FilePath::fromUrl(QUrl("file://server/share/meeting.m4a")));
    EXPECT_EQ(FilePath::fromUrl(QUrl("file://localhost/tmp/meeting.m4a")), "/tmp/meeting.m4a");
}

}  // namespace
}  // namespace quorvel
