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

// Qt writes a noncharacter beyond U+FFFF in an address as half of its UTF-16 pair, the same for U+FFFFE and
// U+FFFFF: the address still leads to the one file whose name Qt writes that way.
TEST(FilePath, AddressesQtWroteForNoncharactersLeadToTheFile) {
    testing::TemporaryFolder root;
    const auto folder = root.path() / "Archiv \xF3\xBF\xBF\xBF";  // U+FFFFF
    std::filesystem::create_directories(folder);
    const auto file = folder / "Notiz \xF4\x8F\xBF\xBF \xEF\xBF\xBE.m4a";  // U+10FFFF, U+FFFE
    std::ofstream(file) << "audio";
    const QUrl address = QUrl::fromLocalFile(shown(file));
    EXPECT_EQ(FilePath::fromUrl(address), file);
    EXPECT_EQ(FilePath::fromUrl(QUrl::fromEncoded(address.toEncoded())), file);

    // Beside a name that Qt writes alike (U+FFFFE), the address names neither.
    const auto twin = root.path() / "Twin \xF3\xBF\xBF\xBE.m4a", other = root.path() / "Twin \xF3\xBF\xBF\xBF.m4a";
    for (const auto& name : {twin, other}) std::ofstream(name) << "audio";
    EXPECT_NE(FilePath::fromUrl(QUrl::fromLocalFile(shown(other))), other);
    EXPECT_NE(FilePath::fromUrl(QUrl::fromLocalFile(shown(other))), twin);
}

// A path with a NUL would be opened only up to it, past the checks made on the whole; a relative one would
// be found from wherever the program runs: neither is taken, from an address or any other outside source.
TEST(FilePath, PathsWithANulOrRelativeAreRefused) {
    testing::TemporaryFolder root;
    std::ofstream(root.path() / "a.mp3") << "audio";
    const QByteArray folder = QByteArray::fromStdString(root.path().string());
    EXPECT_FALSE(FilePath::fromUrl(QUrl::fromEncoded("file://" + folder + "/a.mp3%00.m4a")));
    EXPECT_FALSE(FilePath::fromUrl(QUrl::fromEncoded("file:a.m4a")));
    EXPECT_EQ(FilePath::fromUrl(QUrl::fromEncoded("file://" + folder + "/a.mp3")), root.path() / "a.mp3");

    for (const std::string& bytes : {std::string("/a.mp3\0.m4a", 11), std::string("a.m4a"), std::string(),
                                    std::string("./a.m4a")})
        EXPECT_FALSE(FilePath::fromBytes(bytes)) << bytes;
    EXPECT_EQ(FilePath::fromBytes("/home/u/Besprechung \xE4.m4a"), "/home/u/Besprechung \xE4.m4a");
}

}  // namespace
}  // namespace quorvel
