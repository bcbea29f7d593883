#include "runtime/Snippets.h"

#include "EmbeddedShaders.h"

const std::map<int, std::string>& SnippetTable() {
    static const std::map<int, std::string> table = {
        {SnippetRandom, kSnippetRandom},
        {SnippetMap, kSnippetMap},
        {SnippetNoise, std::string(kSimplexNoise) + kSnippetNoise},
    };
    return table;
}

namespace {
// Built in the load-time step, with the registration, not on a render thread.
[[maybe_unused]] const bool kSnippetTableBuilt = !SnippetTable().empty();
}  // namespace
