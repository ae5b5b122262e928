/*
 * Makes reduced movie banks from the retail front-end ones, one for each pair of resolution folder
 * and recipe. GenerateMovieBank reads a bank, parses its movie, queues the recipe's choices on a
 * VMFEditor, builds the reduced movie and puts it into a copy of the bank. The editor's path and
 * label lookups read the parsed movie, so they see retail content whatever was queued before.
 * EditControlsPage is the recipe's own step and rebuilds the keymap list out of numbered widget
 * copies. A failed bank does not stop the others.
 */
#include "tools/asset_extractor/option_movie_generator.h"

#include "core/logger.h"
#include "platform/case_insensitive_path.h"
#include "tools/asset_extractor/bank_rewriter.h"
#include "tools/asset_extractor/vmf_editor.h"
#include "tools/asset_extractor/vmf_movie.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

const FrontEndMovieFolder kFrontEndMovieFolders[2] = {
    {"EURO/BNK/FrontEnd/HiRes/", "ruvane_data/flash/HiRes/"},
    {"EURO/BNK/FrontEnd/LowRes/", "ruvane_data/flash/LowRes/"},
};

// In "menus/ss_menus" the three label rules together give ruvane_1 to ruvane_12 once each: 1, 2
// and 5 to 12 on the frame before "options_stop", 3 and 4 on the frame of "options_3" itself. In
// "help" all twelve share the frame of "options_2".
const std::vector<MovieBankRecipe> kMovieBankRecipes = {
    {"ConfigPC.bnk",
     "RUVANE.bnk",
     {"fond", "menus", "help", "keymap", "mouse"},
     {1},
     {
         {"menus/ss_menus", "options_stop", -1, "ruvane_", 1, 2},
         {"menus/ss_menus", "options_3", 0, "ruvane_", 3, 4},
         {"menus/ss_menus", "options_stop", -1, "ruvane_", 5, 12},
         {"help", "options_2", 0, "ruvane_", 1, 12},
     },
     EditControlsPage},
};

// The first string is the placement name looked up in the retail page, the second the stem of its
// copies, so "sur5" becomes arr1 to arr10.
const ControlsPageWidget kControlsPageWidgets[3] = {{"sur5", "arr"}, {"sur3", "chk"}, {"sur1", "gau"}};

// Matched as prefixes: "sur" also covers the three widget names above, which come back only as
// numbered copies.
const char* const kControlsPageDroppedPrefixes[6] = {"sur", "line", "barre", "avert", "test", "change_line"};

namespace {

// Shifts bind tighter than the ors, so this is 0x00464D56: the bytes V, M, F and zero in
// little-endian order.
constexpr uint32_t kOptionMovieMagic = 'V' | 'M' << 8 | 'F' << 16;
// The character ids of the two buttons that stay in the list when EditControlsPage drops the
// others.
constexpr uint16_t kOptionMovieListButtonA = 245;
constexpr uint16_t kOptionMovieListButtonB = 246;
constexpr uint32_t kOptionMovieButtonCode = 7;
constexpr uint16_t kOptionMoviePlacedFlags = kVMFPlaceHasCharacter | kVMFPlaceHasMatrix | kVMFPlaceHasName;
constexpr float kOptionMovieInfoShift = 9592.0f;

// A retail name spelt in another case on disk is found as the game finds every retail file;
// a name that resolves to nothing stays as it was, so that the failure names it.
std::string ResolveOptionMoviePath(const std::string& path)
{
    const std::optional<std::string> resolved = platform::ResolvePathCaseInsensitive(path);
    return resolved ? *resolved : path;
}

// The flags leave out the move bit, so the record puts a new character on its depth instead of
// altering one that is there.
VMFPlacement OptionMovieSpritePlacement(uint16_t depth, uint16_t id, const char* name)
{
    VMFPlacement placement;
    placement.depth = depth;
    placement.flags = kOptionMoviePlacedFlags;
    placement.characterId = id;
    placement.name = name;
    return placement;
}

// A name shorter than the prefix compares unequal, so an unnamed placement is not dropped.
bool OptionMovieDroppedName(const std::string& name)
{
    for (const char* prefix : kControlsPageDroppedPrefixes)
        if (name.compare(0, std::char_traits<char>::length(prefix), prefix) == 0)
            return true;
    return false;
}

// Writes the bank next to its target and renames it over the target once complete, so that a
// write failing half way never leaves a partial bank that a later start would take as made.
bool WriteOptionMovieBank(const std::string& outPath, const std::vector<uint8_t>& bank)
{
    // The part file lies in the target's own folder, which keeps the rename within one file
    // system.
    const std::string partPath = outPath + ".part";
    bool ok;
    {
        std::ofstream out(partPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bank.data()), std::streamsize(bank.size()));
        // Closing flushes the buffer, and a full disk may show only then. Testing the stream
        // afterwards catches a failed open, write or flush alike.
        out.close();
        ok = bool(out);
    }
    std::error_code error;
    if (ok) {
        std::filesystem::rename(partPath, outPath, error);
        ok = !error;
    }
    if (!ok)
        std::filesystem::remove(partPath, error);
    return ok;
}

} // namespace

