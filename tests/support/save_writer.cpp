/*
 * Builds the byte images of save data: a profile list, the common settings and a career file. Each
 * section function fills a ByteWriter of its own and returns the bytes, and CareerFileImage joins
 * the career's sections in a fixed order. Few fields carry a tag, so the order of the writes, the
 * field widths and the fixed entry counts are themselves the layout. Numbers go out big-endian
 * unless a line says otherwise. Some values are enciphered with XTEA in blocks of two words inside
 * their section; EncipherSaveImage is a separate step over a whole finished image.
 */
#include "support/save_writer.h"

#include "support/xtea_cipher.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

// CRC-32 with the reflected polynomial, one bit at a time: 0 - (crc & 1) is all ones when the low
// bit is set and zero otherwise, so the polynomial goes in without a branch. "123456789" gives
// 0xCBF43926.
uint32_t SaveWriterCrc32(const std::string& text)
{
    uint32_t crc = 0xFFFFFFFFu;
    // Unsigned, so that a byte above 0x7F is not sign-extended into the upper bits of the CRC.
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Runs the cipher in place over each whole 8-byte block, its two words taken in the machine's own
// byte order. A tail shorter than 8 bytes stays as it is.
template <typename Cipher>
void SaveWriterEachBlock(std::vector<uint8_t>& image, Cipher cipher)
{
    for (size_t offset = 0; offset + 8 <= image.size(); offset += 8) {
        uint32_t words[2];
        std::memcpy(words, image.data() + offset, 8);
        cipher(words);
        std::memcpy(image.data() + offset, words, 8);
    }
}

} // namespace

// Only the low 16 bits of the CRC are kept ("123456789" gives 0x3926), so two different names can
// share a key.
uint64_t ProfileKey(const std::string& name)
{
    return SaveWriterCrc32(name) & 0xFFFFu;
}

std::vector<uint8_t> ProfileListFile(const std::vector<std::string>& names, uint64_t defaultKey)
{
    ByteWriter w;
    for (const std::string& name : names)
        w.U16LE(uint16_t(name.size())).Text(name);
    // The 0xFFFF stands where the next name's length would and ends the list, so no name may be
    // 65535 bytes long. Lengths and key are little-endian here.
    w.U16LE(0xFFFF).U64LE(defaultKey);
    return w.bytes;
}

