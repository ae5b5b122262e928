// Bring-up and shutdown of the render device, the Vulkan instance, the choice of
// the GPU and the logical device, and the format and placement reports.

#include "render/vulkan/render_device.h"

#include "core/arg_parser.h"
#include "core/logger.h"
#include "render/vulkan/format_tables.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstring>
#include <set>
#include <string>

// The layer-settings structure is newer than the Vulkan headers of this platform;
// it is declared here with the values the Vulkan registry gives it.
#ifndef VK_EXT_layer_settings
#define VK_EXT_LAYER_SETTINGS_EXTENSION_NAME "VK_EXT_layer_settings"
// The layer finds this structure by its sType while walking the pNext chain, so the number must
// match the registry exactly.
constexpr VkStructureType kStructureTypeLayerSettingsCreateInfo = VkStructureType(1000496000);
enum VkLayerSettingTypeEXT { VK_LAYER_SETTING_TYPE_BOOL32_EXT = 0, VK_LAYER_SETTING_TYPE_STRING_EXT = 7 };
// The validation layer reads these two structures as raw memory, so the order and types of their
// fields are a fixed binary layout and must not be rearranged.
struct VkLayerSettingEXT {
    const char* pLayerName;
    const char* pSettingName;
    VkLayerSettingTypeEXT type;
    uint32_t valueCount;
    const void* pValues;
};
struct VkLayerSettingsCreateInfoEXT {
    VkStructureType sType;
    const void* pNext;
    uint32_t settingCount;
    const VkLayerSettingEXT* pSettings;
};
#else
constexpr VkStructureType kStructureTypeLayerSettingsCreateInfo = VK_STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO_EXT;
#endif

// Read while the instance is created and again when Init decides on a debug messenger, so it has
// to be set before Init runs.
bool gVkEnableValidationLayer = false;
// Init copies the inverse into drawBatching once; changing this flag afterwards does not alter a
// running device.
bool gNoDrawBatching = false;
// Unlike the other two flags, this one is read each time CreateMappedBuffer runs, so it affects
// buffers made after it changes and leaves existing ones where they are.
bool gVkAutoBufferPlacement = false;

namespace {

constexpr const char* kValidationLayerName = "VK_LAYER_KHRONOS_validation";

// The three handlers ignore their argument, so a call alone turns the flag on and no value can
// turn it off again.
ArgRegistration gValidationOption("vk_enable_validation_layer", [](const char*) { gVkEnableValidationLayer = true; });
ArgRegistration gNoBatchingOption("nodrawbatching", [](const char*) { gNoDrawBatching = true; });
ArgRegistration gAutoPlacementOption("vk_auto_buffer_placement", [](const char*) { gVkAutoBufferPlacement = true; });

// Atomic because the validation layer calls the message callback on whichever thread made the
// offending Vulkan call, and the submission thread runs beside the others.
std::atomic<uint32_t> gValidationErrors{0};

// The settings the validation layer runs with when it is requested.
struct ValidationLayerSettings {
    // The eleven boolean settings share this one value through its address, so changing it here
    // switches all of them together.
    VkBool32 on = VK_TRUE;
    // A string setting is passed as a pointer to a const char*, which is why the text is held in a
    // member whose address can be taken.
    const char* debugAction = "VK_DBG_LAYER_ACTION_LOG_MSG";
    const char* reportFlags = "error";
    // Eleven boolean entries at indices 0 to 10, then two strings at 11 and 12. Adding a setting
    // means changing this size, the loop bound or the string indices, and settingCount together.
    VkLayerSettingEXT settings[13];
    VkLayerSettingsCreateInfoEXT info{};

    // Fills the entries with pointers to the object's own members. A copied or moved object would
    // still point into the old one, so it has to be used at the address where it was constructed.
    ValidationLayerSettings()
    {
        static const char* const kBoolNames[11] = {
            "fine_grained_locking", "validate_core",         "check_image_layout", "check_command_buffer",
            "check_object_in_use",  "check_query",           "check_shaders",      "check_shaders_caching",
            "unique_handles",       "object_lifetime",       "stateless_param"};
        for (uint32_t i = 0; i < 11; ++i)
            settings[i] = {kValidationLayerName, kBoolNames[i], VK_LAYER_SETTING_TYPE_BOOL32_EXT, 1, &on};
        settings[11] = {kValidationLayerName, "debug_action", VK_LAYER_SETTING_TYPE_STRING_EXT, 1, &debugAction};
        settings[12] = {kValidationLayerName, "report_flags", VK_LAYER_SETTING_TYPE_STRING_EXT, 1, &reportFlags};
        info.sType = kStructureTypeLayerSettingsCreateInfo;
        info.settingCount = 13;
        info.pSettings = settings;
    }
};

// These split a packed Vulkan version: major from bit 22 up, minor in the ten bits above bit 12,
// patch in the low twelve. For example 4206842 gives 4206842 >> 22 = 1, (4206842 >> 12) & 0x3FF =
// 1027 & 1023 = 3 and 4206842 & 0xFFF = 250, so 1.3.250.
unsigned VersionMajor(uint32_t v) { return v >> 22; }
unsigned VersionMinor(uint32_t v) { return (v >> 12) & 0x3FFu; }
unsigned VersionPatch(uint32_t v) { return v & 0xFFFu; }

} // namespace

