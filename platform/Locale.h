// The user's locale, for the few texts the program has in Russian.
#pragma once

#include <string>

namespace platform {

// The first non-empty of LC_ALL, LC_MESSAGES and LANG; "" when none is set.
std::string UserLocaleName();
// The language part of a locale name: everything before the first "_", "-",
// "." or "@" ("ru_RU.UTF-8" -> "ru").
std::string LocaleLanguage(const std::string& localeName);
// True when the user's language is exactly "ru" (case-sensitive).
bool UserLanguageIsRussian();

}  // namespace platform
