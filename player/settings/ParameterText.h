// Parameter names and values as a user types them: pure functions over the
// plugin's parameter descriptions, and the calls that set a parameter from
// them, shared by every command so that `vadaz render`, `live`, `bench` and the
// tests resolve names and read values the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "player/session/HostSession.h"
#include "player/session/PluginHost.h"

namespace vadaz {

// Index (into parameters) of the parameter called name: its name, else its
// display name, matched exactly; else the one parameter whose name or display
// name matches ignoring letter case with '_' and ' ' alike ("render scale"
// finds Render_Scale). Empty when nothing matches or the loose match is ambiguous.
std::optional<std::size_t> ResolveParameterName(const std::vector<ParameterDescription>& parameters,
                                                const std::string& name);

// Parses valueText for parameter: text types take it as is; option types take
// an element name (exact, else ignoring case) or an element index; booleans
// take 0/1, on/off, true/false; every other type takes a number inside its
// range. On failure error holds one line naming the parameter and the value.
bool ParseParameterValue(const ParameterDescription& parameter, const std::string& valueText, ParameterValue& value,
                         std::string* error = nullptr);

// The label a user would type back for a value: the element name of an
// option, else the number with up to three decimals ("3", "0.35").
std::string ParameterValueLabel(const ParameterDescription& parameter, float number);

// Index of the parameter called name as ResolveParameterName finds it among the
// plugin's parameters (display names only when an instance is given).
std::optional<FFUInt32> FindParameter(const PluginHost& host, const std::string& name, FFInstanceID instance = nullptr);

// By name or display name (FindParameter).
bool SetParameterByName(const PluginHost& host, FFInstanceID instance, const std::string& name, float value);
// NAME=VALUE as a user types it: valueText is parsed by ParseParameterValue. On
// failure error says why, in one line.
bool SetParameterFromText(const PluginHost& host, FFInstanceID instance, const std::string& name,
                          const std::string& valueText, std::string* error = nullptr);
// The same for the session's instance.
bool SetParameterFromText(HostSession& session, const std::string& name, const std::string& valueText,
                          std::string& error);

}  // namespace vadaz
