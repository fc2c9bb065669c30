/*
 * Asks Qt for the file's birth time and passes its milliseconds on as fractional seconds, 1500
 * becoming 1.5.
 */
#include "Quorvel/app/FileCreationDate.hpp"

#include <QDateTime>
#include <QFileInfo>

namespace quorvel {

std::optional<Date> fileCreationDate(const std::filesystem::path& file) {
    const auto born = QFileInfo(QString::fromStdString(file.string())).birthTime();
    if (!born.isValid()) return std::nullopt;
    return Date(born.toMSecsSinceEpoch() / 1000.0);
}

}  // namespace quorvel
