#pragma once
// A cinematic block and the bank of its one scene ("scene01"), both kept at their exact sizes so
// that a read past them is caught, with the binding table the block asks for (no more than its bind fills): what a test
// binds a `CinResCollection` to.

#include "filesystem/bank.h"
#include "game/cinematic/cin_res_collection.h"
#include "support/cinematic_writer.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

struct CinBoundBlock {
    std::vector<uint8_t> block, bankImage;
    BankData bank;
    std::vector<uintptr_t> table;

    // Keeps the block, puts the scene into the bank and sizes the table; false when the bank
    // does not parse.
    bool Prepare(std::vector<uint8_t> blockBytes, std::vector<uint8_t> sceneBytes)
    {
        block = std::move(blockBytes);
        bankImage = WriteCinSceneBank({{"scene01", std::move(sceneBytes)}});
        if (bank.Parse(bankImage.data(), uint32_t(bankImage.size())) != BankData::kOk)
            return false;
        table.assign(CinResCollection::BindingTableSlots(block.data(), block.size(), &bank), 0);
        return true;
    }
    bool BindTo(CinResCollection& collection)
    {
        return collection.Bind(block.data(), block.size(), table.data(), table.size(), &bank);
    }
};

} // namespace testsupport
