/*
 * Draws one row of ImGui controls per visible parameter and hands each edit to the caller's apply
 * callback. The descriptions and their values sit in two vectors matched by index, so
 * SetParameters has to fill them before Draw has rows to show. Draw empties the list of controls
 * and builds it again each frame through Record, which reads the rectangle of the ImGui item just
 * submitted. Listing then turns that list into text, so it describes the last frame drawn.
 */
#include "player/live/ParameterPanel.h"
#include "player/settings/ParameterText.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vadaz {

namespace {

// Picks the kind string recorded for a float slider, "colour" or "slider"; the range is chosen
// without it.
bool IsColourComponent(FFUInt32 type) {
    return type == FF_TYPE_RED || type == FF_TYPE_GREEN || type == FF_TYPE_BLUE || type == FF_TYPE_HUE ||
           type == FF_TYPE_SATURATION || type == FF_TYPE_BRIGHTNESS || type == FF_TYPE_ALPHA;
}

}  // namespace

std::string PanelLabel(const ParameterDescription& parameter) {
    return parameter.displayName.empty() ? parameter.name : parameter.displayName;
}

void ParameterPanel::SetParameters(std::vector<ParameterDescription> descriptions,
                                   std::vector<ParameterValue> currentValues) {
    // The constructor-like order matters little, but the sizes do: resize gives each description a
    // value. With five descriptions and three values, the last two become default-constructed;
    // surplus values are cut off.
    parameters = std::move(descriptions);
    values = std::move(currentValues);
    values.resize(parameters.size());
    // Old records hold indices into the previous descriptions, and Listing uses them to index the
    // new vectors.
    controls.clear();
}

// Fills just the member that fits the parameter, text or number, and leaves the other as a new
// ParameterValue has it. The index must be below the parameter count.
ParameterValue ParameterPanel::DefaultOf(std::size_t index) const {
    const ParameterDescription& parameter = parameters[index];
    ParameterValue value;
    if (parameter.isText) {
        value.text = parameter.defaultText;
    } else {
        value.number = parameter.defaultValue;
    }
    return value;
}

// Call it straight after the item it describes: ImGui reports the rectangle of the last submitted
// item, so anything drawn in between would put the wrong place on record.
void ParameterPanel::Record(const std::string& label, const char* kind, int parameter, int element) {
    PanelControl control;
    control.label = label;
    control.kind = kind;
    control.parameter = parameter;
    control.element = element;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    control.x0 = min.x;
    control.y0 = min.y;
    control.x1 = max.x;
    control.y1 = max.y;
    controls.push_back(std::move(control));
}

void ParameterPanel::ResetAll(const Apply& apply) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // Events are momentary and buffers belong to the host's audio: neither has a default to go back to.
        if (parameters[i].type == FF_TYPE_EVENT || parameters[i].type == FF_TYPE_BUFFER) continue;
        // The stored value changes before apply runs, so the panel and the receiver agree by the
        // time the callback looks at either.
        values[i] = DefaultOf(i);
        apply(i, values[i]);
    }
}

void ParameterPanel::Draw(const Apply& apply) {
    controls.clear();
    // The reset runs before the rows are drawn, so they show the defaults in this same frame.
    if (ImGui::Button("Reset all")) ResetAll(apply);
    Record("Reset all", "reset all", -1);
    std::string group;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].visibility == 0) continue;  // the plugin hides it
        // A heading appears where the group differs from that of the previous visible parameter.
        // Groups A, A, B, A give three headings, since nothing is sorted. Hidden parameters are
        // skipped before this test and so leave no heading behind.
        if (parameters[i].group != group) {
            group = parameters[i].group;
            if (!group.empty()) ImGui::TextDisabled("%s", group.c_str());
        }
        // ImGui derives an item's identity from its label. The index keeps apart parameters with
        // equal labels and the "Reset" button that the rows share.
        ImGui::PushID(static_cast<int>(i));
        DrawParameter(i, apply);
        ImGui::PopID();
    }
}