// Nothing in this image is enciphered, the password included; a caller that wants it so passes the
// result to EncipherSaveImage.
std::vector<uint8_t> CommonDataImage(const CommonDataSpec& c)
{
    ByteWriter w;
    // A field of fixed width: the length written is the field's and not the text's. A longer text
    // is cut, a shorter one filled with zeros, and one that fills the field has no zero after it.
    auto text = [&w](const std::string& value, uint16_t length) {
        w.U16BE(length);
        for (uint16_t i = 0; i < length; ++i)
            w.U8(i < value.size() ? uint8_t(value[i]) : 0);
    };
    // Unlike `text`, this writes the text's own length and no padding, so the size of a binding
    // varies.
    auto string = [&w](const std::string& value) { w.U16BE(uint16_t(value.size())).Text(value); };
    w.U32BE(c.fileId);
    text(c.language, 16);
    w.U32BE(uint32_t(c.imperial));
    // The display options go in the order 1, 4, 2.
    for (int32_t v : {c.displayOption1, c.displayOption4, c.displayOption2, c.gpsRotation, c.helpSystem})
        w.U32BE(uint32_t(v));
    w.F32BE(c.gamma).F32BE(c.radialBlur).F32BE(c.shakeCamera);
    w.U32BE(uint32_t(c.subtitles)).U32BE(uint32_t(c.gearbox));
    w.F32BE(c.pad).F32BE(c.bar).F32BE(c.mouse).F32BE(c.quiver);
    w.U32BE(uint32_t(c.drivingAid)).U32BE(uint32_t(c.reserved));
    w.U32BE(uint32_t(c.stakeSwitch)).U32BE(uint32_t(c.stakeValue)).U32BE(uint32_t(c.wheel));
    w.F32BE(c.linearity);
    for (int32_t v : {c.mouseInvert, c.autoClutch, c.hShifter, c.headTracking, c.ffbInvert})
        w.U32BE(uint32_t(v));
    w.F32BE(c.seatHeight).F32BE(c.seatPosition);
    w.U32BE(uint32_t(c.cameraView)).U32BE(uint32_t(c.padConfig));
    w.U32BE(uint32_t(c.onlineProfile)).U32BE(uint32_t(c.formFlag));
    text(c.nickname, c.nicknameLength);
    text(c.email, c.emailLength);
    text(c.password, c.passwordLength);
    w.U32BE(c.keyMapMagic);
    // The binding count and the bindings follow only this magic; after another value the online
    // options come at once.
    if (c.keyMapMagic == 0x4B4D4150u) {
        w.U32BE(uint32_t(c.bindings.size()));
        for (const SavedBindingSpec& b : c.bindings) {
            string(b.action);
            string(b.control);
            string(b.display);
            w.U8(b.kind).U8(b.subkind).U8(b.ordinal);
            // The identifier's words as a GUID lays them out: little-endian in memory.
            w.U32BE(uint32_t(b.id[0]) | uint32_t(b.id[1]) << 8 | uint32_t(b.id[2]) << 16 | uint32_t(b.id[3]) << 24);
            // The two 16-bit parts are turned round like the word before them: bytes 05 06 are
            // stored as 06 05. The last eight bytes keep their order.
            w.U16BE(uint16_t(b.id[4] | b.id[5] << 8)).U16BE(uint16_t(b.id[6] | b.id[7] << 8));
            w.Bytes(b.id.data() + 8, 8);
            w.U8(b.flag1).U8(b.flag2);
        }
    }
    w.Bytes(c.onlineOptions.data(), 9);
    for (uint32_t v : {c.width, c.height, c.refresh, c.antiAliasing, c.hdr, c.detail})
        w.U32BE(v);
    w.U32BE(c.identity[0]);
    // The second word goes out as two 16-bit halves, the low one first: 0x11223344 is stored as 33
    // 44 11 22. The last two words are little-endian.
    w.U16BE(uint16_t(c.identity[1])).U16BE(uint16_t(c.identity[1] >> 16));
    w.U32LE(c.identity[2]).U32LE(c.identity[3]);
    w.F32BE(c.voiceVolume).F32BE(c.voiceThreshold).F32BE(c.voiceInput);
    w.U8(c.loopBack).U8(c.playerVoices);
    w.U32BE(c.speakerMode).U32BE(uint32_t(c.channels.size()));
    for (const auto& [volume, flag] : c.channels)
        w.F32BE(volume).U32BE(flag);
    w.U64BE(c.stationKey).F32BE(c.radioVolume);
    return w.bytes;
}

// Always 128 pairs: a missing one is two zero lengths (4 bytes), and entries past the 128th are
// dropped.
std::vector<uint8_t> MiscSection(const std::vector<std::pair<std::string, std::string>>& entries)
{
    ByteWriter w;
    for (size_t i = 0; i < 128; ++i) {
        const std::string key = i < entries.size() ? entries[i].first : std::string();
        const std::string value = i < entries.size() ? entries[i].second : std::string();
        w.U16BE(uint16_t(key.size())).Text(key).U16BE(uint16_t(value.size())).Text(value);
    }
    return w.bytes;
}

// Always 100 items and the spare word, 804 bytes; places without an item hold the pair 1, 0.
std::vector<uint8_t> ItemTableSection(const std::vector<std::pair<uint32_t, uint32_t>>& items, uint32_t spare)
{
    ByteWriter w;
    for (size_t i = 0; i < 100; ++i) {
        const auto item = i < items.size() ? items[i] : std::pair<uint32_t, uint32_t>{1, 0};
        w.U32BE(item.first).U32BE(item.second);
    }
    w.U32BE(spare);
    return w.bytes;
}

// Always 500 entries of 24 bytes, each three enciphered blocks, then the pool's size and its
// words. The pool is cut or filled with zeros to `poolSize`, whatever the vector holds.
std::vector<uint8_t> RankingSection(const std::vector<RankingEntrySpec>& entries, const std::vector<uint32_t>& pool,
                                    const uint32_t key[4], uint32_t poolSize)
{
    ByteWriter w;
    auto block = [key](uint32_t first, uint32_t second) {
        uint32_t words[2] = {first, second};
        XteaEncipherWords(words, key);
        return std::pair<uint32_t, uint32_t>{words[0], words[1]};
    };
    for (size_t i = 0; i < 500; ++i) {
        RankingEntrySpec e;
        if (i < entries.size())
            e = entries[i];
        else
            e = {0x00000000FFFFFFFFull, -1, 0.0f, 9, 0xFFFFFFFFu};
        uint32_t valueBits;
        std::memcpy(&valueBits, &e.value, 4);
        // An unused entry's value is all ones as bits, a pattern the 0.0f set above does not give,
        // so it is replaced after the copy.
        if (i >= entries.size())
            valueBits = 0xFFFFFFFFu;
        const auto k = block(uint32_t(e.key), uint32_t(e.key >> 32));
        // The key block as one 64-bit value of its little-endian memory bytes.
        w.U64BE(uint64_t(k.first) | uint64_t(k.second) << 32);
        const auto r = block(uint32_t(e.rank), valueBits);
        // Here the first enciphered word leads. In the key's 64-bit value above it is the low
        // half, so there the second word comes first in the file.
        w.U32BE(r.first).U32BE(r.second);
        const auto sp = block(e.splitCount, e.splitIndex);
        w.U32BE(sp.first).U32BE(sp.second);
    }
    w.U32BE(poolSize);
    for (uint32_t i = 0; i < poolSize; ++i)
        w.U32BE(i < pool.size() ? pool[i] : 0);
    return w.bytes;
}

