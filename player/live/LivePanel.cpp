// LiveApp's ImGui side: the parameter panel with clock, view, recording and
// preset sections, and the overlay over the picture.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdio>

#include "player/live/LiveApp.h"

namespace vadaz {

// ---------------------------------------------------------------------------
// panel, overlay
// ---------------------------------------------------------------------------

void LiveApp::DrawPanel(int framebufferWidth, int framebufferHeight) {
    // Position and size are set on each draw, so the panel stays at the right edge and at full
    // height when the window is resized; NoSavedSettings below keeps ImGui from restoring an old
    // place.
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(framebufferWidth - kPanelWidth), 0.0f));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(kPanelWidth), static_cast<float>(framebufferHeight)));
    ImGui::Begin("vadaz live", nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoTitleBar);
    ImGui::Text("%s", session.Host().PluginName().c_str());
    ImGui::TextDisabled("%s, %dx%d at %.3g fps", input.Name().c_str(), width, height, clock.Fps());

    // ---- clock ----
    if (ImGui::Button(clock.Playing() ? "Pause" : "Play")) clock.TogglePlaying();
    ImGui::SameLine();
    // Goes through the key handler, so the button and the Right key share one path.
    if (ImGui::Button("Step")) HandleKey(GLFW_KEY_RIGHT);
    ImGui::SameLine();
    // A copy for the widget to edit; the clock keeps the tempo. Dragging stays within 20 to 300,
    // but a typed number can go past that, and SetBpm ignores it outside 1 to 999, so the next
    // draw shows the old tempo again.
    float bpm = clock.Bpm();
    ImGui::SetNextItemWidth(90.0f);
    if (ImGui::DragFloat("##bpm", &bpm, 0.1f, 20.0f, 300.0f, "%.1f bpm")) clock.SetBpm(bpm);
    ImGui::SameLine();
    if (ImGui::Button("Tap")) {
        // The first tap of a count answers 0 and leaves the tempo alone. Very quick taps are held
        // to the drag range: 0.1 s apart means 600 bpm, set as 300.
        const float tapped = tapTempo.Tap(glfwGetTime());
        if (tapped > 0.0f) clock.SetBpm(std::clamp(tapped, 20.0f, 300.0f));
    }
    const float phase = clock.BarPhase();
    char phaseText[48];
    // Phase 0.5 reads as beat 3 of 4: 0.5 * 4 = 2, counted from 1.
    std::snprintf(phaseText, sizeof(phaseText), "beat %d of 4   bar %.2f", static_cast<int>(phase * 4.0f) + 1,
                  static_cast<double>(phase));
    ImGui::ProgressBar(phase, ImVec2(-1.0f, 0.0f), phaseText);
    ImGui::TextDisabled("host time %.3f s%s", clock.HostTime(), Recording() ? "   REC" : "");

    // ---- parameters ----
    if (ImGui::CollapsingHeader("Parameters", ImGuiTreeNodeFlags_DefaultOpen)) {
        panel.Draw([this](std::size_t index, const ParameterValue& value) { ApplyParameter(index, value); });
    }

    // ---- presets ----
    if (ImGui::CollapsingHeader("Preset")) {
        ImGui::InputText("File", &presetPath);
        if (ImGui::Button("Load")) LoadPreset(presetPath);
        ImGui::SameLine();
        if (ImGui::Button("Save")) SavePreset(presetPath);
    }

    // ---- view ----
    if (ImGui::CollapsingHeader("View")) {
        ImGui::Checkbox("Checkerboard under the picture", &checkerboard);
        if (!checkerboard) ImGui::ColorEdit3("Background", background, ImGuiColorEditFlags_NoInputs);
        ImGui::Checkbox("Overlay (O)", &showOverlay);
        ImGui::TextUnformatted("Overlay timing:");
        ImGui::SameLine();
        if (ImGui::RadioButton("plugin frame", !showPassGroups)) showPassGroups = false;
        ImGui::SameLine();
        if (ImGui::RadioButton("pass groups", showPassGroups)) showPassGroups = true;
        if (ImGui::Button(fullScreen ? "Leave full screen (F)" : "Full screen (F)")) ToggleFullScreen();
    }

    // ---- record ----
    if (ImGui::CollapsingHeader("Record and snapshot")) {
        // Holds the name without a take number; StartRecording adds the number for later takes.
        ImGui::InputText("Output", &recordPath);
        // Only a request is noted: the writer is not opened or closed in the middle of the panel,
        // so Recording() answers the same for this label and for the frame count below.
        if (ImGui::Button(Recording() ? "Stop recording (R)" : "Record (R)")) recordToggleRequested = true;
        if (Recording()) {
            ImGui::SameLine();
            ImGui::Text("%d frames", RecordedFrames());
        }
        if (ImGui::Button("Snapshot (S)")) snapshotRequested = true;
    }
    if (!status.empty()) ImGui::TextWrapped("%s", status.c_str());
    // ImGui wants an End for each Begin whatever Begin returned, so no early return may come
    // between them.
    ImGui::End();
}

void LiveApp::DrawOverlay() {
    ImGui::SetNextWindowPos(ImVec2(8.0f, 8.0f));
    ImGui::SetNextWindowBgAlpha(0.55f);
    // NoInputs lets the mouse through to what lies below, and the ## makes the name an ID that is
    // not displayed.
    ImGui::Begin("##overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs);
    ImGui::Text("%.1f fps%s%s", fps, clock.Playing() ? "" : "   paused", Recording() ? "   REC" : "");
    if (!showPassGroups) {
        ImGui::Text("plugin %.2f ms GPU, %.2f ms call", gpuMs, callMs);
    } else if (!options.passTimes) {
        ImGui::TextUnformatted("pass groups: start with --pass-times");
    } else {
        // The copy is taken once, so the check for reports and the lines below read the same
        // values.
        const PassTimes times = passTap.Latest();
        if (times.reports == 0) {
            ImGui::TextUnformatted("pass groups: first report after 30 frames");
        } else {
            for (int g = 0; g < PassTimes::kGroups; ++g) {
                ImGui::Text("%-7s %7.3f ms", times.names[g].c_str(), times.ms[g]);
            }
        }
    }
    ImGui::End();
}

}  // namespace vadaz
