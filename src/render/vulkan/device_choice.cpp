/*
 * Picks the GPU to run on from plain records of each device's properties. ChoosePhysicalDevice
 * first puts each record through CheckDeviceRequirements, which either names the first missing
 * requirement or fills in the optional capabilities. Devices that pass are ranked by type, then by
 * Vulkan version, and the winner's capabilities are handed back with its index.
 */
#include "render/vulkan/device_choice.h"

#include "core/logger.h"

bool PhysicalDeviceRecord::HasExtension(const char* wanted) const
{
    for (const std::string& e : extensions)
        if (e == wanted)
            return true;
    return false;
}

// Writes *caps only on success and *requirement only on failure.
bool CheckDeviceRequirements(const PhysicalDeviceRecord& d, DeviceCapabilities* caps, const char** requirement)
{
    const bool api13 = d.apiVersion >= VK_API_VERSION_1_3;
    if (d.apiVersion < VK_API_VERSION_1_2) {
        *requirement = "Vulkan 1.2";
        return false;
    }
    if (!d.HasExtension(VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
        *requirement = "VK_KHR_swapchain";
        return false;
    }
    if (!d.shaderClipDistance || d.maxClipDistances < 6) {
        *requirement = "shaderClipDistance";
        return false;
    }
    if (!d.runtimeDescriptorArray || !d.descriptorBindingPartiallyBound ||
        !d.descriptorBindingSampledImageUpdateAfterBind || d.maxPerStageDescriptorUpdateAfterBindSamplers < 32) {
        *requirement = "descriptor indexing (update after bind samplers)";
        return false;
    }
    // Vulkan 1.3 made this extension core, so its name is required only below 1.3; the feature bit
    // is required either way.
    bool demote = d.shaderDemoteToHelperInvocation &&
                  (api13 || d.HasExtension(VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME));
    if (!demote) {
        *requirement = "shaderDemoteToHelperInvocation";
        return false;
    }
    DeviceCapabilities c;
    c.apiVersion = d.apiVersion;
    c.apiBelow13 = !api13;
    // The extension flag is set only below 1.3. A 1.3 device gets state 1, extension 0; a 1.2
    // device with extension and feature gets 1 and 1; a 1.2 device lacking either gets 0 and 0 but
    // is still accepted.
    bool dynamicExtension = !api13 && d.HasExtension(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME) &&
                            d.extendedDynamicState;
    c.extendedDynamicState = api13 || dynamicExtension;
    c.extendedDynamicStateExtension = dynamicExtension;
    c.depthClamp = d.depthClamp;
    c.fillModeNonSolid = d.fillModeNonSolid;
    c.samplerAnisotropy = d.samplerAnisotropy;
    c.maxAnisotropy = d.samplerAnisotropy ? d.maxSamplerAnisotropy : 1.0f;
    c.maintenance4 = api13 && d.maintenance4;
    c.hdrMetadata = d.HasExtension(VK_EXT_HDR_METADATA_EXTENSION_NAME);
    c.portabilitySubset = d.HasExtension("VK_KHR_portability_subset");
    c.updateUnusedWhilePending = d.descriptorBindingUpdateUnusedWhilePending;
    c.multiDrawIndirect = d.multiDrawIndirect && d.drawIndirectFirstInstance;
    c.maxDrawIndirectCount = d.maxDrawIndirectCount;
    *caps = c;
    return true;
}

int ScoreDeviceType(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

int ChoosePhysicalDevice(const std::vector<PhysicalDeviceRecord>& devices, DeviceCapabilities* caps)
{
    int chosen = -1;
    // Starts below the lowest score, 0, so a device of an unlisted type can still be chosen.
    int bestScore = -1;
    uint32_t bestVersion = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        const PhysicalDeviceRecord& d = devices[i];
        DeviceCapabilities c;
        const char* requirement = "";
        if (!CheckDeviceRequirements(d, &c, &requirement)) {
            LOG_WARN("Skipping '%s': %s is not supported\n", d.name.c_str(), requirement);
            continue;
        }
        int score = ScoreDeviceType(d.type);
        // Type outranks version: a discrete 1.2 device (4) beats an integrated 1.3 one (3). On a
        // full tie the earlier device stays.
        if (score > bestScore || (score == bestScore && d.apiVersion > bestVersion)) {
            chosen = int(i);
            bestScore = score;
            bestVersion = d.apiVersion;
            *caps = c;
        }
    }
    if (chosen < 0)
        LOG_ERROR("Could not find a GPU supporting the required Vulkan 1.2 features (see above)!\n");
    return chosen;
}
