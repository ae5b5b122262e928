// Seeds of the picture targets: bookmark files of both versions, camera databases in either
// byte order, and photo tags.
#include "fuzz_seeds.h"

#include "support/mssdb_writer.h"

#include <string>

namespace testsupport {

namespace {

// Turns literal text into seed bytes for the bookmark and photo tag targets, while the camera
// databases come from WriteMssdb. The same three records are written in the default byte order, as
// little-endian, and with a false count.
std::vector<uint8_t> PictureSeedText(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

RUVANE_FUZZ_SEEDS(bookmark_file_fuzz)
{
    emit(PictureSeedText("bookmarks version BO11\r\n\r\n\"Port\"   0 10.50 2.50 -7.25 0.000 0.000 1.000     196609\r\n"
                         "\"Le \"Phare\"\"   3 1.00 2.00 3.00 1.000 0.000 0.000          0\r\n'"));
    emit(PictureSeedText("bookmarks version BO10\r\n\r\n\"Old\" 5 1 2 3 0 0 1\r\n'"));
    emit(PictureSeedText("bookmarks version BO11\r\n\r\n'"));
}

RUVANE_FUZZ_SEEDS(mssdb_fuzz)
{
    std::vector<MssdbRecord> records(3);
    records[0].name = "GARAGE01_1234";
    records[1].category = 1;
    records[1].name = "RACE0001";
    records[2].category = 2;
    records[2].name = "Xc_Dune";
    emit(WriteMssdb(records));
    MssdbOptions little;
    little.littleEndian = true;
    emit(WriteMssdb(records, little));
    MssdbOptions claimed;
    // Claims 300 records where three are written, so the count points past the end of the data.
    claimed.claimedCount = 300;
    emit(WriteMssdb(records, claimed));
}

RUVANE_FUZZ_SEEDS(photo_tag_fuzz)
{
    // The literal is split before the b because a hex escape takes in every hex digit that
    // follows, and b is one.
    emit(PictureSeedText("(N:a\xC2\xB2" "b\xC2\xB5)(ID:1030)(FMT:1)"));
    emit(PictureSeedText("(N:x)(FMT:1)(ID:5)"));
}

} // namespace testsupport
