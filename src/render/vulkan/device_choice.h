#pragma once
// Choosing the GPU: the fixed requirements every usable device meets, the optional
// capabilities the device records, and the score that ranks usable devices. Kept
// apart from the Vulkan queries so that it works over plain records.

#include "render/vulkan/vulkan_api.h"

#include <cstdint>
#include <string>
#include <vector>

// What the chosen GPU offers beyond the requirements.
struct DeviceCapabilities {
    uint32_t apiVersion = 0;
    uint8_t apiBelow13 = 0;
    uint8_t extendedDynamicState = 0;
    uint8_t extendedDynamicStateExtension = 0; // through VK_EXT_extended_dynamic_state
    uint8_t depthClamp = 0;
    uint8_t fillModeNonSolid = 0;
    uint8_t samplerAnisotropy = 0;
    float maxAnisotropy = 1.0f;
    uint8_t maintenance4 = 0;
    uint8_t hdrMetadata = 0;
    uint8_t portabilitySubset = 0;
    uint8_t updateUnusedWhilePending = 0;
    uint8_t multiDrawIndirect = 0;
    uint32_t maxDrawIndirectCount = 1;
};

// The properties and features of one physical device that the choice reads.
struct PhysicalDeviceRecord {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    uint32_t apiVersion = 0;
    std::vector<std::string> extensions;
    // Core features and limits.
    bool shaderClipDistance = false;
    uint32_t maxClipDistances = 0;
    bool depthClamp = false;
    bool fillModeNonSolid = false;
    bool samplerAnisotropy = false;
    float maxSamplerAnisotropy = 1.0f;
    bool multiDrawIndirect = false;
    bool drawIndirectFirstInstance = false;
    uint32_t maxDrawIndirectCount = 1;
    // Vulkan 1.2 descriptor indexing.
    bool runtimeDescriptorArray = false;
    bool descriptorBindingPartiallyBound = false;
    bool descriptorBindingSampledImageUpdateAfterBind = false;
    bool descriptorBindingUpdateUnusedWhilePending = false;
    uint32_t maxPerStageDescriptorUpdateAfterBindSamplers = 0;
    // Vulkan 1.3 features, or the extensions' features below 1.3.
    bool shaderDemoteToHelperInvocation = false;
    bool extendedDynamicState = false; // the extension's feature (core in 1.3)
    bool maintenance4 = false;

    bool HasExtension(const char* name) const;
};

// Runs the requirement checks in their order; on failure names the first failing one.
bool CheckDeviceRequirements(const PhysicalDeviceRecord& device, DeviceCapabilities* caps, const char** requirement);

// Discrete 4, integrated 3, virtual 2, CPU 1, other 0.
int ScoreDeviceType(VkPhysicalDeviceType type);

// The index of the device to use, or -1 when none passes. Skipped devices are logged
// with the requirement they lack; with none left the error is logged.
int ChoosePhysicalDevice(const std::vector<PhysicalDeviceRecord>& devices, DeviceCapabilities* caps);
