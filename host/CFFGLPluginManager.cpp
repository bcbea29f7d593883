/*
 * Keeps the parameter records a host can ask about and answers its capability questions. Changes
 * by index go through FindParamInfo, which returns null past the end, so a bad index has no
 * effect. Display name and visibility changes can leave event bits in the record, where they
 * gather until the host's event query collects and clears them.
 */
#include "host/CFFGLPluginManager.h"

CFFGLPluginManager::CFFGLPluginManager(bool supportTopLeft) : topLeftTextureOrientation(supportTopLeft) {}

const ParamInfo* CFFGLPluginManager::FindParamInfo(FFUInt32 index) const {
    return index < paramInfos.size() ? &paramInfos[index] : nullptr;
}

ParamInfo* CFFGLPluginManager::FindParamInfo(FFUInt32 index) {
    return index < paramInfos.size() ? &paramInfos[index] : nullptr;
}

FFUInt32 CFFGLPluginManager::GetPluginCaps(FFUInt32 capability) const {
    switch (capability) {
        case FF_CAP_SETTIME: return setTimeSupported ? FF_SUPPORTED : FF_UNSUPPORTED;
        // A negative limit is reported as 0, because the cast alone would turn -1 into 4294967295.
        case FF_CAP_MINIMUM_INPUT_FRAMES: return minInputs < 0 ? 0u : static_cast<FFUInt32>(minInputs);
        case FF_CAP_MAXIMUM_INPUT_FRAMES: return maxInputs < 0 ? 0u : static_cast<FFUInt32>(maxInputs);
        case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION: return topLeftTextureOrientation ? FF_SUPPORTED : FF_UNSUPPORTED;
        default: return FF_UNSUPPORTED;
    }
}

ParamInfo& CFFGLPluginManager::AppendParamInfo(const std::string& name, FFUInt32 type) {
    ParamInfo info;
    // Taken before the push, so it equals the position the record will occupy.
    info.index = static_cast<FFUInt32>(paramInfos.size());
    info.name = name;
    info.type = type;
    paramInfos.push_back(std::move(info));
    // The reference points into the vector, so another append may reallocate and leave it
    // dangling; finish filling in one record before adding the next.
    return paramInfos.back();
}

void CFFGLPluginManager::SetParamDisplayName(FFUInt32 index, const std::string& text, bool notifyHost) {
    ParamInfo* info = FindParamInfo(index);
    if (!info || info->displayName == text) return;
    info->displayName = text;
    // The OR keeps other waiting flags: with visibility (1) already pending, the field becomes 3.
    if (notifyHost) info->pendingEventFlags |= FF_EVENT_FLAG_DISPLAY_NAME;
}

void CFFGLPluginManager::SetParamVisibility(FFUInt32 index, bool visible, bool notifyHost) {
    ParamInfo* info = FindParamInfo(index);
    if (!info || info->visible == visible) return;
    info->visible = visible;
    if (notifyHost) info->pendingEventFlags |= FF_EVENT_FLAG_VISIBILITY;
}

void CFFGLPluginManager::SetParamRange(FFUInt32 index, float min, float max) {
    if (ParamInfo* info = FindParamInfo(index)) info->range = RangeStruct{min, max};
}

void CFFGLPluginManager::SetParamGroup(FFUInt32 index, const std::string& text) {
    if (ParamInfo* info = FindParamInfo(index)) info->group = text;
}

void CFFGLPluginManager::SetParamElementInfo(FFUInt32 index, FFUInt32 element, const std::string& text, float value) {
    ParamInfo* info = FindParamInfo(index);
    if (!info || element >= info->elements.size()) return;
    info->elements[element] = ElementInfo{text, value};
}

void CFFGLPluginManager::AddElementSeparator(FFUInt32 index, int element) {
    if (ParamInfo* info = FindParamInfo(index)) info->elementSeparators.push_back(element);
}

void CFFGLPluginManager::RaiseParamEvent(FFUInt32 index, std::uint64_t flags) {
    if (ParamInfo* info = FindParamInfo(index)) info->pendingEventFlags |= flags;
}
