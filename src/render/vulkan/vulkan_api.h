#pragma once
// One include for the Vulkan API. volk provides every entry point: the loader library
// is opened at run time and instance and device functions are loaded through it.

#include <volk.h>

// A zeroed Vulkan structure with its type set.
template <typename T>
constexpr T VkInit(VkStructureType type)
{
    T value{};
    value.sType = type;
    return value;
}
