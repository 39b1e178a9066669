// UTF-16 private-profile (INI) writing for the image property side files.
#pragma once

#include <string>

namespace plat {

// Adds or replaces key=value in [section] of the profile file at path (a
// narrow-code-page path). A file that starts with the UTF-16LE byte order mark
// stays UTF-16LE. False when the file could not be written.
bool WriteProfileKey(const std::string& path, const std::u16string& section, const std::u16string& key,
                     const std::u16string& value);

// The same, laid out by our own code (the system's writer on Windows keeps
// to 260 characters): natively always, on Windows for longer paths.
bool WriteProfileKeyDirect(const std::string& path, const std::u16string& section, const std::u16string& key,
                           const std::u16string& value);

}  // namespace plat
