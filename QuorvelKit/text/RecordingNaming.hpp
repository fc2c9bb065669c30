#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <unicode/uversion.h>

#include "QuorvelKit/library/Date.hpp"
#include "QuorvelKit/library/MeetingSource.hpp"

U_NAMESPACE_BEGIN
class Locale;
class TimeZone;
U_NAMESPACE_END

// How recordings and new meetings are named: the companion phone app's inbox folders, the media
// extensions the library accepts, the date in the phone's file names and default titles.
namespace quorvel::RecordingNaming {

inline constexpr std::string_view folderName = "Quorvel";
inline constexpr std::string_view importedFolderName = "Imported on Mac";

// Lower-case, without the dot; lower-case a file's extension before looking it up.
const std::unordered_set<std::string>& audioExtensions();
const std::unordered_set<std::string>& videoExtensions();
const std::unordered_set<std::string>& supportedExtensions();

// The date that the phone app writes into its file names ("iPhone Recording 2025-03-04 at
// 14.05.09.m4a"), read as a wall-clock time in `timeZone`; nothing when the name holds none.
std::optional<Date> date(std::string_view fileName, const icu::TimeZone& timeZone);

// "Meeting – " or, for phone recordings, "iPhone recording – " before the month, day and time
// in the user's locale and time zone.
std::string defaultTitle(Date date, MeetingSource source);
std::string defaultTitle(Date date, MeetingSource source, const icu::Locale& locale, const icu::TimeZone& timeZone);

// A title from an imported file's name: extension removed, "_" and "-" read as spaces.
std::string importedTitle(std::string_view fileName);

}  // namespace quorvel::RecordingNaming