uint32_t GetValidationErrorCount()
{
    return gValidationErrors.load();
}

// Seeds both lists with extensions that are requested without an availability check; if one is
// missing, creating the instance or the device fails. createVulkanInstance and createDevice append
// the optional ones later.
RenderDevice::RenderDevice()
{
    instanceExtensions.push_back("VK_KHR_get_surface_capabilities2");
    deviceExtensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
}

// Receives the messages of the messenger made in Init. It may run on several threads at once, so
// it touches no device state, only the atomic counter and the log.
VkBool32 VKAPI_PTR RenderDevice::OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                    void*)
{
    if (!data)
        return VK_FALSE;
    uint32_t id = uint32_t(data->messageIdNumber);
    // These two message ids are dropped before the counter and the log, so they never show up in
    // GetValidationErrorCount.
    if (id == 0x4B9D1597u || id == 0x534C50ADu)
        return VK_FALSE;
    // Warnings reach this callback too and are logged on the next line, but only errors raise the
    // count.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        ++gValidationErrors;
    LOG_ERROR("%s\n", data->pMessage ? data->pMessage : "");
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would make the
    // layer abort it.
    return VK_FALSE;
}

// Gathers extensions and layers into the member lists, creates the instance and loads its entry
// points. The lists are only appended to, so a second call on the same object would request the
// names twice.
bool RenderDevice::createVulkanInstance()
{
    unsigned int sdlCount = 0;
    // The first call fetches the count and the second fills the names. Without a window this step
    // is skipped, and the instance then lacks the platform surface extensions that SDL would have
    // named.
    if (sdlWindow && SDL_Vulkan_GetInstanceExtensions(sdlWindow, &sdlCount, nullptr)) {
        std::vector<const char*> names(sdlCount);
        SDL_Vulkan_GetInstanceExtensions(sdlWindow, &sdlCount, names.data());
        for (unsigned i = 0; i < sdlCount; ++i)
            instanceExtensions.push_back(names[i]);
    }

    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    availableInstanceExtensions.resize(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, availableInstanceExtensions.data());
    auto available = [this](const char* name) {
        for (const VkExtensionProperties& e : availableInstanceExtensions)
            if (std::strcmp(e.extensionName, name) == 0)
                return true;
        return false;
    };
    // Optional extensions are requested only when listed, because vkCreateInstance fails as a
    // whole if a single requested extension is unknown.
    if (available(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
        instanceExtensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        debugUtilsEnabled = true;
    }
    if (available(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME)) {
        instanceExtensions.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
        flags |= kFlagSwapchainColorspace;
    }

    // The pNext chain points into this object, so it has to be alive when vkCreateInstance reads
    // it. Being static and never copied, it also keeps its internal pointers valid.
    static ValidationLayerSettings layerSettings;
    const void* next = nullptr;
    if (gVkEnableValidationLayer) {
        instanceLayers.push_back(kValidationLayerName);
        // Older layers do not know the settings structure and would reject it.
        uint32_t layerExtensionCount = 0;
        // Passing the layer's name lists the extensions that the layer itself provides. If the
        // layer is not installed the count stays 0 and no settings are chained, but the layer is
        // still requested, so instance creation fails.
        vkEnumerateInstanceExtensionProperties(kValidationLayerName, &layerExtensionCount, nullptr);
        std::vector<VkExtensionProperties> layerExtensions(layerExtensionCount);
        vkEnumerateInstanceExtensionProperties(kValidationLayerName, &layerExtensionCount, layerExtensions.data());
        for (const VkExtensionProperties& e : layerExtensions)
            if (std::strcmp(e.extensionName, VK_EXT_LAYER_SETTINGS_EXTENSION_NAME) == 0)
                next = &layerSettings.info;
    }

    VkApplicationInfo app = VkInit<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "Ruvane";
    app.applicationVersion = 1;
    app.pEngineName = "Ruvane";
    app.engineVersion = 1;
    // This is the highest version the program will use, not a demand on the GPU: a 1.2 device can
    // still be enumerated, which is why the device code below has separate 1.2 and 1.3 paths.
    app.apiVersion = VK_API_VERSION_1_3;

    VkInstanceCreateInfo info = VkInit<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pNext = next;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = uint32_t(instanceLayers.size());
    info.ppEnabledLayerNames = instanceLayers.data();
    info.enabledExtensionCount = uint32_t(instanceExtensions.size());
    info.ppEnabledExtensionNames = instanceExtensions.data();

    LOG_DEBUG("Creating Vulkan instance...\n");
    VkResult result = vkCreateInstance(&info, nullptr, &instance);
    if (result != VK_SUCCESS) {
        LOG_ERROR("Failed to create Vulkan Instance (error code: %x)\n", unsigned(result));
        // The destructor takes a non-null instance as one it must destroy, so the handle is reset
        // after a failed creation.
        instance = VK_NULL_HANDLE;
        return false;
    }
    // Fetches the instance-level function pointers; enumerating devices and creating the messenger
    // depend on it. Entry points of extensions that were not enabled may stay null, which Init
    // tests for.
    volkLoadInstance(instance);
    return true;
}

// Turns one GPU into a plain record that ChoosePhysicalDevice can judge without calling Vulkan. It
// only queries and enables nothing.
PhysicalDeviceRecord RenderDevice::ReadDeviceRecord(VkPhysicalDevice physical)
{
    PhysicalDeviceRecord r;
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physical, &props);
    r.name = props.deviceName;
    r.type = props.deviceType;
    r.apiVersion = props.apiVersion;

    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data());
    for (const VkExtensionProperties& e : extensions)
        r.extensions.push_back(e.extensionName);
    // The 1.2 structures queried below are not defined for an older device, so its record carries
    // just name, type, version and extensions, and the other fields keep their defaults.
    if (r.apiVersion < VK_API_VERSION_1_2)
        return r;

    const bool api13 = r.apiVersion >= VK_API_VERSION_1_3;
    VkPhysicalDeviceVulkan12Features f12 = VkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    VkPhysicalDeviceVulkan13Features f13 = VkInit<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    auto demote = VkInit<VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
    auto dynamic = VkInit<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
    VkPhysicalDeviceFeatures2 features = VkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    features.pNext = &f12;
    // The tail always points at the pNext slot to fill next. A 1.2 device with both extensions
    // yields features, f12, demote, dynamic; with only the dynamic state extension it yields
    // features, f12, dynamic. A 1.3 device gets features, f12, f13.
    void** tail = &f12.pNext;
    if (api13) {
        *tail = &f13;
    } else {
        // An extension's feature structure may be chained only if the device lists that extension.
        // One left out is not written by the driver and keeps its initial value when it is read
        // below.
        if (r.HasExtension(VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME)) {
            *tail = &demote;
            tail = &demote.pNext;
        }
        if (r.HasExtension(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME))
            *tail = &dynamic;
    }
    vkGetPhysicalDeviceFeatures2(physical, &features);

    VkPhysicalDeviceVulkan12Properties p12 = VkInit<VkPhysicalDeviceVulkan12Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES);
    VkPhysicalDeviceProperties2 properties = VkInit<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &p12;
    vkGetPhysicalDeviceProperties2(physical, &properties);

    const VkPhysicalDeviceFeatures& core = features.features;
    const VkPhysicalDeviceLimits& limits = properties.properties.limits;
    r.shaderClipDistance = core.shaderClipDistance;
    r.maxClipDistances = limits.maxClipDistances;
    r.depthClamp = core.depthClamp;
    r.fillModeNonSolid = core.fillModeNonSolid;
    r.samplerAnisotropy = core.samplerAnisotropy;
    r.maxSamplerAnisotropy = limits.maxSamplerAnisotropy;
    r.multiDrawIndirect = core.multiDrawIndirect;
    r.drawIndirectFirstInstance = core.drawIndirectFirstInstance;
    r.maxDrawIndirectCount = limits.maxDrawIndirectCount;
    r.runtimeDescriptorArray = f12.runtimeDescriptorArray;
    r.descriptorBindingPartiallyBound = f12.descriptorBindingPartiallyBound;
    r.descriptorBindingSampledImageUpdateAfterBind = f12.descriptorBindingSampledImageUpdateAfterBind;
    r.descriptorBindingUpdateUnusedWhilePending = f12.descriptorBindingUpdateUnusedWhilePending;
    r.maxPerStageDescriptorUpdateAfterBindSamplers = p12.maxPerStageDescriptorUpdateAfterBindSamplers;
    // Demotion became core in 1.3, so the answer sits in f13 there and in the extension's
    // structure on 1.2.
    r.shaderDemoteToHelperInvocation = api13 ? f13.shaderDemoteToHelperInvocation : demote.shaderDemoteToHelperInvocation;
    // Vulkan 1.3 made extended dynamic state mandatory and has no feature bit for it, so there is
    // nothing to query on such a device.
    r.extendedDynamicState = api13 ? true : dynamic.extendedDynamicState;
    r.maintenance4 = api13 && f13.maintenance4;
    return r;
}

