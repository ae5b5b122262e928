// The audio service's debug page: the game mode's mix state, the reverbs with their first
// channel's settings, the mixers (editable) and a table of the client configurations.
#include "audio/audio_client.h"
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio_reverb.h"

#include <imgui.h>

namespace {

// The reverb's delay line holds 8192 samples at 48 kHz; its cut-off is a fraction of 48 kHz.
constexpr float kAudioPanelLineMilliseconds = 8192.0f / 48.0f;
constexpr float kAudioPanelRate = 48000.0f;

// A reverb that serves both roles is labelled as the ambiance one, since that test comes first.
const char* AudioPanelReverbRole(const GSAudio& audio, const kaAudioReverb* reverb)
{
    if (reverb == audio.GetAmbianceReverb())
        return " (ambiance)";
    if (reverb == audio.GetVehicleReverb())
        return " (vehicle)";
    return "";
}

// Paused is tested first, so a client that is both paused by the mix and muted by the radio reads
// "paused".
const char* AudioPanelClientState(const AudioClientConfig& config)
{
    if (config.paused)
        return "paused";
    return config.muted ? "muted" : "live";
}

} // namespace

void GSAudio::DrawDebug(float)
{
    if (ImGui::CollapsingHeader("Mix state", ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::Text("Game mode %d   mix state 0x%08x", currentMode, mixState);
        if (transitionPending) {
            ImGui::SameLine();
            ImGui::TextUnformatted("(transition pending)");
        }
        ImGui::Text("bRadioActive: %i", radioActive ? 1 : 0);
    }
    if (ImGui::CollapsingHeader("Reverbs", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (const auto& reverb : reverbs) {
            if (!reverb)
                continue;
            const char* role = AudioPanelReverbRole(*this, reverb.get());
            // Channel 0 stands for the whole reverb here. A null state means there are no settings
            // to read, so only the name and role are shown.
            const ReverbChannelState* state = reverb->GetState(0);
            if (!state) {
                ImGui::Text("%s%s: detached", reverb->GetDescription(), role);
                continue;
            }
            const kaAudioObject* parent = reverb->GetParent();
            ImGui::Text("%s%s -> %s", reverb->GetDescription(), role, parent ? parent->GetDescription() : "<none>");
            // The cut-off is stored as a fraction of the sample rate, so 0.25 is shown as 12000
            // Hz.
            ImGui::Text("  dry %.3f  wet %.3f  ratio %.3f  cutoff %.0f Hz", double(state->dryVolume),
                        double(state->wetVolume), double(state->dryWetRatio), double(state->cutoff * kAudioPanelRate));
            // The delay is a fraction of the whole line, about 170.7 ms, so 0.5 is shown as 85.3
            // ms. With no taps the first entry isn't read and 0 is shown.
            const float first = state->tapCount > 0 ? state->taps[0].delay * kAudioPanelLineMilliseconds : 0.0f;
            ImGui::Text("  %i taps, first %.1f ms", state->tapCount, double(first));
        }
    }
    if (ImGui::CollapsingHeader("Mixers", ImGuiTreeNodeFlags_DefaultOpen)) {
        for (AudioMixerConfig& mixer : mixers) {
            // Every mixer uses the same widget labels, so the mixer's address is pushed as an ID
            // to keep the sliders and checkboxes of different rows apart.
            ImGui::PushID(&mixer);
            ImGui::TextUnformatted(mixer.name);
            // The widgets work on copies, and a value is written back only when ImGui reports an
            // edit. The write goes straight into the live mixer configuration.
            float volume = mixer.volume;
            if (ImGui::SliderFloat("volume", &volume, 0.0f, 1.0f, "%.2f"))
                mixer.volume = volume;
            bool on = mixer.on, mute = mixer.mute;
            ImGui::SameLine();
            if (ImGui::Checkbox("on", &on))
                mixer.on = on;
            ImGui::SameLine();
            if (ImGui::Checkbox("mute", &mute))
                mixer.mute = mute;
            ImGui::SameLine();
            // A null parent is shown as "Output", the same name that FindMixer turns into null.
            ImGui::Text("-> %s", mixer.parent ? mixer.parent->name : "Output");
            ImGui::PopID();
        }
    }
    if (ImGui::BeginTable("clients", 6)) {
        for (const char* column : {"client", "bit", "state", "cfg vol", "mixer", "resolved"})
            ImGui::TableSetupColumn(column);
        ImGui::TableHeadersRow();
        // The row index is the client's bit in the mix state shown at the top: row 3 plays when
        // 0x8 was set in the mask last applied.
        for (size_t i = 0; i < clientConfigs.size(); ++i) {
            const AudioClientConfig& config = clientConfigs[i];
            const AudioClient* client = nullptr;
            // Clients are matched by the address of their configuration. A configuration that
            // nobody has acquired has no client, so its last column shows a dash.
            for (const auto& candidate : clients)
                if (candidate && candidate->GetConfig() == &config)
                    client = candidate.get();
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(config.name);
            ImGui::TableNextColumn();
            ImGui::Text("%u", unsigned(i));
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(AudioPanelClientState(config));
            ImGui::TableNextColumn();
            // This is the configured volume, while the last column shows the smoothed volume the
            // client reports.
            ImGui::Text("%.3f", double(config.volume));
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(config.mixerName);
            ImGui::TableNextColumn();
            if (client)
                ImGui::Text("%.3f", double(client->GetSmoothedVolume()));
            else
                ImGui::TextUnformatted("-");
        }
        ImGui::EndTable();
    }
}
