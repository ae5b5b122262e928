#include "support/flash_movies.h"

#include "support/action_assembler.h"
#include "support/bnk_writer.h"

namespace testsupport {

VmfMovie FlashGeneralMovie()
{
    VmfMovie movie;
    const int16_t x0 = int16_t(movie.stageWidth / 4), x1 = int16_t(movie.stageWidth * 3 / 4);
    const int16_t y0 = int16_t(movie.stageHeight / 4), y1 = int16_t(movie.stageHeight * 3 / 4);
    VmfShape rectangle;
    rectangle.id = 1;
    rectangle.bounds = {float(x0), float(x1), float(y0), float(y1)};
    VmfFillStyle fill;
    fill.colorOrBitmap = kGeneralMovieColor;
    rectangle.styles = {fill};
    VmfDrawCommand strip;
    strip.code = 264;
    strip.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    rectangle.commands = {strip};
    VmfPlace place;
    place.character = 1;
    movie.root.Shape(rectangle).Place(place).Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Label("loading").Action(AssembleActions("Stop")).ShowFrame();
    movie.root.Label("loading_start").Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

VmfMovie FlashEmptyMovie()
{
    VmfMovie movie;
    movie.root.Action(AssembleActions("Stop")).ShowFrame();
    return movie;
}

std::vector<uint8_t> FlashMovieBank(const std::string& name, const VmfMovie& movie)
{
    BnkEntrySpec image;
    image.path = "Movies\\" + name + ".vmf";
    image.type = 3;
    image.data = movie.Write();
    return WriteBnk({image});
}

} // namespace testsupport