// Replaces what bytes held. An empty file counts as read and gives an empty vector; when the open
// fails, bytes keeps its earlier content.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // A folder opens like a file on some systems and then fails its first read: it holds no
    // bytes to take.
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        bytes.clear();
        return false;
    }
    return true;
}

bool GenerateFrontEndMovies(const char* baseFolder)
{
    const std::string base = baseFolder;
    bool ok = true;
    // The call stands to the left of the &&, so a bank is still made after an earlier one failed;
    // the other way round, the first failure would skip all the rest.
    for (const FrontEndMovieFolder& folder : kFrontEndMovieFolders)
        for (const MovieBankRecipe& recipe : kMovieBankRecipes)
            ok = GenerateMovieBank(base + "/" + folder.retailFolder, base + "/" + folder.outputFolder, recipe) && ok;
    return ok;
}

bool GenerateMovieBank(const std::string& inputFolder, const std::string& outputFolder,
                       const MovieBankRecipe& recipe)
{
    const std::string path = inputFolder + recipe.inputBank;
    std::vector<uint8_t> bank;
    if (!ReadWholeFile(ResolveOptionMoviePath(path), bank)) {
        LogMessage("Cannot read '%s'\n", path.c_str());
        return false;
    }
    const int32_t index = FindBankEntryByMagic(bank, kOptionMovieMagic);
    if (index < 0) {
        LogMessage("'%s' holds no movie\n", path.c_str());
        return false;
    }
    // The magic search checked that the entry lies inside the image.
    BankImageHeader header;
    std::vector<BankEntryRecord> records;
    ReadBankHeader(bank, header);
    ReadBankEntryTable(bank, header, records);
    const BankEntryRecord& entry = records[size_t(index)];
    VMFMovie movie;
    if (!ParseVMF(movie, bank.data() + entry.offset, size_t(entry.size))) {
        LogMessage("Cannot parse the movie of '%s': %s\n", path.c_str(), movie.error.c_str());
        return false;
    }

    VMFEditor editor(movie);
    // The order of the names matters: Build writes the kept placements to the new root in the
    // order they were kept.
    for (const std::string& name : recipe.rootPlacements)
        if (!editor.KeepPlacementInRoot(name)) {
            LogMessage("'%s': %s\n", path.c_str(), editor.Error().c_str());
            return false;
        }
    for (const uint16_t frame : recipe.rootFrames)
        editor.KeepRootFrameActions(frame);
    // Both ends are included, so 5 to 12 adds eight labels. The 64-bit counter lets a range end at
    // the largest int32_t without overflowing.
    for (const LabelRule& rule : recipe.labelRules)
        for (int64_t i = rule.firstNumber; i <= rule.lastNumber; ++i)
            if (!editor.AddFrameLabel(rule.spritePath, rule.label, rule.frameOffset,
                                      rule.namePrefix + std::to_string(i))) {
                LogMessage("'%s': %s\n", path.c_str(), editor.Error().c_str());
                return false;
            }
    if (recipe.edit && !recipe.edit(editor)) {
        LogMessage("'%s': %s\n", path.c_str(), editor.Error().c_str());
        return false;
    }

    VMFMovie reduced;
    editor.Build(reduced);
    std::vector<uint8_t> newBank;
    std::string error;
    if (!RewriteBankEntry(bank, index, WriteVMF(reduced), newBank, error)) {
        LogMessage("Cannot rewrite '%s': %s\n", path.c_str(), error.c_str());
        return false;
    }

    // An old copy in the retail folder would shadow the generated bank.
    std::error_code ignored;
    // The error is ignored because usually there is no such copy to remove.
    std::filesystem::remove(ResolveOptionMoviePath(inputFolder + recipe.outputBank), ignored);
    // A folder that cannot be made shows up below as a failed write, which is logged there.
    std::filesystem::create_directories(outputFolder, ignored);

    const std::string outPath = outputFolder + recipe.outputBank;
    std::vector<uint8_t> existing;
    // An identical bank is left untouched, so a repeated run neither rewrites the file nor logs it
    // as generated.
    if (ReadWholeFile(outPath, existing) && existing == newBank)
        return true;
    if (!WriteOptionMovieBank(outPath, newBank)) {
        LogMessage("Cannot write '%s'\n", outPath.c_str());
        return false;
    }
    LogMessage("Generated '%s' (%zu bytes)\n", outPath.c_str(), newBank.size());
    return true;
}

