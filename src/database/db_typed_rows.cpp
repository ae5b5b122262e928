// The typed rows of the clothes, brands, shops and bots tables, decoded from the row blocks
// at every load once the references resolved.

#include "database/db_bot_row.h"
#include "database/db_row_bytes.h"
#include "database/gs_database.h"

#include <cstring>

namespace {

// Letters whose cell holds a text pointer once the table is loaded: 'h' and 'u' cells are looked
// up while the rows are parsed, 'l' cells when the references resolve.
bool IsTextLetter(char letter)
{
    return letter == 'h' || letter == 'u' || letter == 'l';
}

} // namespace

// One vector for the whole process, made on first use. BuildTypedRows clears and refills it, so a
// reference to one of its elements must not be kept across a load.
std::vector<DbBotRow>& DbBotRows()
{
    static std::vector<DbBotRow> rows;
    return rows;
}

// Scans the brand rows in order and takes the first match, by 64-bit id for an 'x' field and by
// text for a text field. The result is the brand row's own text, not a copy, and nullptr when no
// brand matches or the field has another letter.
const char* GSDatabase::ShopBrandCode(const uint8_t* shop) const
{
    const DbHeaderField* third = readers_[kDbCarShops].headerFields.size() > 2 ? &readers_[kDbCarShops].headerFields[2]
                                                                              : nullptr;
    // The brand cell is read at the fixed offset 16, so a header that puts its third field
    // elsewhere is turned away before those bytes are taken for a brand.
    if (!shop || !third || third->offset != 16 || !RowsUsable(kDbBrands))
        return nullptr;
    for (uint32_t b = 0; b < rowCount[kDbBrands]; ++b) {
        const uint8_t* brand = Row(kDbBrands, b);
        if (third->letter == 'x' && DbRowValue<uint64_t>(shop, 16) == DbRowValue<uint64_t>(brand, 0))
            return DbRowText(brand, 8);
        // The texts are compared by content, not by address, because the shop's and the brand's
        // text can come from different string lists.
        if (IsTextLetter(third->letter)) {
            const char* code = DbRowText(shop, 16);
            const char* name = DbRowText(brand, 8);
            if (code && name && std::strcmp(code, name) == 0)
                return name;
        }
    }
    return nullptr;
}

void GSDatabase::BuildTypedRows()
{
    // Each list is cleared before its table is tested, so a table that cannot be used leaves an
    // empty list and not the rows of an earlier load.
    brandRows.clear();
    if (RowsUsable(kDbBrands)) {
        const DbLayout& l = Layout(kDbBrands);
        for (uint32_t i = 0; i < rowCount[kDbBrands]; ++i) {
            const uint8_t* row = Row(kDbBrands, i);
            BrandRow brand;
            brand.identity = DbRowValue<uint64_t>(row, 0);
            brand.code = DbRowText(row, 8);
            brand.title = DbRowText(row, 16);
            brand.flags = DbRowValue<uint32_t>(row, 40);
            brand.logoIndex = l.Int(row, BrandField::logoIndex);
            brandRows.push_back(brand);
        }
    }

    clothesShopRows.clear();
    if (RowsUsable(kDbCarShops)) {
        for (uint32_t i = 0; i < rowCount[kDbCarShops]; ++i) {
            const uint8_t* row = Row(kDbCarShops, i);
            ClothesShopRow shop;
            shop.name = DbRowText(row, 8);
            shop.brandCode = ShopBrandCode(row);
            // Only the low byte of the 32-bit cell is kept: 0x0123 becomes 0x23.
            shop.flags = uint8_t(DbRowValue<uint32_t>(row, 144) & 0xFFu);
            clothesShopRows.push_back(shop);
        }
    }

    clotheRows.clear();
    // While refsRaw_ is set, 'r' and 'l' cells may still hold keys and hashcodes. Following those
    // as pointers would read arbitrary addresses, so the table is skipped.
    if (tableRows[kDbClothes] && !refsRaw_[kDbClothes]) {
        const DbLayout& l = Layout(kDbClothes);
        using F = ClotheField;
        for (uint32_t i = 0; i < rowCount[kDbClothes]; ++i) {
            const uint8_t* row = Row(kDbClothes, i);
            ClotheRow clothe;
            clothe.flags = uint32_t(l.Int(row, F::flags));
            // Ids are 16 bits wide here: a cell of 70000 would become 4464.
            clothe.id = uint16_t(uint32_t(l.Int(row, F::id)) & 0xFFFFu);
            clothe.price = l.Int(row, F::price);
            clothe.colourCount = l.Int(row, F::colourCount);
            clothe.name = l.Text(row, F::name);
            clothe.displayText = l.Text(row, F::displayText);
            clothe.gender = l.Text(row, F::gender);
            clothe.vehicle = l.Text(row, F::vehicle);
            clothe.length = l.Text(row, F::length);
            clothe.slot = l.Text(row, F::slot);
            clothe.size = l.Text(row, F::size);
            // The brand's name is the clothe's brand text.
            clothe.brand = DbRowText(l.RowRef(row, F::brand), 8);
            clotheRows.push_back(clothe);
        }
    }

    std::vector<DbBotRow>& bots = DbBotRows();
    bots.clear();
    if (tableRows[kDbBots] && !refsRaw_[kDbBots]) {
        const DbLayout& l = Layout(kDbBots);
        const DbLayout& characters = Layout(kDbPNJ);
        using F = BotField;
        for (uint32_t i = 0; i < rowCount[kDbBots]; ++i) {
            const uint8_t* row = Row(kDbBots, i);
            DbBotRow bot;
            if (const char* name = l.Text(row, F::name))
                bot.name = name;
            // The header's letter decides the source: an 'r' cell points to a character row, whose
            // name is used, and other letters give the text from the bot's own row.
            const char* avatar = l.Letter(F::avatarConfiguration) == 'r'
                                     ? characters.Text(l.RowRef(row, F::avatarConfiguration), PnjField::name)
                                     : l.Text(row, F::avatarConfiguration);
            if (avatar)
                bot.avatarConfiguration = avatar;
            bot.categoryHash = uint32_t(l.Hash(row, F::category));
            bot.homeDistrict = l.Int(row, F::homeDistrict);
            bot.colour = l.Int(row, F::colour);
            bot.spawnWeight = l.Float(row, F::spawnWeight);
            if (l.Letter(F::car) == 'r') {
                const uint8_t* car = l.RowRef(row, F::car);
                // A reference is turned into the car's id, with -1 when the cell leads to no row.
                // Without a reference the cell itself is the id.
                bot.carId = car ? int32_t(GetCarIdOfRow(car)) : -1;
            } else {
                bot.carId = l.Int(row, F::car);
            }
            bots.push_back(std::move(bot));
        }
    }
}
