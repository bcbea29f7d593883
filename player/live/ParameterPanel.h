// The parameter controls of the live window, made from what the plugin
// reports: a slider per standard parameter (display name, range), a list per
// option parameter (its labels), boxes, buttons and text fields for the other
// types, and reset to default per parameter and for all.
//
// The panel remembers every control it drew in the last frame with its place
// on screen, for --list-panel and for tests that click on it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "player/session/PluginHost.h"

namespace vadaz {

struct PanelControl {
    std::string label;   // as shown
    std::string kind;    // slider, integer, list, item, checkbox, button, text, colour, buffer, reset, reset all
    int parameter = -1;  // index into the descriptions; -1 for "reset all"
    int element = -1;    // the option of a list item
    float x0 = 0.0f;     // rectangle in window pixels, origin top-left
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
};

class ParameterPanel {
public:
    // Called with a parameter's index into the descriptions and its new value.
    using Apply = std::function<void(std::size_t, const ParameterValue&)>;

    // values: the plugin's current value of each parameter (text for text types).
    void SetParameters(std::vector<ParameterDescription> descriptions, std::vector<ParameterValue> values);
    const std::vector<ParameterDescription>& Parameters() const { return parameters; }
    const ParameterValue& Value(std::size_t index) const { return values[index]; }
    // Takes a value set elsewhere (a preset, a --set) into the controls.
    void SetValue(std::size_t index, const ParameterValue& value) { values[index] = value; }

    // Draws the controls into the current ImGui window; every change is
    // passed to apply at once (the frame loop is between plugin frames here).
    void Draw(const Apply& apply);
    // Every parameter back to its default, through apply.
    void ResetAll(const Apply& apply);

    const std::vector<PanelControl>& Controls() const { return controls; }
    // One line per control of the last frame, for --list-panel.
    std::string Listing() const;

private:
    void Record(const std::string& label, const char* kind, int parameter, int element = -1);
    void DrawParameter(std::size_t index, const Apply& apply);
    ParameterValue DefaultOf(std::size_t index) const;

    std::vector<ParameterDescription> parameters;
    std::vector<ParameterValue> values;
    std::vector<PanelControl> controls;
};

// The label a control shows for a parameter: its display name, else its name.
std::string PanelLabel(const ParameterDescription& parameter);

}  // namespace vadaz
