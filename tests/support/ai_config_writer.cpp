/*
 * Builds the XML by joining strings, with names, values and text inserted as given. Nothing is
 * escaped, so callers must pass characters such as & and < already in XML form.
 */
#include "support/ai_config_writer.h"

#include "support/xtea_cipher.h"

namespace testsupport {

std::string AiConfigDocument(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<AICONFIG version=\"7\">\r\n" + body + "</AICONFIG>\r\n";
}

std::string AiXmlElement(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes,
                         const std::string& children)
{
    std::string text = "<" + name;
    for (const auto& [key, value] : attributes)
        text += " " + key + "=\"" + value + "\"";
    // Empty children and no children look the same here: both give a self-closing element.
    if (children.empty())
        return text + "/>\r\n";
    return text + ">\r\n" + children + "</" + name + ">\r\n";
}

std::string AiXmlText(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + text + "</" + name + ">\r\n";
}

std::string AiBotPersDocument(
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& patterns)
{
    std::string body;
    for (const auto& [name, attributes] : patterns)
        body += AiXmlElement(name, attributes);
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<AIBOTPERS>\r\n" + body + "</AIBOTPERS>\r\n";
}

std::vector<uint8_t> EncipherAiDocument(const std::string& text, const uint32_t key[4])
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    // The cipher gets whole 8-byte blocks and at least two of them. With the terminating zero, 3
    // characters make 4 bytes and grow to 16, while 16 characters make 17 and grow to 24.
    while (bytes.size() % 8 || bytes.size() < 16)
        bytes.push_back(0);
    ChainEncipher(bytes, key);
    return bytes;
}

} // namespace testsupport
