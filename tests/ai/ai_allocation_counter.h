#pragma once
// Counts the allocations made while counting is on, through the address sanitizer's hooks
// (only where the sanitizer offers them; one installation for the whole test program).

#include <atomic>
#include <cstdint>

#ifdef __has_feature
#if __has_feature(address_sanitizer)
#define RUVANE_AI_TEST_COUNTS_ALLOCATIONS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(RUVANE_AI_TEST_COUNTS_ALLOCATIONS)
#define RUVANE_AI_TEST_COUNTS_ALLOCATIONS 1
#endif
#ifdef RUVANE_AI_TEST_COUNTS_ALLOCATIONS
#include <sanitizer/allocator_interface.h>
#endif

struct AiAllocationCounter {
    static std::atomic<int64_t>& Count()
    {
        static std::atomic<int64_t> count{0};
        return count;
    }
    static std::atomic<bool>& On()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static bool Available()
    {
#ifdef RUVANE_AI_TEST_COUNTS_ALLOCATIONS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                          [](const volatile void*, size_t) {
                                              if (On().load())
                                                  ++Count();
                                          },
                                          [](const volatile void*) {}) != 0;
        return installed;
#else
        return false;
#endif
    }
};
