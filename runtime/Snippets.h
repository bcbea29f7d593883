// Optional GLSL snippets a plugin may include in its fragment source.
#pragma once

#include <map>
#include <string>

enum SnippetId { SnippetRandom = 0, SnippetMap = 1, SnippetNoise = 2 };

// Built once, at library load, and kept for the life of the process.
const std::map<int, std::string>& SnippetTable();