// Reads a record for every GPU, lets ChoosePhysicalDevice pick one and fill capabilities, and
// keeps the handle. createDevice relies on both physicalDevice and capabilities, so this has to
// succeed first.
bool RenderDevice::selectPhysicalDevice()
{
    LOG_DEBUG("Enumerating Vulkan devices...\n");
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    physicalDevices.resize(count);
    vkEnumeratePhysicalDevices(instance, &count, physicalDevices.data());
    // The second call writes back how many handles it really stored, which can be fewer than first
    // announced; the resize drops the unused tail.
    physicalDevices.resize(count);
    LOG_DEBUG("Found %u devices\n", count);

    std::vector<PhysicalDeviceRecord> records;
    // Records are pushed in the order of physicalDevices, so the index chosen from one list is
    // valid in the other.
    for (VkPhysicalDevice d : physicalDevices)
        records.push_back(ReadDeviceRecord(d));
    int index = ChoosePhysicalDevice(records, &capabilities);
    // A negative index means that no GPU was acceptable; physicalDevice is then left unset, and
    // Init treats the failure as fatal.
    if (index < 0)
        return false;
    physicalDeviceIndex = index;
    physicalDevice = physicalDevices[size_t(index)];

    deviceProperties = VkInit<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    vkGetPhysicalDeviceProperties2(physicalDevice, &deviceProperties);
    const VkPhysicalDeviceProperties& p = deviceProperties.properties;
    LOG_DEBUG("Selected GPU: %s\n", p.deviceName);
    LOG_DEBUG("Driver: %d.%d.%d\n", VersionMajor(p.driverVersion), VersionMinor(p.driverVersion),
              VersionPatch(p.driverVersion));
    LOG_DEBUG("Vulkan API: %d.%d.%d\n", VersionMajor(p.apiVersion), VersionMinor(p.apiVersion),
              VersionPatch(p.apiVersion));
    LOG_INFO("Device capabilities: extended dynamic state %d, depth clamp %d, non solid fill %d, anisotropy %d (max "
             "%.0f), maintenance4 %d\n",
             capabilities.extendedDynamicState, capabilities.depthClamp, capabilities.fillModeNonSolid,
             capabilities.samplerAnisotropy, double(capabilities.maxAnisotropy), capabilities.maintenance4);
    return true;
}

