// Seeds of the content descriptor target: one descriptor with every kind of action.
#include "fuzz_seeds.h"

#include <string>

// Emits two descriptors as raw bytes: a full one with seven different actions, and a bare one
// without an XML declaration.
RUVANE_FUZZ_SEEDS(content_desc_fuzz)
{
    // The second text writes its action name in lower case, has no language element around its
    // content, and uses the id 18446744073709551615, which is 2^64 - 1, the largest value that 64
    // bits can hold.
    const std::string seeds[] = {
        "<?xml version=\"1.0\"?>\r\n<CONTENTDESC>\r\n"
        "<ACTION name=\"ADDVEHICLE\" envname=\"Racer\" database_id=\"77\"/>\r\n"
        "<ACTION name=\"UNLOCKVEHICLE\" envname=\"Racer\" database_id=\"77\"/>\r\n"
        "<ACTION name=\"POSTNEWS\" envname=\"key\" mon=\"500\"><fr>Bonjour</fr><us>Hello</us></ACTION>\r\n"
        "<ACTION name=\"DESC\"><us>A pack</us></ACTION>\r\n"
        "<ACTION name=\"ADDRADIOSTATION\" envname=\"Rock\"/>\r\n"
        "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"123\"><us>Hi</us><fr>Salut \xC3\xA9</fr></ACTION>\r\n"
        "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">105;123;123;0;0;1;</ACTION>\r\n"
        "</CONTENTDESC>\r\n",
        "<CONTENTDESC><ACTION name=\"adddbstring\" table=\"t\" id=\"18446744073709551615\">x</ACTION></CONTENTDESC>",
    };
    for (const std::string& seed : seeds)
        emit(std::vector<uint8_t>(seed.begin(), seed.end()));
}
