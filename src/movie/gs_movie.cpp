/*
 * Passes the engine's service calls on to gKaMovie: Init starts the module, Update advances its
 * movies and Release shuts it down.
 */
#include "movie/gs_movie.h"

#include "movie/ka_movie.h"

GSMovie* gpMovie = nullptr;

GSMovie::GSMovie()
{
    gpMovie = this;
}

GSMovie::~GSMovie()
{
    if (gpMovie == this)
        gpMovie = nullptr;
}

bool GSMovie::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    instance = engineInstance;
    gKaMovie.Init();
    return true;
}

void GSMovie::Update(float, float)
{
    gKaMovie.Update();
}

void GSMovie::Release()
{
    gKaMovie.Shutdown();
}
