/*
 * Builds file maps and their archives in memory. WritePack appends the files to the archive one
 * after another, fills a record for each as it goes, and hands the records to WriteMapFile, which
 * serialises them in the order it gets them.
 */
#include "support/map_writer.h"

#include "support/byte_writer.h"
#include "support/zc_writer.h"

#include "core/crc32.h"

#include <algorithm>

namespace testsupport {

uint32_t MapKeyOf(const std::string& path)
{
    std::string n = path;
    // Only ASCII letters are folded: "Cars\A.TXT" and "cars/a.txt" get the same key.
    for (char& c : n)
        c = c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return crc::Standard(n.data(), n.size());
}

std::vector<uint8_t> WriteMapFile(char kind, const std::vector<MapRecordSpec>& records)
{
    ByteWriter w;
    // A 5-byte header, then 24 bytes per record, so two records make 53 bytes.
    w.Text("MAP").U8(uint8_t(kind)).U8(0);
    for (const MapRecordSpec& r : records)
        w.U32BE(r.key).U32BE(r.storedSize).U32BE(r.offset).U32BE(r.size).U32BE(r.version).U8(r.compressed).Zeros(3);
    return w.bytes;
}

Pack WritePack(const std::vector<PackFile>& files, char kind, uint32_t version)
{
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The sort is stable, so files with equal keys keep their given order.
    if (kind == '4')
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return MapKeyOf(files[a].path) < MapKeyOf(files[b].path);
        });
    Pack pack;
    for (size_t i : order) {
        const PackFile& f = files[i];
        MapRecordSpec r;
        const std::vector<uint8_t> stored = f.compressed ? WriteZc(f.data) : f.data;
        r.key = MapKeyOf(f.path);
        r.size = uint32_t(f.data.size());
        // Rounded up to whole 2048-byte blocks: 1 byte takes 2048, 2049 take 4096, and an empty
        // file takes none.
        r.storedSize = uint32_t((stored.size() + 2047) / 2048 * 2048);
        r.offset = uint32_t(pack.big.size());
        r.version = version;
        r.compressed = f.compressed;
        pack.big.insert(pack.big.end(), stored.begin(), stored.end());
        pack.big.resize(r.offset + r.storedSize, 0);
        pack.records.push_back(r);
    }
    pack.map = WriteMapFile(kind, pack.records);
    return pack;
}

} // namespace testsupport
