/*
 * Turns text rows into shader descriptors, read from a file or built into the program. Both
 * sources end in Parse, which drops the old rows, splits each line into words and stops at the
 * first malformed one. Family names go through InternFamily into a deque that the rows point into;
 * Parse clears only the rows, so names from earlier parses remain and are reused.
 */
#include "render/shaders/shader_descriptor_table.h"

#include "core/logger.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

#include "render/shaders/shader_descriptor_rows.inc"

bool DescriptorParseNumber(const std::string& word, uint64_t limit, uint64_t* value)
{
    // strtoull would accept a sign and wrap a negative number into a large one, so signs are
    // refused first.
    if (word.empty() || word[0] == '-' || word[0] == '+')
        return false;
    // strtoull reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 0);
    // Text left after the number, as in 12x, rejects the word.
    if (errno != 0 || *end != '\0' || v > limit)
        return false;
    *value = v;
    return true;
}

} // namespace

const char* ShaderDescriptorTable::InternFamily(const std::string& name)
{
    for (const std::string& f : families_)
        if (f == name)
            return f.c_str();
    // A deque does not move its elements on push_back, so the pointers held by earlier rows stay
    // valid.
    families_.push_back(name);
    return families_.back().c_str();
}

bool ShaderDescriptorTable::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        rows_.clear();
        LOG_ERROR("Shader descriptor table '%s' does not exist\n", path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), path.c_str());
}

bool ShaderDescriptorTable::Parse(const std::string& text, const char* sourceName)
{
    rows_.clear();
    std::istringstream lines(text);
    std::string line;
    unsigned lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty() || w[0][0] == '#')
            continue;
        ShaderDescriptor row;
        uint64_t source = 0, hashcode = 0, flags = 0, flags2 = 0, map = 0;
        // The word count is tested first, which keeps the indexing after it in range.
        const bool ok = w.size() == 7 && DescriptorParseNumber(w[0], UINT64_MAX, &source) &&
                        DescriptorParseNumber(w[1], UINT64_MAX, &hashcode) && (w[2] == "vs" || w[2] == "ps") &&
                        DescriptorParseNumber(w[3], UINT32_MAX, &flags) && DescriptorParseNumber(w[4], UINT32_MAX, &flags2) &&
                        DescriptorParseNumber(w[6], 255, &map);
        if (!ok) {
            LOG_ERROR("Shader descriptor table '%s': line %u is malformed\n", sourceName, lineNumber);
            return false;
        }
        row.sourceOffset = source;
        row.hashcode = hashcode;
        row.stage = w[2] == "vs" ? 1u : 0u;
        if (row.stage == 1) {
            row.vsParamFlags = uint32_t(flags);
            row.vsParamFlags2 = uint32_t(flags2);
        } else {
            row.psParamFlags = uint32_t(flags);
            row.psParamFlags2 = uint32_t(flags2);
        }
        row.family = InternFamily(w[5]);
        row.constantMap = uint8_t(map);
        rows_.push_back(row);
    }
    return true;
}

const ShaderDescriptorTable& GetBuiltInShaderDescriptorTable()
{
    // Parsed in place: the rows point at the table's own family names.
    static ShaderDescriptorTable table;
    // The initialiser of a static runs once, so the table is filled on the first call and only
    // returned afterwards.
    static const bool parsed = table.Parse(kBuiltInShaderDescriptorRows, "built-in shader descriptors");
    ASSERT(parsed);
    return table;
}