// Picks a queue family, turns the chosen capabilities into extensions and features, creates the
// device and resolves its function pointers. Anything requested here that the GPU lacks makes
// vkCreateDevice fail, so optional items follow capabilities.
bool RenderDevice::createDevice()
{
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties2(physicalDevice, &familyCount, nullptr);
    // Every element needs its sType set before the driver fills the array, hence the initialised
    // copies instead of default elements.
    std::vector<VkQueueFamilyProperties2> families(
        familyCount, VkInit<VkQueueFamilyProperties2>(VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2));
    vkGetPhysicalDeviceQueueFamilyProperties2(physicalDevice, &familyCount, families.data());
    QueueRecord graphics;
    for (uint32_t i = 0; i < familyCount; ++i) {
        // The first family with graphics support wins, and one queue from it serves everything. If
        // families 0 and 1 were transfer only and family 2 had the graphics bit, graphics.family
        // would become 2.
        if (families[i].queueFamilyProperties.queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            graphics.family = i;
            graphics.index = 0;
            break;
        }
    }
    if (graphics.family == UINT32_MAX) {
        LOG_ERROR("The chosen GPU has no graphics queue\n");
        return false;
    }

    const bool api13 = !capabilities.apiBelow13;
    // Core in 1.3 but an extension on 1.2. It is not checked here, so a 1.2 GPU without it has to
    // be turned down during selection.
    if (!api13)
        deviceExtensions.push_back(VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME);
    if (capabilities.extendedDynamicStateExtension)
        deviceExtensions.push_back(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME);
    if (capabilities.hdrMetadata) {
        deviceExtensions.push_back(VK_EXT_HDR_METADATA_EXTENSION_NAME);
        hdrFlags |= 1;
    }
    // Vulkan requires this extension to be enabled on any device that lists it, as layered
    // implementations do.
    if (capabilities.portabilitySubset)
        deviceExtensions.push_back("VK_KHR_portability_subset");

    VkPhysicalDeviceFeatures2 features = VkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    // Requested unconditionally, like the three descriptor features and shader demotion below:
    // device creation fails on a GPU without them. The features copied from capabilities are
    // merely left off when absent.
    features.features.shaderClipDistance = VK_TRUE;
    features.features.multiDrawIndirect = capabilities.multiDrawIndirect;
    // One capability drives both features, so indirect draws with a non-zero first instance are
    // allowed exactly when multi draw indirect is.
    features.features.drawIndirectFirstInstance = capabilities.multiDrawIndirect;
    features.features.depthClamp = capabilities.depthClamp;
    features.features.fillModeNonSolid = capabilities.fillModeNonSolid;
    features.features.samplerAnisotropy = capabilities.samplerAnisotropy;
    VkPhysicalDeviceVulkan12Features f12 = VkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    f12.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
    f12.descriptorBindingPartiallyBound = VK_TRUE;
    f12.runtimeDescriptorArray = VK_TRUE;
    f12.descriptorBindingUpdateUnusedWhilePending = capabilities.updateUnusedWhilePending;
    VkPhysicalDeviceVulkan13Features f13 = VkInit<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    f13.shaderDemoteToHelperInvocation = VK_TRUE;
    f13.maintenance4 = capabilities.maintenance4;
    auto demote = VkInit<VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
    demote.shaderDemoteToHelperInvocation = VK_TRUE;
    auto dynamic = VkInit<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
    dynamic.extendedDynamicState = VK_TRUE;
    // The chain mirrors the one in ReadDeviceRecord, but here it enables features. Its structures
    // are locals that need to live only until vkCreateDevice returns.
    features.pNext = &f12;
    if (api13) {
        f12.pNext = &f13;
    } else {
        f12.pNext = &demote;
        if (capabilities.extendedDynamicStateExtension)
            demote.pNext = &dynamic;
    }

    float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo = VkInit<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = graphics.family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo info = VkInit<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    // The core features travel in the pNext chain; Vulkan then requires pEnabledFeatures to stay
    // null, so it must not be set as well.
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    info.enabledExtensionCount = uint32_t(deviceExtensions.size());
    info.ppEnabledExtensionNames = deviceExtensions.data();
    if (vkCreateDevice(physicalDevice, &info, nullptr, &device) != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        return false;
    }
    // Replaces the global function pointers with ones fetched for this device. It has to come
    // before the vkCmdSet... pointers are copied below, or the members would hold the earlier
    // values.
    volkLoadDevice(device);
    // The extension and core 1.3 versions of these commands have the same signatures, so recording
    // code can call one set of members on either kind of device. With neither available, the
    // members are left untouched.
    if (capabilities.extendedDynamicStateExtension) {
        pfnSetCullMode = vkCmdSetCullModeEXT;
        pfnSetDepthTestEnable = vkCmdSetDepthTestEnableEXT;
        pfnSetDepthWriteEnable = vkCmdSetDepthWriteEnableEXT;
        pfnSetDepthCompareOp = vkCmdSetDepthCompareOpEXT;
        pfnSetStencilTestEnable = vkCmdSetStencilTestEnableEXT;
        pfnSetStencilOp = vkCmdSetStencilOpEXT;
    } else if (api13) {
        pfnSetCullMode = vkCmdSetCullMode;
        pfnSetDepthTestEnable = vkCmdSetDepthTestEnable;
        pfnSetDepthWriteEnable = vkCmdSetDepthWriteEnable;
        pfnSetDepthCompareOp = vkCmdSetDepthCompareOp;
        pfnSetStencilTestEnable = vkCmdSetStencilTestEnable;
        pfnSetStencilOp = vkCmdSetStencilOp;
    }
    vkGetDeviceQueue(device, graphics.family, 0, &graphics.queue);
    // The list holds exactly one entry; command pools and upload submissions address it as
    // queues[0].
    queues.assign(1, graphics);
    return true;
}

