// File identities, the same on every host once the host has told a file's
// stamp (fileStampAt).
#include <algorithm>

#include "platform.h"

bool contains(const std::vector<FileId>& ids, const FileId& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool fileIdAt(DirHandle dir, const std::string& name, FileId& id, bool* nothingThere) {
    FileStamp stamp;
    if (!fileStampAt(dir, name, stamp, nothingThere)) return false;
    id = stamp.id;
    return true;
}
