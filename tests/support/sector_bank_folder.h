#pragma once
// Sector banks on disk for tests: a bank file of a sector with its two instance placement
// resources (".PMI" images from the placement writer) at their entry types, written below a
// temporary folder.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class TempDir;
struct PmiSpec;

// The bank bytes: resource 5/10 holds layer0, 5/13 layer1 (an empty spec writes no entry).
std::vector<uint8_t> WriteSectorBank(const PmiSpec* layer0, const PmiSpec* layer1);
// Writes it as `relative` below the folder ("Level_0/Sector-1-2-3-5.bnk").
void WriteSectorBankFile(const TempDir& folder, const std::string& relative, const PmiSpec* layer0,
                         const PmiSpec* layer1);

} // namespace testsupport
