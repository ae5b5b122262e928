#include "database/db_bot_row.h"

#include "core/logger.h"

std::vector<DbBotRow>& DbBotRows()
{
    static std::vector<DbBotRow> rows;
    if (rows.empty())
        UNIMPLEMENTED_ONCE(); // the rows from the KRV_Bots records
    return rows;
}
