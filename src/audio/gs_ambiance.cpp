#include "audio/gs_ambiance.h"

GSAmbiance* gpAmbiance = nullptr;

GSAmbiance::GSAmbiance()
{
    if (!gpAmbiance)
        gpAmbiance = this;
}

GSAmbiance::~GSAmbiance()
{
    if (gpAmbiance == this)
        gpAmbiance = nullptr;
}
