// Profile writing natively: the direct writer (there is no system one).
#include "platform/profile.h"

namespace plat {

bool WriteProfileKey(const std::string& path, const std::u16string& section, const std::u16string& key,
                     const std::u16string& value) {
    return WriteProfileKeyDirect(path, section, key, value);
}

}  // namespace plat
