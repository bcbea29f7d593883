/*
 * Implements the live values, held as floats, with text, ranges and bins kept beside them. The
 * constructors forward a type code and starting value to Param and store their extra data;
 * ParamOption also overrides SetValue, so that its value, current name and current option value
 * change together.
 */
#include "host/Params.h"

#include <utility>

namespace ffglqs {

Param::Param(std::string n, FFUInt32 t, float v) : value(v), name(std::move(n)), type(t) {}

void Param::SetValue(float v) { value = v; }

float Param::GetValue() const { return value; }

ParamRange::ParamRange(std::string n, float v, Range r, bool integer)
    : Param(std::move(n), integer ? FF_TYPE_INTEGER : FF_TYPE_STANDARD, v), range(r) {}

ParamOption::ParamOption(std::string n, std::vector<Option> opts, int defaultIndex)
    : Param(std::move(n), FF_TYPE_OPTION, 0.0f), options(std::move(opts)) {
    // The base starts at 0 and this call selects the default, since currentName and currentValue
    // are assigned nowhere but in SetValue. The options must already be in place, which the
    // initialiser list ensures.
    SetValue(static_cast<float>(defaultIndex));
}

std::shared_ptr<ParamOption> ParamOption::Create(std::string n, const std::vector<std::string>& labels,
                                                 int defaultIndex) {
    std::vector<Option> opts;
    opts.reserve(labels.size());
    for (const std::string& label : labels) opts.push_back(Option{label, 0.0f});
    return std::make_shared<ParamOption>(std::move(n), std::move(opts), defaultIndex);
}

void ParamOption::SetValue(float x) {
    // Truncation toward zero; the comparison is done in float so NaN, infinities
    // and huge values fall out of range instead of overflowing an integer cast.
    const float t = x;
    const bool inRange = t > -1.0f && t < static_cast<float>(options.size());
    if (inRange) {
        // The stored value keeps its fraction while the index drops it: with three options 1.7
        // stays 1.7 and selects index 1, and 3.0 takes the other branch.
        value = x;
        const size_t i = static_cast<size_t>(t < 0.0f ? 0.0f : t);
        currentName = options[i].name;
        currentValue = options[i].value;
    } else {
        // A rejected value selects the first option rather than keeping the earlier choice.
        value = 0.0f;
        currentName = options.empty() ? std::string() : options[0].name;
        currentValue = options.empty() ? 0.0f : options[0].value;
    }
}

ParamBool::ParamBool(std::string n, bool v) : Param(std::move(n), FF_TYPE_BOOLEAN, v ? 1.0f : 0.0f) {}

ParamEvent::ParamEvent(std::string n) : Param(std::move(n), FF_TYPE_EVENT, 0.0f) {}

ParamTrigger::ParamTrigger(std::string n) : ParamEvent(std::move(n)) {}

ParamText::ParamText(std::string n, std::string t, FFUInt32 type)
    : Param(std::move(n), type, 0.0f), text(std::move(t)) {}

ParamFile::ParamFile(std::string n, std::vector<std::string> ext, std::string path)
    : ParamText(std::move(n), std::move(path), FF_TYPE_FILE), extensions(std::move(ext)) {}

ParamFFT::ParamFFT(std::string n, size_t count) : Param(std::move(n), FF_TYPE_BUFFER, 0.0f), bins(count, 0.0f) {}

}  // namespace ffglqs
