// The parameter family: the live value of every user-facing control, with its
// kind. The host-facing description of the same parameter is its ParamInfo.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/FFGL.h"

namespace ffglqs {

class Param {
public:
    explicit Param(std::string name, FFUInt32 type = FF_TYPE_STANDARD, float value = 0.0f);
    virtual ~Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    virtual void SetValue(float v);
    virtual float GetValue() const;

    const std::string& GetName() const { return name; }
    FFUInt32 GetType() const { return type; }

protected:
    float value;
    std::string name;  // also the uniform name, so it must be a GLSL identifier
    FFUInt32 type;
};

struct Range {
    float min;
    float max;
};

class ParamRange : public Param {
public:
    ParamRange(std::string name, float value, Range range, bool integer = false);
    Range GetRange() const { return range; }

private:
    Range range;
};

class ParamOption : public Param {
public:
    struct Option {
        std::string name;
        float value = 0.0f;
    };
    ParamOption(std::string name, std::vector<Option> options, int defaultIndex = 0);
    // Convenience: options from labels, each with option value 0.0.
    static std::shared_ptr<ParamOption> Create(std::string name, const std::vector<std::string>& labels,
                                               int defaultIndex = 0);

    void SetValue(float v) override;
    const std::vector<Option>& GetOptions() const { return options; }
    const std::string& GetCurrentOptionName() const { return currentName; }
    float GetCurrentOptionValue() const { return currentValue; }

private:
    std::vector<Option> options;
    std::string currentName;
    float currentValue = 0.0f;
};

class ParamBool : public Param {
public:
    explicit ParamBool(std::string name, bool value = false);
};

class ParamEvent : public Param {
public:
    explicit ParamEvent(std::string name);
};

// Set to 1 by the host for one frame; the plugin resets it after the frame.
class ParamTrigger : public ParamEvent {
public:
    explicit ParamTrigger(std::string name);
};

class ParamText : public Param {
public:
    explicit ParamText(std::string name, std::string text = std::string(), FFUInt32 type = FF_TYPE_TEXT);
    const std::string& GetText() const { return text; }
    void SetText(const char* t) { text = t ? t : ""; }

private:
    std::string text;
};

class ParamFile : public ParamText {
public:
    ParamFile(std::string name, std::vector<std::string> extensions, std::string path = std::string());
    const std::vector<std::string>& GetExtensions() const { return extensions; }

private:
    std::vector<std::string> extensions;
};

class ParamFFT : public Param {
public:
    static constexpr size_t kDefaultBins = 2048;
    explicit ParamFFT(std::string name, size_t bins = kDefaultBins);
    std::vector<float> bins;
    unsigned sampleRate = 0;
    float nyquist = 0.0f;
    float binWidth = 0.0f;
};

}  // namespace ffglqs
