/*
 * Finds the user's language from the environment's locale variables.
 */
#include "platform/Locale.h"

#include <cstdlib>

namespace platform {

std::string UserLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first non-empty variable decides alone: LC_ALL=C hides LANG=ru_RU.UTF-8, and the
        // language is then "C".
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

std::string LocaleLanguage(const std::string& localeName) {
    return localeName.substr(0, localeName.find_first_of("_-.@"));
}

bool UserLanguageIsRussian() {
    return LocaleLanguage(UserLocaleName()) == "ru";
}

}  // namespace platform