// Creates a buffer that the CPU writes through a pointer kept in b.mapped, with b.used starting at
// 0. A failed allocation is fatal, so callers get no result to check.
void RenderDevice::CreateMappedBuffer(MappedBuffer& b, VkDeviceSize size, VkBufferUsageFlags usage, const char* label)
{
    VkBufferCreateInfo info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    MemoryUsage memoryUsage = gVkAutoBufferPlacement ? MemoryUsage::Auto : MemoryUsage::AutoPreferHost;
    VkResult result = allocator.CreateBuffer(info, memoryUsage, kAllocationMapped | kAllocationHostSequentialWrite,
                                             &b.buffer, &b.allocation);
    ASSERT_FATAL(result == VK_SUCCESS);
    void* mapped = nullptr;
    allocator.Map(b.allocation, &mapped);
    b.mapped = static_cast<uint8_t*>(mapped);
    b.used = 0;
    ReportBufferPlacement(b.allocation, label);
}

// Brings everything up in dependency order: loader, instance, messenger, GPU, device, allocator,
// then the objects that need them. Fatal assertions guard the steps without which nothing later
// could work.
void RenderDevice::Init()
{
    // Finds the Vulkan loader and its global entry points; no other Vulkan function can be called
    // before it.
    ASSERT_FATAL(volkInitialize() == VK_SUCCESS);
    ASSERT_FATAL(createVulkanInstance());
    // The function pointer is null when the debug utils extension was not enabled. Validation then
    // runs without this callback, so the error counter stays at 0.
    if (gVkEnableValidationLayer && vkCreateDebugUtilsMessengerEXT) {
        VkDebugUtilsMessengerCreateInfoEXT info = VkInit<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
        info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        info.pfnUserCallback = &RenderDevice::OnValidationMessage;
        vkCreateDebugUtilsMessengerEXT(instance, &info, nullptr, &messenger);
    }
    ASSERT_FATAL(selectPhysicalDevice());
    ASSERT_FATAL(createDevice());
    // Comes before the swapchain, the mapped buffers and the default textures because the last two
    // allocate from it. The version passed matches the branch createDevice took.
    allocator.Init(physicalDevice, device, capabilities.apiBelow13 ? VK_API_VERSION_1_2 : VK_API_VERSION_1_3,
                   capabilities.maintenance4);

    // The pipeline cache starts empty until the cache file is read at bring-up.
    VkPipelineCacheCreateInfo cacheInfo = VkInit<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    vkCreatePipelineCache(device, &cacheInfo, nullptr, &pipelineCache);
    InitDrawPath();

    ASSERT_FATAL(createSwapchain());

    VkSemaphoreCreateInfo semaphoreInfo = VkInit<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    for (FrameSlot& slot : frameSlots) {
        VkResult semaphoreCreation = vkCreateSemaphore(device, &semaphoreInfo, nullptr, &slot.acquireSemaphore);
        ASSERT(semaphoreCreation == VK_SUCCESS);
    }
    UpdateHdrPeak();

    VkCommandPoolCreateInfo poolInfo = VkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // The pools lack the flag for resetting single command buffers, so a buffer can be recorded
    // again only after its whole pool is reset, as SubmitUploadsAndWait does.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queues[0].family;
    auto allocateBuffers = [this](VkCommandPool pool, VkCommandBuffer* out, uint32_t count) {
        VkCommandBufferAllocateInfo info = VkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        info.commandPool = pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = count;
        vkAllocateCommandBuffers(device, &info, out);
    };
    for (FrameSlot& slot : frameSlots) {
        VkResult poolCreation = vkCreateCommandPool(device, &poolInfo, nullptr, &slot.framePool);
        ASSERT(poolCreation == VK_SUCCESS);
        allocateBuffers(slot.framePool, &slot.frameCommandBuffer, 1);
        // Presentation commands have a pool of their own, so resetting either pool of a slot
        // leaves the other's command buffer intact.
        poolCreation = vkCreateCommandPool(device, &poolInfo, nullptr, &slot.presentPool);
        ASSERT(poolCreation == VK_SUCCESS);
        allocateBuffers(slot.presentPool, &slot.presentCommandBuffer, 1);
    }
    for (UploadContext& context : uploadContexts) {
        VkResult poolCreation = vkCreateCommandPool(device, &poolInfo, nullptr, &context.pool);
        ASSERT(poolCreation == VK_SUCCESS);
        // Two buffers per context match the two begun flags that SubmitUploadsAndWait walks
        // through.
        allocateBuffers(context.pool, context.commandBuffers, 2);
    }
    // Without the signalled flag a new fence is unsignalled, so waiting on one before a submission
    // has used it would block.
    VkFenceCreateInfo fenceInfo = VkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    for (FrameSlot& slot : frameSlots) {
        VkResult fenceResult = vkCreateFence(device, &fenceInfo, nullptr, &slot.fence);
        ASSERT(fenceResult == VK_SUCCESS);
    }

    drawBatching = !gNoDrawBatching;
    // All three conditions must hold. A limit of 1 allows only single draws per call, which gains
    // nothing, so such a device falls back just as it does with batching switched off.
    multiDrawIndirect = drawBatching && capabilities.multiDrawIndirect && capabilities.maxDrawIndirectCount >= 2;
    // The indirect buffers exist only in this mode, which is why the destructor checks the handle
    // before destroying them.
    if (multiDrawIndirect)
        for (FrameSlot& slot : frameSlots)
            CreateMappedBuffer(slot.indirect, kIndirectBufferSize, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, "Indirect draw");
    for (FrameSlot& slot : frameSlots)
        CreateMappedBuffer(slot.ring, kTransientRingSize,
                           VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT, "Transient VB/IB");
    LOG_DEBUG("Draw batching: %s (multi draw indirect: %s)\n", drawBatching ? "on" : "off",
              multiDrawIndirect ? "on" : "off");

    // Needs the upload command pools made above and waits for the GPU, so it is done before the
    // submission thread starts.
    CreateDefaultTexture();

    // The flag is cleared before the thread exists, and the thread starts last, so it cannot see a
    // stale stop request or members that are not yet set up.
    stopThread = false;
    submissionThread = std::thread(&RenderDevice::SubmissionThread, this);
}

