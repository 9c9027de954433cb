// The user's language for the Russian texts.
#include <gtest/gtest.h>

#include "platform/Locale.h"
#include "support/TestSupport.h"

namespace {

// One row of environment values and the expected results. A null pointer stands for a variable
// that is not set, as opposed to one set to an empty string.
struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::string name;
    bool russian;
};

TEST(Locale, Table) {
    // The first value that is not empty wins, in the order LC_ALL, LC_MESSAGES, LANG, and is
    // returned whole. Only its language part decides about Russian, and it must equal "ru"
    // exactly: "rus" and "RU_ru" both fail.
    const LocaleCase cases[] = {
        {nullptr, nullptr, "ru_RU.UTF-8", "ru_RU.UTF-8", true},
        {nullptr, nullptr, "ru", "ru", true},
        {nullptr, nullptr, "ru-RU", "ru-RU", true},
        {nullptr, nullptr, "ru.KOI8-R", "ru.KOI8-R", true},
        {nullptr, nullptr, "ru@petr1708", "ru@petr1708", true},
        {nullptr, nullptr, "uk_UA", "uk_UA", false},
        {nullptr, nullptr, "en_US", "en_US", false},
        {nullptr, nullptr, "RU_ru", "RU_ru", false},
        {nullptr, nullptr, "rus", "rus", false},
        {nullptr, nullptr, "C", "C", false},
        {nullptr, nullptr, "", "", false},
        {nullptr, nullptr, nullptr, "", false},
        {"en_US.UTF-8", "ru_RU", "ru_RU", "en_US.UTF-8", false},  // LC_ALL first
        {"", "ru_RU", "en_US", "ru_RU", true},                    // empty counts as unset
        {nullptr, "", "ru_RU", "ru_RU", true},
    };
    for (const LocaleCase& c : cases) {
        // All three variables are set in every row, so the locale of the machine running the tests
        // cannot change a result.
        testsupport::ScopedEnv all("LC_ALL", c.lcAll);
        testsupport::ScopedEnv messages("LC_MESSAGES", c.lcMessages);
        testsupport::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(platform::UserLocaleName(), c.name);
        EXPECT_EQ(platform::UserLanguageIsRussian(), c.russian) << c.name;
    }
}

TEST(Locale, LanguagePart) {
    // The language ends at the first of "_", "-", "." or "@". Without a separator the whole name
    // is returned, and a name that starts with one gives an empty string.
    EXPECT_EQ(platform::LocaleLanguage("ru_RU.UTF-8"), "ru");
    EXPECT_EQ(platform::LocaleLanguage("de-DE"), "de");
    EXPECT_EQ(platform::LocaleLanguage("sr@latin"), "sr");
    EXPECT_EQ(platform::LocaleLanguage("POSIX"), "POSIX");
    EXPECT_EQ(platform::LocaleLanguage("_RU"), "");
}

}  // namespace
