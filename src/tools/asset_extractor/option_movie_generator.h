#pragma once
// The option movie generator's recipes and steps: which bank is made from which, the root
// content kept, the frame labels added and the edit of the controls page. The first-run
// set-up needs only GenerateFrontEndMovies (front_end_movie_generator.h).

#include "tools/asset_extractor/front_end_movie_generator.h"

#include <cstdint>
#include <string>
#include <vector>

class VMFEditor;

struct FrontEndMovieFolder {
    const char* retailFolder; // below the base folder, ending with "/"
    const char* outputFolder;
};
extern const FrontEndMovieFolder kFrontEndMovieFolders[2];

struct LabelRule {
    std::string spritePath;
    std::string label;
    int32_t frameOffset = 0;
    std::string namePrefix;
    int32_t firstNumber = 0;
    int32_t lastNumber = 0;
};

struct MovieBankRecipe {
    std::string inputBank;
    std::string outputBank;
    std::vector<std::string> rootPlacements;
    std::vector<uint16_t> rootFrames;
    std::vector<LabelRule> labelRules;
    bool (*edit)(VMFEditor& editor) = nullptr; // may be absent
};
extern const std::vector<MovieBankRecipe> kMovieBankRecipes;

struct ControlsPageWidget {
    const char* name;
    const char* copyPrefix;
};
extern const ControlsPageWidget kControlsPageWidgets[3];
extern const char* const kControlsPageDroppedPrefixes[6];

// Makes one bank: input and output folders end with "/"; every failure is logged once.
bool GenerateMovieBank(const std::string& inputFolder, const std::string& outputFolder,
                       const MovieBankRecipe& recipe);
// The edit of the options recipe: the keymap's list sprite rebuilt with numbered widgets.
bool EditControlsPage(VMFEditor& editor);
// Reads a whole file in binary mode; false only when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
