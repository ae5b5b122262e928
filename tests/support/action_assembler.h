#pragma once
// Assembles short listings of movie actions into the compact action lists the movie
// player runs (2-byte aligned actions, SWF byte offsets for branches), for frame scripts
// (VmfTimeline::Action) and button condition records (VmfButtonCondition::actions).
//
//   Push "score" 1.5; SetVariable
//   loop: Push 1; If loop          branch targets are labels (or raw offsets)
//   GetURL "FSCommand:goma" ""
//   Raw 0x9F 01                    any code with raw data bytes
//
// Statements are separated by newlines or ";". Names are the SWF action names (NextFrame,
// Add, StringExtract, GetProperty, GotoFrame2, ...). The list ends with code 0.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

std::vector<uint8_t> AssembleActions(const std::string& listing);

} // namespace testsupport
