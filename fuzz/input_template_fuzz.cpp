// Controller templates: any text through the template grammar.
#include "input/input_templates.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    InputTemplate parsed;
    parsed.id = "fuzz";
    ParseInputTemplate(std::string(reinterpret_cast<const char*>(data), size), "fuzz.ini", parsed);
    return 0;
}
