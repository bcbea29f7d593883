// First link of every instance's class chain: the host-facing parameter-info
// list and the capability answers.
#pragma once

#include <cstdint>
#include <vector>

#include "host/ParamInfo.h"

class CFFGLPluginManager {
public:
    explicit CFFGLPluginManager(bool supportTopLeftTextureOrientation);
    virtual ~CFFGLPluginManager() = default;
    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    // Host queries. A null answer means the index is invalid.
    FFUInt32 GetNumParams() const { return static_cast<FFUInt32>(paramInfos.size()); }
    const ParamInfo* FindParamInfo(FFUInt32 index) const;
    ParamInfo* FindParamInfo(FFUInt32 index);
    FFUInt32 GetPluginCaps(FFUInt32 capability) const;

    // Effect-side changes to the list. Bad indices are ignored.
    void SetParamDisplayName(FFUInt32 index, const std::string& text, bool notifyHost);
    void SetParamVisibility(FFUInt32 index, bool visible, bool notifyHost);
    void SetParamRange(FFUInt32 index, float min, float max);
    void SetParamGroup(FFUInt32 index, const std::string& text);
    void SetParamElementInfo(FFUInt32 index, FFUInt32 element, const std::string& text, float value);
    void AddElementSeparator(FFUInt32 index, int element);
    void RaiseParamEvent(FFUInt32 index, std::uint64_t flags);

    int GetMinInputs() const { return minInputs; }
    int GetMaxInputs() const { return maxInputs; }

protected:
    // Appends a record for the next parameter index and returns it.
    ParamInfo& AppendParamInfo(const std::string& name, FFUInt32 type);
    void SetMinInputs(int n) { minInputs = n; }
    void SetMaxInputs(int n) { maxInputs = n; }

    std::vector<ParamInfo> paramInfos;

private:
    int minInputs = 0;
    int maxInputs = 0;
    bool setTimeSupported = true;
    bool topLeftTextureOrientation;
};
