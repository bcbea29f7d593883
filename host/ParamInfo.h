// What a host may query about one parameter. Kept by value in the instance's
// parameter-info list, index i describing parameter object i.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/FFGL.h"

struct ElementInfo {
    std::string name;
    float value = 0.0f;
};

struct ParamInfo {
    FFUInt32 index = 0;
    std::string name;
    std::string displayName;  // empty until the effect sets it
    FFUInt32 type = FF_TYPE_STANDARD;
    std::vector<ElementInfo> elements;
    std::vector<int> elementSeparators;
    FFUInt32 usage = FF_USAGE_STANDARD;
    bool visible = true;
    RangeStruct range{0.0f, 1.0f};
    float defaultValue = 0.0f;
    std::string defaultText;
    std::vector<std::string> fileExtensions;
    std::uint64_t pendingEventFlags = 0;
    std::string group;
};
