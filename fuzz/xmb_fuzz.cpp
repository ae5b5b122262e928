// Opens an arbitrary byte block as an XMB image and visits everything reachable from the
// root: children by index and by name, array elements and every typed read.

#include "core/ka_xmb.h"
#include "core/logger.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Visit(XmbNode node, int depth, int& budget)
{
    if (depth > 12 || --budget < 0 || node.IsEmpty())
        return;
    (void)node.GetUInt(0);
    (void)node.GetFloat(0.0f);
    if (const char* s = node.GetBlob(nullptr))
        (void)std::strlen(s);
    (void)node.GetValuePtr();
    (void)std::strlen(node.GetName());

    const uint32_t elements = node.GetArrayCount();
    for (uint32_t i = 0; i < elements && i < 16; ++i)
        Visit(node.GetArrayElement(i), depth + 1, budget);
    (void)node.GetArrayElement(elements);

    const int32_t count = int32_t(node.GetChildCount());
    for (int32_t i = 0; i < count && i < 32; ++i) {
        XmbNode child = node.GetChildAt(i);
        const std::string name = child.GetName();
        Visit(child, depth + 1, budget);
        if (i >= 4)
            continue;
        // Lookups by name move the cache in both directions.
        (void)node.GetChildUInt(name.c_str(), 1);
        (void)node.GetChildBool(name.c_str(), true);
        (void)node.GetChildFloat(name.c_str(), 1.0f);
        (void)node.GetChildString(name.c_str(), "");
    }
    if (count > 0) {
        (void)node.GetChildAt(count - 1);
        (void)node.GetChildAt(0);
    }
    (void)node.GetChild("Empty");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    int budget = 400;
    Visit(XmbNode::OpenRoot(data, size), 0, budget);
    return 0;
}
