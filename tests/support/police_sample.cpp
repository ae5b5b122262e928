#include "support/police_sample.h"

#include "support/action_assembler.h"
#include "support/ai_config_writer.h"
#include "support/flash_movies.h"
#include "support/sample_game.h"
#include "support/world_bank_writer.h"
#include "support/xtea_cipher.h"

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The inverse of ChainEncipher: the last block is stored plain, each earlier one is its stored
// form XOR the deciphered block after it (taken before that one is turned back).
bool ChainDecipher(std::vector<uint8_t>& buffer, const uint32_t key[4])
{
    if (buffer.size() < 16 || buffer.size() % 8)
        return false;
    const size_t blocks = buffer.size() / 8;
    uint32_t next[2];
    std::memcpy(next, buffer.data() + (blocks - 1) * 8, 8);
    for (size_t k = blocks - 1; k-- > 0;) {
        uint32_t d[2] = {next[0], next[1]};
        XteaDecipherWords(d, key);
        uint32_t c[2];
        std::memcpy(c, buffer.data() + k * 8, 8);
        next[0] = c[0];
        next[1] = c[1];
        c[0] ^= d[0];
        c[1] ^= d[1];
        std::memcpy(buffer.data() + k * 8, c, 8);
    }
    return true;
}

// Deciphers the sample folder's AI configuration, lets `edit` change its text (false: leave the
// file), and writes it back enciphered.
bool EditSampleAiConfiguration(const std::string& folder, const std::function<bool(std::string&)>& edit)
{
    const std::filesystem::path file = std::filesystem::path(folder) / "EURO/BNK/DataBase/AIConfig.xml";
    std::vector<uint8_t> bytes = ReadAll(file);
    if (!ChainDecipher(bytes, kSampleDataBankKey))
        return false;
    const char* plain = reinterpret_cast<const char*>(bytes.data());
    std::string text(plain, strnlen(plain, bytes.size()));
    return edit(text) && WriteAll(file, EncipherAiDocument(text, kSampleDataBankKey));
}

} // namespace

bool AddSamplePoliceSettings(const std::string& folder, const std::string& police, const std::string& infringement)
{
    return EditSampleAiConfiguration(folder, [&](std::string& text) {
        const size_t end = text.rfind("</AICONFIG>");
        if (end == std::string::npos)
            return false;
        const std::string settings =
            AiXmlElement("PoliceParams", {}, police) + AiXmlElement("Infringement", {}, infringement);
        text.insert(end, AiXmlElement("OppAndCop", {}, settings));
        return true;
    });
}

bool EmptySampleTrafficZones(const std::string& folder)
{
    return EditSampleAiConfiguration(folder, [](std::string& text) {
        const std::string attribute = "nb_traffic_per_lane_kilometer=\"";
        size_t zones = 0;
        for (size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at)) {
            at += attribute.size();
            const size_t end = text.find('"', at);
            if (end == std::string::npos)
                return false;
            text.replace(at, end - at, "0");
            ++zones;
        }
        return zones > 0;
    });
}

bool StartSampleInTheOncomingLaneWestOfTheStart(const std::string& path)
{
    // A later line of a command file wins over an earlier one. 2 m west of the road's centre
    // line (the start faces south, the road's traffic comes north on this side) and 20 m short
    // of the knot between its pieces.
    std::ofstream game(std::filesystem::path(path) / "ZeruDU.ini", std::ios::app);
    const float x = kIslandStartX + kSampleOncomingLaneWestPlace[0], z = kIslandStartZ + kSampleOncomingLaneWestPlace[1];
    game << "DEFAULTSTARTPOSITION " << x << " " << IslandHeight(x, z) + 1.0f << " " << z << "\n";
    return bool(game);
}

VmfTimeline FlashOnceSendingSprite(const std::vector<std::pair<int, std::string>>& codes)
{
    VmfTimeline sprite;
    int frame = 1;
    for (const auto& [at, code] : codes) {
        for (; frame < at; ++frame)
            sprite.ShowFrame();
        sprite.Action(AssembleActions("GetURL \"FSCommand:" + code + "\" \"\"")).ShowFrame();
        ++frame;
    }
    sprite.Action(AssembleActions("Stop")).ShowFrame();
    return sprite;
}

bool WriteSampleMovie(const std::string& folder, const std::string& name, const VmfMovie& movie)
{
    const std::vector<uint8_t> bank = FlashMovieBank(name, movie);
    bool ok = true;
    for (const char* resolution : {"HiRes", "LowRes"})
        ok = WriteAll(std::filesystem::path(folder) / "EURO/BNK/Frontend" / resolution / (name + ".bnk"), bank) && ok;
    return ok;
}

} // namespace testsupport
