// The bench's report: the table it prints as it goes, and the JSON file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "player/cli/BenchRunner.h"

namespace vadaz {

void PrintHeader(const PictureSize& size, int frames, const std::string& renderer);
void PrintColumns(const PassTimes& reported);
void PrintCopy(const CopyTimes& copy);
void PrintCase(const CaseResult& result);
nlohmann::ordered_json ReportJson(const std::vector<SizeResult>& sizes, int frames, const std::string& renderer,
                                  const PassTimes& reported);

}  // namespace vadaz
