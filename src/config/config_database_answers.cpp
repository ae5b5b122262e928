// The database reads its banks under the configured root, in the configured language.
#include "config/config_database_answers.h"

#include "config/gs_config.h"
#include "database/database_hooks.h"

void InstallConfigDatabaseAnswers()
{
    gDatabaseConfigHooks.resourceRoot = [] { return gpConfig ? gpConfig->resPath : std::string("EURO/BNK/"); };
    // Empty without a configuration: the user's locale picks the language.
    gDatabaseConfigHooks.language = [] { return gpConfig ? std::string(gpConfig->language) : std::string(); };
}

void RemoveConfigDatabaseAnswers()
{
    gDatabaseConfigHooks = DatabaseConfigHooks{};
}
