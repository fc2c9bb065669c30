/*
 * Hashes a passage over all nine fields that its operator== compares, so a field added to the
 * struct belongs in this list too.
 */
#include "QuorvelKit/search/Evidence.hpp"

#include "QuorvelKit/library/Hashing.hpp"

std::size_t std::hash<quorvel::Evidence>::operator()(const quorvel::Evidence& evidence) const noexcept {
    return quorvel::hashFields(evidence.id, evidence.meetingID, evidence.meetingTitle, evidence.meetingDate,
                               evidence.timestamp, evidence.segmentID, evidence.speakerName, evidence.text,
                               evidence.context);
}
