#pragma once
// The render module's registry of live draw lists for the duration of a render-manager test.

#include "render/draw_list.h"

#include <cstdint>
#include <vector>

namespace testsupport {

class ManagerDrawListRegistry {
public:
    explicit ManagerDrawListRegistry(uint32_t links = 64) : block(DrawListRegistry::Bytes(links) / 8 + 1)
    {
        gLiveDrawLists.Build(block.data(), links);
    }
    ~ManagerDrawListRegistry() { gLiveDrawLists.Clear(); }
    ManagerDrawListRegistry(const ManagerDrawListRegistry&) = delete;
    ManagerDrawListRegistry& operator=(const ManagerDrawListRegistry&) = delete;

private:
    std::vector<uint64_t> block;
};

} // namespace testsupport