void RenderDevice::CreateDefaultTexture()
{
    // One black default per view kind the shaders read: a draw whose slot has no texture (or
    // one of another kind) is given the default of the kind its shader declares there.
    CreateDefaultTextureOfKind(defaultTexture, VK_IMAGE_VIEW_TYPE_2D);
    CreateDefaultTextureOfKind(defaultVolumeTexture, VK_IMAGE_VIEW_TYPE_3D);
    CreateDefaultTextureOfKind(defaultCubeTexture, VK_IMAGE_VIEW_TYPE_CUBE);
}

// Makes a one-texel image with its view, clears it to zero on the GPU and leaves it ready for
// sampling. Zero in RGBA8 also means alpha 0, so the texel is transparent black.
void RenderDevice::CreateDefaultTextureOfKind(VulkanTexture& texture, VkImageViewType viewType)
{
    const bool cube = viewType == VK_IMAGE_VIEW_TYPE_CUBE;
    const uint32_t layers = cube ? 6u : 1u;
    VkImageCreateInfo info = VkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    // A cube view needs both this flag and six array layers, while the image itself remains a 2D
    // image; only the volume kind uses the 3D type.
    info.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    info.imageType = viewType == VK_IMAGE_VIEW_TYPE_3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {1, 1, 1};
    info.mipLevels = 1;
    info.arrayLayers = layers;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult result = allocator.CreateImage(info, MemoryUsage::Auto, 0, 1.0f, &texture.image, &texture.allocation);
    ASSERT_FATAL(result == VK_SUCCESS);
    texture.ImageView = CreateView(texture.image, viewType, info.format, VK_IMAGE_ASPECT_COLOR_BIT, 1, layers);
    // CreateView returns a handle instead of a result code, so a null view is turned into an error
    // for the same fatal check as the image.
    result = texture.ImageView ? VK_SUCCESS : VK_ERROR_INITIALIZATION_FAILED;
    ASSERT_FATAL(result == VK_SUCCESS);
    texture.ViewFormat = info.format;
    texture.width = texture.height = 1;
    texture.layerCount = layers;
    texture.id = nextTextureId++;

    VkCommandBuffer cmd = GetUploadCommandBuffer(0);
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
    VkImageMemoryBarrier barrier = VkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture.image;
    barrier.subresourceRange = range;
    // Starting from the undefined layout discards the contents, which is fine because the clear
    // overwrites every layer of the range.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    VkClearColorValue zero{};
    vkCmdClearColorImage(cmd, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    // The second barrier makes the clear visible to shader reads in any graphics stage. Without it
    // the image would stay in the transfer layout, where it cannot be sampled through a read-only
    // descriptor.
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    // Records the layout the barrier leaves behind, so it must be updated whenever the final
    // transition changes.
    texture.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    SubmitUploadsAndWait();
}

// Submits the pending extra command buffers and the begun buffers of the current upload context as
// one batch, then blocks until the queue is idle. This suits bring-up, but costs a full stall if
// used during a frame.
void RenderDevice::SubmitUploadsAndWait()
{
    std::vector<VkCommandBuffer> list;
    // The swap takes the extra buffers and empties the member in one step, so they go first and
    // cannot be submitted twice.
    list.swap(extraCommandBuffers);
    UploadContext& context = uploadContexts[currentUploadContext];
    for (uint32_t i = 0; i < 2; ++i) {
        // Only buffers that were begun are ended and submitted, in index order: with begun =
        // {false, true} the list gains just commandBuffers[1]. Clearing the flag marks the buffer
        // as needing a new begin.
        if (context.begun[i]) {
            vkEndCommandBuffer(context.commandBuffers[i]);
            context.begun[i] = false;
            list.push_back(context.commandBuffers[i]);
        }
    }
    // Nothing was recorded, so the queue is neither locked nor stalled.
    if (list.empty())
        return;
    VkSubmitInfo submit = VkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = uint32_t(list.size());
    submit.pCommandBuffers = list.data();
    {
        // Vulkan requires that a queue is used by one thread at a time, for waiting as well as for
        // submitting, so the lock covers both calls.
        std::lock_guard<std::mutex> lock(queueMutex);
        vkQueueSubmit(queues[0].queue, 1, &submit, VK_NULL_HANDLE);
        vkQueueWaitIdle(queues[0].queue);
    }
    // Legal only because the queue has just gone idle: a pool may not be reset while one of its
    // buffers is pending. It makes both buffers recordable again.
    vkResetCommandPool(device, context.pool, 0);
}

// Tears down in roughly the reverse order of Init: GPU idle, thread stopped, device objects,
// allocator, device, then the objects of the instance.
RenderDevice::~RenderDevice()
{
    // Without a device, nothing that depends on one can exist, so just the instance may need
    // destroying.
    if (device == VK_NULL_HANDLE) {
        if (instance != VK_NULL_HANDLE)
            vkDestroyInstance(instance, nullptr);
        return;
    }
    WaitIdle();
    if (submissionThread.joinable()) {
        {
            // The flag is set under the mutex so that a thread about to sleep on the condition
            // cannot miss both the change and the notification, which would make the join hang.
            std::lock_guard<std::mutex> lock(submitMutex);
            stopThread = true;
        }
        submitCondition.notify_all();
        submissionThread.join();
    }
    ShutdownDrawPath();
    // Destroying a pool frees its command buffers, so they are not released one by one.
    for (FrameSlot& slot : frameSlots) {
        vkDestroyCommandPool(device, slot.framePool, nullptr);
        vkDestroyCommandPool(device, slot.presentPool, nullptr);
    }
    for (UploadContext& context : uploadContexts)
        vkDestroyCommandPool(device, context.pool, nullptr);
    for (FrameSlot& slot : frameSlots) {
        if (slot.indirect.buffer)
            allocator.DestroyBuffer(slot.indirect.buffer, slot.indirect.allocation);
        if (slot.ring.buffer)
            allocator.DestroyBuffer(slot.ring.buffer, slot.ring.allocation);
        slot.indirect = {};
        slot.ring = {};
    }
    // Each view goes before the image it refers to, and the structure is cleared so that no
    // dangling handles remain.
    for (VulkanTexture* texture : {&defaultTexture, &defaultVolumeTexture, &defaultCubeTexture}) {
        vkDestroyImageView(device, texture->ImageView, nullptr);
        allocator.DestroyImage(texture->image, texture->allocation);
        *texture = {};
    }
    vkDestroyPipelineCache(device, pipelineCache, nullptr);
    for (FrameSlot& slot : frameSlots) {
        vkDestroySemaphore(device, slot.acquireSemaphore, nullptr);
        vkDestroyFence(device, slot.fence, nullptr);
    }
    DestroySwapchain();
    delete backbufferTexture;
    backbufferTexture = nullptr;
    // Both lists are run while the device and the allocator still exist, whatever the number of
    // frames their entries would otherwise have waited.
    RunDeletionList(currentDeletions);
    RunDeletionList(nextDeletions);
    allocator.Destroy();
    vkDestroyDevice(device, nullptr);
    // The surface belongs to the instance and must outlive its swapchain, which DestroySwapchain
    // has already dealt with.
    if (surface)
        vkDestroySurfaceKHR(instance, surface, nullptr);
    // Kept until after vkDestroyDevice so that validation messages about leaked device objects are
    // still reported.
    if (messenger)
        vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    vkDestroyInstance(instance, nullptr);
}

// Fills formatCaps and vertexFormatMask from the chosen GPU. Unsupported formats cause only a
// warning, so the result is always true and callers have to look at the tables.
bool RenderDevice::InitFormatCaps()
{
    for (uint32_t vf = 0; vf < kNumVfFormats; ++vf) {
        VkFormat format = GetVkFormat(vf);
        if (format == VK_FORMAT_UNDEFINED)
            continue;
        VkImageFormatProperties imageProperties;
        // This query answers for the exact use as a 2D colour attachment and also returns the
        // sample counts. On failure the entry is skipped, so its caps are not written.
        if (vkGetPhysicalDeviceImageFormatProperties(physicalDevice, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0,
                                                     &imageProperties) != VK_SUCCESS) {
            LOG_WARN("Color attachment format %s is unsupported by this device!\n", GetFormatName(vf));
            continue;
        }
        // Bit 1 means colour attachment, 2 blending plus linear filtering, 4 two samples and 8
        // four samples. A blendable, filterable format with four samples but not two gets 1 + 2 +
        // 8 = 11.
        uint8_t caps = 1;
        VkFormatProperties properties;
        vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &properties);
        const VkFormatFeatureFlags wanted =
            VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
        // Both features must be present: a format that blends but cannot be filtered linearly does
        // not get the bit.
        if ((properties.optimalTilingFeatures & wanted) == wanted)
            caps |= 2;
        if (imageProperties.sampleCounts & VK_SAMPLE_COUNT_2_BIT)
            caps |= 4;
        if (imageProperties.sampleCounts & VK_SAMPLE_COUNT_4_BIT)
            caps |= 8;
        formatCaps[vf] = caps;
    }
    for (uint32_t type = 0; type < kNumVertexElementTypes; ++type) {
        VkFormat format = GetVertexElementFormat(type);
        if (format == VK_FORMAT_UNDEFINED)
            continue;
        VkFormatProperties properties;
        vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &properties);
        if (properties.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)
            vertexFormatMask |= 1u << type;
        else
            LOG_WARN("Vertex attribute format %u is unsupported by this device!\n", type);
    }
    return true;
}