// The zeros fill the last block, as the cipher takes 8 bytes at a time: 13 bytes become 16, while
// 16 or none stay as they are. DecipherSaveImage does not take the padding off again.
void EncipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4])
{
    while (image.size() % 8)
        image.push_back(0);
    SaveWriterEachBlock(image, [key](uint32_t words[2]) { XteaEncipherWords(words, key); });
}

void DecipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4])
{
    SaveWriterEachBlock(image, [key](uint32_t words[2]) { XteaDecipherWords(words, key); });
}

namespace {

// A block's two words as the sections store them (the enciphered halves).
void SaveWriterBlock(ByteWriter& w, uint32_t first, uint32_t second, const uint32_t key[4])
{
    uint32_t words[2] = {first, second};
    XteaEncipherWords(words, key);
    w.U32BE(words[0]).U32BE(words[1]);
}

// The float's bit pattern, so that it can pass through the cipher as a word: 1.0f gives
// 0x3F800000.
uint32_t SaveWriterFloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// A 16-bit length and the bytes, padded with zeros to the length.
void SaveWriterBuffer(ByteWriter& w, const std::string& text, uint16_t length)
{
    w.U16BE(length);
    std::string padded = text.substr(0, length);
    padded.resize(length, '\0');
    w.Bytes(padded.data(), padded.size());
}

void SaveWriterString(ByteWriter& w, const std::string& text)
{
    w.U16BE(uint16_t(text.size()));
    w.Bytes(text.data(), text.size());
}

} // namespace

std::vector<uint8_t> DriverSection(const DriverSectionSpec& spec, const uint32_t key[4])
{
    ByteWriter w;
    w.U32BE(spec.id);
    SaveWriterBuffer(w, spec.name, 32);
    // A 32-bit value takes a whole block of its own, with zero as the other half.
    SaveWriterBlock(w, uint32_t(spec.money), 0, key);
    SaveWriterBlock(w, uint32_t(spec.coupons), 0, key);
    SaveWriterBlock(w, SaveWriterFloatBits(spec.distance), 0, key);
    w.U16BE(spec.currentCar);
    w.U32BE(spec.clubFlag);
    // A 64-bit value fills its block, low half first.
    SaveWriterBlock(w, uint32_t(spec.house), uint32_t(spec.house >> 32), key);
    w.U32BE(spec.storedWord).U32BE(spec.tutorialStep).U32BE(uint32_t(spec.tutorialSubStep)).U32BE(uint32_t(spec.online));
    SaveWriterString(w, spec.clubName);
    return w.bytes;
}

// Always 640 places of 80 bytes, 51200 in all, so a place's offset follows from its index alone.
std::vector<uint8_t> GarageSection(const std::vector<GaragePlaceSpec>& places, const uint32_t key[4])
{
    ByteWriter w;
    for (size_t i = 0; i < 640; ++i) {
        GaragePlaceSpec p = i < places.size() ? places[i] : GaragePlaceSpec{};
        // A carId of 0 means no car: the car's own fields then take fixed empty values, whatever
        // else the place holds.
        const bool car = p.carId != 0;
        w.U32BE(uint32_t(car ? p.uniqueId : -1));
        SaveWriterBlock(w, car ? p.carId : 0, 0, key);
        w.U8(car ? p.state : 2);
        w.U64BE(~uint64_t(0));
        // Even a block of zeros is enciphered, so that it reads as zeros once deciphered.
        SaveWriterBlock(w, 0, 0, key);
        w.U32BE(0);
        w.U8(uint8_t(car ? p.colour : -1)).U8(uint8_t(car ? p.rim : -1)).U8(uint8_t(car ? p.interior : -1));
        for (int c = 0; c < 16; ++c)
            w.U8(0);
        w.U32BE(0);
        w.U32BE(SaveWriterFloatBits(car ? p.mileage : 0.0f));
        w.U64BE(0);
        // The house and the flags belong to the place, so they are written without a car too.
        SaveWriterBlock(w, uint32_t(p.house), uint32_t(p.house >> 32), key);
        w.U32BE(p.flags);
    }
    return w.bytes;
}