void ParameterPanel::DrawParameter(std::size_t index, const Apply& apply) {
    const ParameterDescription& parameter = parameters[index];
    // A reference into values, so the widgets below edit the stored value in place. An apply
    // callback must not call SetParameters, which would replace the vectors that this reference
    // and parameter point into.
    ParameterValue& value = values[index];
    const std::string label = PanelLabel(parameter);
    const int id = static_cast<int>(index);
    const float resetWidth = ImGui::CalcTextSize("Reset").x + ImGui::GetStyle().FramePadding.x * 2.0f;
    const float labelWidth = ImGui::GetFontSize() * 7.5f;
    // ImGui puts a widget's label to its right, so the row keeps room for the label and the reset
    // button. The floor of 60 pixels keeps the control usable in a narrow window, where the
    // subtraction could go below zero.
    ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - resetWidth - labelWidth));
    bool canReset = true;

    switch (parameter.type) {
        case FF_TYPE_OPTION: {
            const int count = static_cast<int>(parameter.elementNames.size());
            const int chosen = static_cast<int>(value.number);
            // The value is a float holding the option's index: 1.0 shows the second name. An index
            // outside the list gives an empty preview instead of reading past the names.
            const char* preview = chosen >= 0 && chosen < count ? parameter.elementNames[chosen].c_str() : "";
            const bool open = ImGui::BeginCombo(label.c_str(), preview);
            // The list's own rectangle: recorded before its items.
            Record(label, "list", id);
            if (open) {
                for (int e = 0; e < count; ++e) {
                    const bool selected = e == chosen;
                    if (ImGui::Selectable(parameter.elementNames[e].c_str(), selected)) {
                        value.number = static_cast<float>(e);
                        apply(index, value);
                    }
                    Record(parameter.elementNames[e], "item", id, e);
                    if (selected) ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case FF_TYPE_BOOLEAN: {
            bool on = value.number != 0.0f;
            if (ImGui::Checkbox(label.c_str(), &on)) {
                value.number = on ? 1.0f : 0.0f;
                apply(index, value);
            }
            Record(label, "checkbox", id);
            break;
        }
        case FF_TYPE_EVENT: {
            // Momentary: 1 while held, 0 once let go.
            ImGui::Button(label.c_str());
            if (ImGui::IsItemActivated()) {
                value.number = 1.0f;
                apply(index, value);
            }
            if (ImGui::IsItemDeactivated()) {
                value.number = 0.0f;
                apply(index, value);
            }
            Record(label, "button", id);
            canReset = false;
            break;
        }
        case FF_TYPE_TEXT:
        case FF_TYPE_FILE: {
            // Sent when typing ends, not per keystroke.
            ImGui::InputText(label.c_str(), &value.text);
            // True once, when the field loses focus after its text was changed; entering and
            // leaving it without an edit sends nothing.
            if (ImGui::IsItemDeactivatedAfterEdit()) apply(index, value);
            Record(label, "text", id);
            break;
        }
        case FF_TYPE_INTEGER: {
            int number = static_cast<int>(std::lround(value.number));
            // Rounding inwards keeps the slider on whole numbers inside the range: 0.5 to 3.7
            // becomes 1 to 3. A range without a whole number, such as 0.2 to 0.8, gives low 1 and
            // high 0, and the max below turns that into 1 to 1.
            const int low = static_cast<int>(std::ceil(parameter.range.min));
            const int high = static_cast<int>(std::floor(parameter.range.max));
            if (ImGui::SliderInt(label.c_str(), &number, low, std::max(low, high))) {
                value.number = static_cast<float>(number);
                apply(index, value);
            }
            Record(label, "integer", id);
            break;
        }
        case FF_TYPE_BUFFER: {
            ImGui::Text("%s: %zu values from the host", label.c_str(), parameter.elementNames.size());
            Record(label, "buffer", id);
            canReset = false;
            break;
        }
        default: {
            // Standard parameters in their own range; colour components and
            // anything unknown in 0..1 unless the plugin gives a range.
            float low = parameter.range.min;
            float high = parameter.range.max;
            // Written as a negation so that a NaN limit, for which each comparison is false, also
            // falls back to 0..1 along with empty and reversed ranges.
            if (!(high > low)) {
                low = 0.0f;
                high = 1.0f;
            }
            if (ImGui::SliderFloat(label.c_str(), &value.number, low, high, "%.3f")) apply(index, value);
            Record(label, IsColourComponent(parameter.type) ? "colour" : "slider", id);
            break;
        }
    }
    // Asks about the row's control, so it has to come before the reset button, which would become
    // the last item. The temporary string from ParameterValueLabel lives until the end of the full
    // SetTooltip call, long enough for its c_str().
    if (ImGui::IsItemHovered() && !parameter.name.empty()) {
        ImGui::SetTooltip("%s (default %s)", parameter.name.c_str(),
                          parameter.isText ? parameter.defaultText.c_str()
                                           : ParameterValueLabel(parameter, parameter.defaultValue).c_str());
    }
    if (canReset) {
        // Placed from the right edge of the content region, so the buttons line up whatever the
        // width of the control and label before them.
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - resetWidth);
        if (ImGui::Button("Reset")) {
            value = DefaultOf(index);
            apply(index, value);
        }
        Record(label, "reset", id);
    }
}

std::string ParameterPanel::Listing() const {
    std::string text;
    int shown = 0;
    for (const PanelControl& control : controls) {
        // Leaves one record per parameter: reset buttons and open list items share their control's
        // index and would be counted twice. The test for a negative index must come before the
        // casts below, as -1 would become a huge index. With ten parameters, two of them hidden,
        // the last line reads "8 of 10".
        if (control.parameter < 0 || control.kind == "reset" || control.kind == "item") continue;
        const ParameterDescription& parameter = parameters[static_cast<std::size_t>(control.parameter)];
        const ParameterValue& value = values[static_cast<std::size_t>(control.parameter)];
        char line[512];
        std::snprintf(line, sizeof(line), "panel: [%d] %s  %s  %s\n", control.parameter, control.label.c_str(),
                      control.kind.c_str(),
                      parameter.isText ? ("\"" + value.text + "\"").c_str()
                                       : ParameterValueLabel(parameter, value.number).c_str());
        text += line;
        ++shown;
    }
    text += "panel: " + std::to_string(shown) + " of " + std::to_string(parameters.size()) + " parameters\n";
    return text;
}

}  // namespace vadaz
