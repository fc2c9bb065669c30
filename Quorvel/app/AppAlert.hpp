#pragma once

#include <string>

#include "QuorvelKit/library/Uuid.hpp"

namespace quorvel {

// A failure or confirmation shown to the user; every alert is a new one, even with the same texts.
struct AppAlert {
    Uuid id = Uuid::random();
    std::string title;
    std::string message;

    static AppAlert make(std::string title, std::string message) {
        return {Uuid::random(), std::move(title), std::move(message)};
    }
};

}  // namespace quorvel