std::vector<uint8_t> CarReserveSection(uint32_t seed, uint32_t elapsed, uint32_t arrived, uint32_t reserved)
{
    ByteWriter w;
    w.U32BE(seed).U32BE(elapsed).U32BE(arrived).U32BE(reserved);
    return w.bytes;
}

std::vector<uint8_t> StatisticsSection(const StatisticsSectionSpec& spec, const uint32_t key[4])
{
    ByteWriter w;
    w.U32BE(49411);
    // Blocks 0 to 8 enciphered; of block 8 only the first stored half goes in.
    for (int b = 0; b < 9; ++b) {
        // Nine blocks take 18 counters but store 17 words. The last counter still counts, since
        // the cipher mixes both words into the half that is kept.
        uint32_t words[2] = {spec.counters[2 * b], spec.counters[2 * b + 1]};
        XteaEncipherWords(words, key);
        w.U32BE(words[0]);
        if (b < 8)
            w.U32BE(words[1]);
    }
    auto time = [&](int i) {
        uint64_t bits;
        std::memcpy(&bits, &spec.times[i], 8);
        uint32_t words[2] = {uint32_t(bits), uint32_t(bits >> 32)};
        XteaEncipherWords(words, key);
        // The enciphered bytes as one 64-bit value in memory order.
        w.U64BE(uint64_t(words[0]) | uint64_t(words[1]) << 32);
    };
    for (int i = 0; i < 9; ++i)
        time(i);
    // The last two times are stored in swapped order, 10 before 9.
    time(10);
    time(9);
    for (int b = 0; b < 4; ++b)
        SaveWriterBlock(w, 0, 0, key);
    for (int p = 0; p < 8; ++p)
        SaveWriterBlock(w, spec.resultWords[2 * p], spec.resultWords[2 * p + 1], key);
    for (uint32_t word : spec.plainWords)
        w.U32BE(word);
    w.U32BE(49411);
    return w.bytes;
}

std::vector<uint8_t> MailboxSection(const std::vector<MailSpec>& places)
{
    ByteWriter w;
    for (size_t i = 0; i < 64; ++i) {
        MailSpec m = i < places.size() ? places[i] : MailSpec{};
        w.U8(m.heading).U8(m.layout);
        SaveWriterBuffer(w, m.title, 144);
        SaveWriterBuffer(w, m.text, 2048);
        SaveWriterBuffer(w, std::string(m.extra.begin(), m.extra.end()), 160);
        w.U32BE(uint32_t(m.highlightedRank));
        w.U64BE(m.spotKey);
        w.U16BE(m.date);
        for (uint32_t v : m.values)
            w.U32BE(v);
        SaveWriterBuffer(w, m.clubName, 16);
        SaveWriterBuffer(w, m.clubDescription, 32);
        w.U8(m.firstFlag).U8(m.answered);
        // The first two letters make one number, the first in the higher byte: "en" gives 101 *
        // 256 + 110 = 25966. A shorter code gives 0, and further letters are ignored.
        const uint32_t language =
            m.language.size() >= 2 ? uint32_t(uint8_t(m.language[0])) * 256 + uint8_t(m.language[1]) : 0;
        w.U32BE(language);
        // This number closes each of the 64 mails, not the section as a whole.
        w.U32BE(49411);
    }
    return w.bytes;
}

// The two counts are written as given and not taken from the lists. The lists always fill 100 and
// 64 entries of 15 bytes, so the section is 2468 bytes long.
std::vector<uint8_t> NewsListSection(uint32_t countA, uint32_t countB, const std::vector<NewsEntrySpec>& listA,
                                     const std::vector<NewsEntrySpec>& listB)
{
    ByteWriter w;
    w.U32BE(countA).U32BE(countB);
    auto list = [&](const std::vector<NewsEntrySpec>& entries, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const NewsEntrySpec e = i < entries.size() ? entries[i] : NewsEntrySpec{};
            w.U32BE(e.id).U8(e.used).U16BE(e.date).U32BE(e.values[0]).U32BE(e.values[1]);
        }
    };
    list(listA, 100);
    list(listB, 64);
    return w.bytes;
}

