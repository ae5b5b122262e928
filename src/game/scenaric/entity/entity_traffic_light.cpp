/*
 * Shows the red, amber and green lamps of a traffic light model by hiding or revealing their
 * nodes. The state is a set of lamp bits, taken from the traffic simulation in normal play and
 * from cinematic messages while a cinematic runs. Instantiate finds the lamp nodes, and Update
 * then touches them only when the state differs from the one last applied.
 */
#include "game/scenaric/entity/entity_traffic_light.h"

#include "ai/gs_ai.h"
#include "core/record_cursor.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"

#include <cstring>

// Shared by all lights; when set it takes the place of the AI's state.
EntityTrafficLight::StateSource EntityTrafficLight::stateSource = nullptr;

bool EntityTrafficLight::OnCinematicMessage(const CinematicMessage& message)
{
    const char* text = message.text;
    // The checks run left to right, so no character past the terminator is read. A bare "trfl:"
    // goes on to the actor.
    if (text && std::strncmp(text, "trfl", 4) == 0 && text[4] == ':' && text[5] != '\0') {
        // Each message replaces the previous state: "trfl:ro" lights red and amber, and "trfl:x"
        // stops at the first letter and leaves all lamps off.
        forcedState = 0;
        for (const char* c = text + 5; *c; ++c) {
            if (*c == 'r')
                forcedState |= kRed;
            else if (*c == 'o')
                forcedState |= kAmber;
            else if (*c == 'g')
                forcedState |= kGreen;
            else
                break;
        }
        // Returns false although the state was taken, so the caller sees the message as not
        // handled.
        return false;
    }
    return EntityActor::OnCinematicMessage(message);
}

void EntityTrafficLight::FindLampNodes()
{
    HierarchyNode* root = model.hierarchy;
    lampRed = root ? HierarchyNode::FindByName(root, "R") : nullptr;
    lampGreen = root ? HierarchyNode::FindByName(root, "G") : nullptr;
    lampAmber = root ? HierarchyNode::FindByName(root, "O") : nullptr;
    // Makes the next Update apply its state even when that is 0, as the new nodes have not been
    // set yet.
    appliedState = -1;
}

void EntityTrafficLight::Instantiate()
{
    EntityActor::Instantiate();
    forcedState = 0;
    // Runs after the actor's Instantiate because it searches the model's hierarchy.
    FindLampNodes();
}

void EntityTrafficLight::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityActor::ResolveReferences(bank, count);
    SetUpLampMaterials();
}

void EntityTrafficLight::SetUpLampMaterials()
{
    Render2DM* file = model.materialFile;
    if (!file)
        return;
    const uint32_t n = file->GetMaterialCount();
    for (uint32_t i = 0; i < n; ++i)
        GlowLampMaterial(file->GetMaterial(i));
}

bool EntityTrafficLight::GlowLampMaterial(Material* material)
{
    if (!material || material->layerCount == 0)
        return false;
    MaterialLayer* layer = material->GetLayer(0);
    // Only a material whose first layer has the lamp hashcode is changed; the rest of the model
    // keeps its look.
    if (!layer || layer->parameterHashcode != kLampHashcode)
        return false;
    // The four floats overwrite 16 bytes of the parameter. They are fixed values, so running this
    // again on the same material changes nothing.
    if (uint8_t* data = layer->FindParameterData(kLampParameter)) {
        const float glow[4] = {2.0f, 25.0f, 2.0f, 0.004f};
        std::memcpy(data, glow, sizeof glow);
    }
    material->depthWriteMode = 0;
    material->alphaRef = 40;
    return true;
}

void EntityTrafficLight::Update(void* context, float dt, double time)
{
    EntityActor::Update(context, dt, time);
    int32_t lights = forcedState;
    // The forced state counts only once a cinematic has begun. Otherwise the source is asked
    // first, then the AI, and with neither all lamps are off.
    if (!HasBegunCinematic())
        lights = stateSource ? stateSource(lightIndex) : gpAI ? gpAI->GetTrafficLightState(lightIndex, nullptr) : 0;
    if (lights == appliedState)
        return;
    appliedState = lights;
    const struct {
        HierarchyNode* node;
        int32_t bit;
    } lamps[] = {{lampRed, kRed}, {lampAmber, kAmber}, {lampGreen, kGreen}};
    for (const auto& lamp : lamps) {
        // A model may lack a lamp; the others still follow the state.
        if (!lamp.node)
            continue;
        if (lights & lamp.bit)
            HierarchyNode::ClearFlagsRecursive(lamp.node, RenderInstance::kFlagHidden);
        else
            HierarchyNode::SetFlagsRecursive(lamp.node, RenderInstance::kFlagHidden);
    }
}

void EntityTrafficLight::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    const int32_t index = cursor.ReadI32();
    // A record that ends early keeps the previous index.
    if (!cursor.Failed())
        lightIndex = index;
}

void EntityTrafficLight::SetIntValue(const uint8_t* data, uint32_t size)
{
    // Data shorter than 4 bytes is ignored, and bytes beyond the fourth are not read.
    if (data && size >= 4)
        std::memcpy(&lightIndex, data, 4);
}

void EntityTrafficLight::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    // Only the index is copied; the lamp nodes belong to this light's model, and the copy finds
    // its own in Instantiate.
    if (auto* light = dynamic_cast<EntityTrafficLight*>(&copy))
        light->lightIndex = lightIndex;
}