bool RenderDevice::GetAdapterInfo(uint32_t index, AdapterInfo* info)
{
    if (index >= physicalDevices.size()) {
        LOG_WARN("Failed to retrieve adapter %u infos (index out of bounds)\n", index);
        return false;
    }
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(physicalDevice, &p);
    // The write is bounded by the destination array, so a longer device name is cut off but still
    // terminated.
    std::snprintf(info->name, sizeof info->name, "%s", p.deviceName);
    std::snprintf(info->description, sizeof info->description, "%s", p.deviceName);
    info->deviceId = p.deviceID;
    info->vendorId = p.vendorID;
    info->revision = p.driverVersion;
    info->driverVersion = p.driverVersion;
    info->subSystemId = 0;
    return true;
}

namespace {

// The labels whose placement this process has reported, made on first use.
struct BufferPlacementReports {
    std::mutex mutex;
    std::set<std::string> labels;
};

// A function-local static is built once, on first use and safely across threads, so it does not
// depend on the initialisation order of other globals.
BufferPlacementReports& GetBufferPlacementReports()
{
    static BufferPlacementReports reports;
    return reports;
}

} // namespace

// The label set lasts for the whole process, so a test that expects a placement report needs it
// emptied first.
void ResetBufferPlacementReportsForTests()
{
    BufferPlacementReports& reports = GetBufferPlacementReports();
    std::lock_guard<std::mutex> lock(reports.mutex);
    reports.labels.clear();
}

// Logs where the first buffer of each label ended up. The ring buffers of all frame slots share
// one label, so together they produce a single line.
void RenderDevice::ReportBufferPlacement(Allocation* allocation, const char* label)
{
    {
        BufferPlacementReports& reports = GetBufferPlacementReports();
        std::lock_guard<std::mutex> lock(reports.mutex);
        // insert reports false in second when the label is already known, so the check and the
        // registration are one step under the lock. The lock is released before the allocator is
        // queried.
        if (!reports.labels.insert(label).second)
            return;
    }
    uint32_t type = allocator.GetMemoryTypeIndex(allocation);
    VkMemoryPropertyFlags f = allocator.GetMemoryTypeFlags(type);
    // A type that is host visible and cached, but not device local, prints as (host cached).
    LOG_DEBUG("%s buffers placed in memory type %u (%s%s%s)\n", label, type,
              (f & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) ? "device " : "",
              (f & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) ? "host " : "",
              (f & VK_MEMORY_PROPERTY_HOST_CACHED_BIT) ? "cached" : "");
}