std::vector<uint8_t> RoadDiscoverySection(const std::vector<std::pair<uint32_t, uint64_t>>& words, const uint32_t key[4])
{
    // The input is sparse: words not named stay zero, an index of 2600 or more is ignored, and the
    // last pair for an index wins.
    std::vector<uint64_t> plain(2600, 0);
    for (const auto& [index, bits] : words)
        if (index < plain.size())
            plain[index] = bits;
    ByteWriter w;
    for (uint64_t bits : plain)
        SaveWriterBlock(w, uint32_t(bits), uint32_t(bits >> 32), key);
    return w.bytes;
}

} // namespace testsupport

namespace testsupport {

uint32_t CareerAccountCrc(const std::string& text)
{
    return text.empty() ? 0 : SaveWriterCrc32(text);
}

std::vector<uint8_t> AvatarSectionBytes(uint16_t style, uint16_t tag, const std::vector<uint8_t>& opaque)
{
    ByteWriter configuration;
    configuration.U16BE(0x5053).U16BE(style).U16BE(0).U16BE(0).U16BE(0);
    for (int i = 0; i < 18; ++i)
        configuration.U16BE(0xFFF0); // no clothe, colour 0
    configuration.Zeros(17);
    ByteWriter w;
    // The configuration is 63 bytes: five 16-bit words, eighteen more and 17 zeros.
    w.U16BE(uint16_t(configuration.Size())).Bytes(configuration.bytes);
    // 4098 counts the tag's 2 bytes and the 4096-byte block after it, so it must change with the
    // block's size.
    w.U16BE(4098).U16BE(tag);
    std::vector<uint8_t> block(4096, 0);
    std::copy_n(opaque.begin(), std::min<size_t>(opaque.size(), block.size()), block.begin());
    w.Bytes(block);
    return w.bytes;
}

std::vector<uint8_t> AchievementsSection(const AchievementsSectionSpec& spec, const uint32_t key[4])
{
    ByteWriter w;
    for (uint32_t counter : spec.counters)
        SaveWriterBlock(w, counter, 0, key);
    for (size_t i = 0; i < 150; ++i)
        w.U8(i < spec.botsBeaten.size() && spec.botsBeaten[i] ? 1 : 0);
    for (uint32_t car : spec.rewardCars)
        SaveWriterBlock(w, car, 0, key);
    // Without the checks their count is left out as well, which is not the same as a count of 0.
    if (spec.withChecks) {
        w.U32BE(uint32_t(spec.checkStates.size()));
        for (uint32_t state : spec.checkStates)
            w.U32BE(state);
    }
    return w.bytes;
}

std::vector<uint8_t> CareerFileImage(const CareerFileSpec& spec, const uint32_t key[4])
{
    ByteWriter w;
    w.U32BE(spec.version).U32BE(spec.saveCounter);
    w.U32BE(CareerAccountCrc(spec.nickname)).U32BE(CareerAccountCrc(spec.email));
    // Without the password's CRC a zero takes its place, so the header stays five words and the
    // driver section starts at byte 20.
    w.U32BE(spec.passwordCrc ? CareerAccountCrc(spec.password) : 0);
    w.Bytes(DriverSection(spec.driver, key));
    w.Bytes(GarageSection(spec.garage, key));
    // No entries given: the section still has its full 500 filler entries, as the mailbox and news
    // list have their fixed places.
    w.Bytes(RankingSection({}, {}, key));
    w.Bytes(MailboxSection({}));
    w.Bytes(NewsListSection(0, 0, {}, {}));
    w.Bytes(AvatarSectionBytes(spec.avatarStyle, 0, spec.avatarBlock));
    w.Bytes(ItemTableSection({}, 0));
    w.Bytes(RoadDiscoverySection(spec.roadWords, key));
    w.Bytes(MiscSection(spec.misc));
    w.Bytes(CarReserveSection(0, 0, 0, 0));
    w.Bytes(AchievementsSection(spec.achievements, key));
    w.Bytes(StatisticsSection(spec.statistics, key));
    // The image may end here. Otherwise the tutorial bytes follow with no length before them, and
    // the change counter is the last four bytes.
    if (!spec.withChange)
        return w.bytes;
    w.Bytes(spec.tutorial);
    w.U32BE(spec.changeCounter);
    return w.bytes;
}

} // namespace testsupport
