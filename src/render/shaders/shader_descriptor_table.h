#pragma once
// The shader descriptor table: every shader permutation the render context preloads, with
// the parameter flags the scene renderer reads. The rows are data of the shader build, kept
// as text (data/ruvane_data/shader_descriptors.txt of the source tree, built into the
// program; GetBuiltInShaderDescriptorTable), one row a line:
//
//   <source offset> <hashcode> <vs|ps> <flags> <flags2> <family> <constant map>
//
// Numbers are decimal or 0x-hexadecimal; the two flag words are the vertex flags of a vertex
// shader and the pixel flags of a pixel shader. Empty lines and lines starting with '#' are
// skipped.

#include "render/shaders/shader_binary_cache.h"

#include <deque>
#include <string>
#include <vector>

class ShaderDescriptorTable {
public:
    // Replaces the rows by the file's. False (logged) when the file cannot be read or a line
    // is malformed; the rows read before a malformed line are kept.
    bool Load(const std::string& path);
    // Parses the text of a table file; the source name is used in messages.
    bool Parse(const std::string& text, const char* sourceName);

    const std::vector<ShaderDescriptor>& Rows() const { return rows_; }

private:
    const char* InternFamily(const std::string& name);

    std::vector<ShaderDescriptor> rows_;
    std::deque<std::string> families_; // the rows point at these names
};

// The table built into the program, parsed on first use.
const ShaderDescriptorTable& GetBuiltInShaderDescriptorTable();
