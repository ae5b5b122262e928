#pragma once
// Registration of seed inputs for the fuzz targets: a seeds/*.cpp file writes the seeds of
// one target with the test fixture writers.
//
//   RUVANE_FUZZ_SEEDS(bank_fuzz) { emit(testsupport::WriteBnk(...)); }

#include <cstdint>
#include <functional>
#include <vector>

using FuzzSeedEmit = std::function<void(const std::vector<uint8_t>&)>;

struct FuzzSeedSet {
    const char* target;
    void (*write)(const FuzzSeedEmit& emit);
};

std::vector<FuzzSeedSet>& FuzzSeedSets();

struct FuzzSeedRegistrar {
    FuzzSeedRegistrar(const char* target, void (*write)(const FuzzSeedEmit&)) { FuzzSeedSets().push_back({target, write}); }
};

#define RUVANE_FUZZ_SEEDS(target)                                                                   \
    static void WriteSeeds_##target(const FuzzSeedEmit& emit);                                     \
    static FuzzSeedRegistrar seedRegistrar_##target(#target, &WriteSeeds_##target);                \
    static void WriteSeeds_##target(const FuzzSeedEmit& emit)
