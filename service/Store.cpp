/*
 * Decides the backend once, from whether the database setting is empty; callers own the result and
 * work with it through the Store interface.
 */
#include "service/Store.h"

#include "service/PostgresStore.h"
#include "service/Settings.h"
#include "service/SqliteStore.h"

namespace service {

std::unique_ptr<Store> openStore(const Settings& settings)
{
    if (!settings.database.empty())
        return std::make_unique<PostgresStore>(settings.database, settings.workerThreads + 2,
                                               postgresPasswordFile(settings));
    return std::make_unique<SqliteStore>(settings.data);
}

} // namespace service
