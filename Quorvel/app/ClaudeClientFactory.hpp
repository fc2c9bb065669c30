#pragma once

#include <memory>

#include "Quorvel/app/APIKeyStore.hpp"
#include "QuorvelKit/claude/AnthropicClient.hpp"

namespace quorvel {

// A Claude client with the application's fixed configuration around the stored key, or none while no key
// is stored. Reads the key on every call and keeps nothing, so a key saved or removed takes effect at the
// next call. Building the client sends nothing; safe from any thread.
std::shared_ptr<const AnthropicClient> makeClaudeClient(const APIKeyStore& keys);
// A client with this configuration over the same shared network client.
std::shared_ptr<const AnthropicClient> makeClaudeClient(AnthropicConfiguration configuration);

}  // namespace quorvel
