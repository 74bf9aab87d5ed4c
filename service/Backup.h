#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace service {

struct BackupReport
{
    std::int64_t accounts = 0;
    std::int64_t pictures = 0; // in the copy, each file whole
    std::int64_t bytes = 0;    // of those pictures
    std::int64_t linked = 0;   // of them hard links (the same filesystem), the rest copies
    std::int64_t thumbnails = 0;
    std::int64_t dropped = 0; // rows whose picture was removed before it could be taken
};

// A data folder `dest` that `serve --data dest` serves as is: a snapshot of `source`'s
// database taken while the service may run, and every picture that snapshot names. `dest`
// must not exist or be an empty folder; a folder with anything in it is refused and left as
// it is. `afterSnapshot` runs once the database is copied, before any picture is taken.
// Throws std::runtime_error with a message for the operator.
BackupReport backupDataFolder(const std::string& source, const std::string& dest,
                              const std::function<void(const std::string& stage, std::int64_t done,
                                                       std::int64_t of)>& progress,
                              const std::function<void()>& afterSnapshot = {});

} // namespace service
