#include "flash/implementation/flash_action_program.h"

#include "flash/implementation/flash_image.h"

#include <algorithm>
#include <cstring>

namespace {

// The code at pos; 0 past the end, and for an action whose data would run past the end.
uint16_t ProgramCode(const uint8_t* data, uint32_t size, uint32_t pos)
{
    if (pos > size || size - pos < 2)
        return 0;
    const uint16_t code = flashimage::LoadU16(data + pos);
    if (code >= 0x80 && (size - pos < 4 || uint32_t(flashimage::LoadU16(data + pos + 2)) > size - pos - 4))
        return 0;
    return code;
}

// A text of the action data: cut at the end of the data and at 31 bytes; gives the bytes
// taken, the terminator included.
uint32_t ProgramText(const uint8_t* p, uint32_t available, char* out)
{
    uint32_t n = 0;
    while (n < available && p[n] && n + 1 < 32) {
        out[n] = char(p[n]);
        ++n;
    }
    out[n] = 0;
    uint32_t used = n;
    while (used < available && p[used])
        ++used;
    return used < available ? used + 1 : used;
}

FlashActionKind ProgramKind(uint16_t code)
{
    switch (code) {
    case 0x0A: return kFlashOpAdd;
    case 0x0B: return kFlashOpSubtract;
    case 0x0C: return kFlashOpMultiply;
    case 0x0D: return kFlashOpDivide;
    case 0x0E: return kFlashOpEquals;
    case 0x0F: return kFlashOpLess;
    case 0x12: return kFlashOpNot;
    case 0x1C: return kFlashOpGetVariable;
    case 0x1D: return kFlashOpSetVariable;
    case 0x96: return kFlashOpPush;
    case 0x99: return kFlashOpJump;
    case 0x9D: return kFlashOpIf;
    default: return kFlashOpOther;
    }
}

// A Push's kind from its constants and the action after it.
FlashActionKind ProgramPushKind(const FlashActionOp& op, const FlashActionItem* items, uint16_t nextCode)
{
    if (op.items == 0)
        return kFlashOpPush;
    const FlashActionItem& last = items[op.firstItem + op.items - 1];
    if (nextCode == 0x1C && last.text)
        return kFlashOpPushGet;
    if (nextCode == 0x1D && op.items == 2 && items[op.firstItem].text)
        return kFlashOpPushSet;
    if (op.items == 1)
        return last.text ? kFlashOpPushText : kFlashOpPushNumber;
    return kFlashOpPush;
}

int16_t ProgramBranch(const uint8_t* data, const FlashActionOp& op)
{
    return op.length >= 2 ? int16_t(flashimage::LoadU16(data + op.pos + 4)) : 0;
}

} // namespace

void FlashActionProgram::Decode(const uint8_t* data, uint32_t listSize)
{
    size = listSize;
    ops.clear();
    items.clear();
    uint32_t pos = 0, offset = 0, index = 0;
    for (;;) {
        FlashActionOp op;
        op.code = data ? ProgramCode(data, listSize, pos) : 0;
        op.pos = pos;
        op.offset = offset;
        op.index = index;
        op.kind = ProgramKind(op.code);
        if (op.code >= 0x80)
            op.length = flashimage::LoadU16(data + pos + 2);
        if (op.code == 0x96) {
            const uint8_t* d = data + pos + 4;
            const uint32_t n = op.length;
            op.firstItem = uint32_t(items.size());
            uint32_t at = 0;
            while (n - at >= 2) {
                FlashActionItem item;
                const uint8_t type = d[at++];
                if (type == 0) {
                    item.text = true;
                    item.place = pos + 4 + at;
                    at += ProgramText(d + at, n - at, item.value);
                    item.length = uint8_t(std::strlen(item.value));
                } else {
                    if (n - at < 4)
                        break;
                    item.number = flashimage::LoadF32(d + at);
                    at += 4;
                }
                items.push_back(item);
            }
            op.items = uint32_t(items.size()) - op.firstItem;
        }
        ops.push_back(op);
        if (op.code == 0)
            break;
        if (op.code < 0x80) {
            pos += 2;
            offset += 1;
        } else {
            pos += 4 + op.length + (op.length & 1);
            offset += 3 + op.length;
        }
        ++index;
    }
    // A branch lands on the first action that starts at or after its target SWF offset, or
    // on the end.
    const auto landing = [&](int64_t target) {
        const auto at = std::lower_bound(ops.begin(), ops.end() - 1, target,
                                         [](const FlashActionOp& op, int64_t t) { return int64_t(op.offset) < t; });
        return uint32_t(at - ops.begin());
    };
    for (size_t i = 0; i + 1 < ops.size(); ++i) {
        FlashActionOp& op = ops[i];
        if (op.code == 0x96)
            op.kind = ProgramPushKind(op, items.data(), ops[i + 1].code);
        if (op.code == 0x99 || op.code == 0x9D)
            op.landing = landing(int64_t(ops[i + 1].offset) + ProgramBranch(data, op));
        else if (op.code == 0x8D)
            op.landing = landing(int64_t(op.offset) + ProgramBranch(data, op));
    }
    // The runs of actions that one case takes (the If's landing is known by now).
    for (size_t i = 0; i + 1 < ops.size(); ++i) {
        FlashActionOp& op = ops[i];
        if (op.code == 0x0A && ops[i + 1].code == 0x1D)
            op.kind = kFlashOpAddSet;
        else if (op.code == 0x0F && i + 2 < ops.size() && ops[i + 1].code == 0x12 && ops[i + 2].code == 0x9D) {
            op.kind = kFlashOpLessNotIf;
            op.landing = ops[i + 2].landing;
        }
    }
    const uint32_t end = ops.back().pos;
    const uint32_t read = end < listSize ? std::min(listSize, end + 4) : listSize;
    bytes.assign(data, data + (data ? read : 0));
}

bool FlashActionProgram::Matches(const uint8_t* data, uint32_t listSize) const
{
    return listSize == size && (bytes.empty() || std::memcmp(bytes.data(), data, bytes.size()) == 0);
}

std::shared_ptr<FlashActionProgram> FlashActionPrograms::Get(const uint8_t* data, uint32_t size)
{
    std::shared_ptr<FlashActionProgram>& kept = lists_[data];
    if (kept && kept->Matches(data, size))
        return kept;
    if (lists_.size() > kMaxLists) {
        // A movie runs far fewer lists; past that the lists are decoded anew.
        lists_.clear();
        std::shared_ptr<FlashActionProgram>& fresh = lists_[data];
        fresh = std::make_shared<FlashActionProgram>();
        fresh->Decode(data, size);
        return fresh;
    }
    // A list still running (a nested run replaced it) keeps its own copy.
    kept = std::make_shared<FlashActionProgram>();
    kept->Decode(data, size);
    return kept;
}
