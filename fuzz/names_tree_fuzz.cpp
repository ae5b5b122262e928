// Names trees: the input is a tree payload behind a small header (entry count, order table),
// wrapped into a valid bank so that every input reaches the tree walks.
#include "filesystem/bank.h"

#include "support/bnk_writer.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint32_t n = 1 + data[0] % 16;
    if (size < 1 + n)
        return 0;
    std::vector<testsupport::BnkEntrySpec> entries(n);
    std::vector<uint8_t> order(data + 1, data + 1 + n);
    std::vector<uint8_t> tree(data + 1 + n, data + size);
    std::vector<uint8_t> image = testsupport::WriteBnkWithTree(entries, tree, order);

    BankData view;
    if (view.Parse(image.data(), uint32_t(image.size())) != BankData::kOk)
        __builtin_trap(); // the wrapper always makes a valid bank
    BankEntry entry;
    for (uint32_t i = 0; i < n; ++i) {
        view.GetEntry(int32_t(i), entry);
        if (!entry.name.empty()) {
            (void)view.FindIndexByName(entry.name.c_str());
            (void)view.FindIndexByName(entry.name.substr(entry.name.size() / 2).c_str());
        }
    }
    // Queries taken from the payload itself.
    std::string query(reinterpret_cast<const char*>(tree.data()), tree.size() < 40 ? tree.size() : 40);
    (void)view.FindIndexByName(query.c_str());
    (void)view.FindIndexByName("");
    return 0;
}
