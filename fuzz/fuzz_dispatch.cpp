// The one fuzz binary: it holds every target and runs the one it is called as. fuzz/<target>
// is a link named after the target; RUVANE_FUZZ_TARGET, when set, names it instead.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define RUVANE_FUZZ_ENTRY(name) extern "C" int RuvaneFuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_dispatch_table.inc"
#undef RUVANE_FUZZ_ENTRY

namespace {

struct FuzzDispatchEntry {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

const FuzzDispatchEntry kFuzzDispatchTargets[] = {
#define RUVANE_FUZZ_ENTRY(name) {#name, &RuvaneFuzz_##name},
#include "fuzz_dispatch_table.inc"
#undef RUVANE_FUZZ_ENTRY
};

int (*fuzzDispatchSelected)(const uint8_t* data, size_t size) = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const char* wanted = std::getenv("RUVANE_FUZZ_TARGET");
    if (!wanted || !*wanted) {
        wanted = *argc > 0 ? (*argv)[0] : "";
        if (const char* slash = std::strrchr(wanted, '/'))
            wanted = slash + 1;
    }
    for (const FuzzDispatchEntry& entry : kFuzzDispatchTargets) {
        if (std::strcmp(entry.name, wanted) == 0) {
            fuzzDispatchSelected = entry.run;
            return 0;
        }
    }
    std::fprintf(stderr, "ruvane_fuzz_all: no fuzz target named '%s'; run it through a link named after one of:\n",
                 wanted);
    for (const FuzzDispatchEntry& entry : kFuzzDispatchTargets)
        std::fprintf(stderr, "  %s\n", entry.name);
    std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzDispatchSelected(data, size);
}
