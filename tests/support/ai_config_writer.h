#pragma once
// Writers of the AI's two XML files, AIConfig.xml and AIBotPers.xml: documents built from the
// elements a test gives, as text and in the enciphered form the retail data stores.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The XML declaration and an AICONFIG root (version 7) around `body`.
std::string AiConfigDocument(const std::string& body);
// An element with attributes and optional children: <name a="1" ...>children</name>.
std::string AiXmlElement(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes,
                         const std::string& children = {});
// An element holding only text: <name>text</name>.
std::string AiXmlText(const std::string& name, const std::string& text);
// An AIBOTPERS root around the patterns, each "BotPers_d_b_p" with its attributes.
std::string AiBotPersDocument(
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& patterns);
// The document as the retail data stores it: its text and a terminating zero, padded with
// zeros to a multiple of 8, then enciphered in the data banks' chained form.
std::vector<uint8_t> EncipherAiDocument(const std::string& text, const uint32_t key[4]);

} // namespace testsupport