// Takes the lasting content from the "list" frame and the split background and widgets from the
// frame before "close_options", then joins them in one new sprite. The keymap's "list" placement
// is finally pointed at that sprite.
bool EditControlsPage(VMFEditor& editor)
{
    std::vector<VMFPlacement> list, close;
    if (!editor.DisplayListAt("keymap/list", "list", 0, list) ||
        !editor.DisplayListAt("keymap/list", "close_options", -1, close))
        return false;
    // Measured over the whole list before anything is dropped, so the copies lie above every
    // retail depth. With a highest depth of 40, the 38 copies take 41 to 78.
    uint16_t nextDepth = 0;
    for (const VMFPlacement& placement : list)
        nextDepth = std::max(nextDepth, uint16_t(placement.depth + 1));

    std::vector<VMFPlacement> kept;
    for (const VMFPlacement& placement : list) {
        const uint16_t id = placement.characterId;
        if (editor.GetCharacterKind(id) == kOptionMovieButtonCode && id != kOptionMovieListButtonA &&
            id != kOptionMovieListButtonB)
            continue;
        if (OptionMovieDroppedName(placement.name))
            continue;
        // The background at depth 0 goes into a sprite of its own, which gives it the name
        // "bg_list" while its own matrix stays inside.
        if (placement.depth == 0)
            kept.push_back(OptionMovieSpritePlacement(0, editor.NewSprite({placement}), "bg_list"));
        else
            kept.push_back(placement);
    }

    std::vector<VMFPlacement> split;
    // Both depths must be present. The two placements keep their depths within the new sprite, so
    // their stacking stays the same.
    for (const uint16_t depth : {uint16_t(0), uint16_t(1)}) {
        const auto found = std::find_if(close.begin(), close.end(),
                                        [&](const VMFPlacement& p) { return p.depth == depth; });
        if (found == close.end()) {
            LogMessage("The controls page has no split background\n");
            return false;
        }
        split.push_back(*found);
    }
    kept.push_back(OptionMovieSpritePlacement(1, editor.NewSprite(split), "bg_split"));

    for (const ControlsPageWidget& widget : kControlsPageWidgets) {
        const auto found = std::find_if(close.begin(), close.end(),
                                        [&](const VMFPlacement& p) { return p.name == widget.name; });
        if (found == close.end()) {
            LogMessage("The controls page has no '%s' widget\n", widget.name);
            return false;
        }
        const std::string prefix = widget.copyPrefix;
        // The ten copies lie exactly on top of the original; only name and depth differ, and each
        // takes a fresh depth because a depth holds one character.
        for (int i = 1; i <= 10; ++i) {
            VMFPlacement copy = *found;
            copy.name = prefix + std::to_string(i);
            copy.depth = nextDepth++;
            kept.push_back(std::move(copy));
        }
        // The arrow widget also yields inf1 to inf8, made from the same original and shifted along
        // x.
        if (prefix == "arr")
            for (int i = 1; i <= 8; ++i) {
                VMFPlacement copy = *found;
                copy.name = "inf" + std::to_string(i);
                copy.translateX += kOptionMovieInfoShift;
                copy.depth = nextDepth++;
                kept.push_back(std::move(copy));
            }
    }

    VMFPlacement listPlacement;
    if (!editor.FindNamedPlacement("keymap", "open", "list", listPlacement))
        return false;
    // Only the character changes, so the placement keeps its retail name, matrix and depth.
    listPlacement.characterId = editor.NewSprite(kept);
    return editor.ReplacePlacement("keymap", "open", listPlacement.depth, &listPlacement);
}
