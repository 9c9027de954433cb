// The optional start-up log line and the temporary folder it goes to.
#include <string>

#include "base/StartupInternals.h"
#include "base/StartupServices.h"
#include "platform/LogFile.h"

std::string GetTempFolder() {
    return platform::TempFolder();
}

std::string FormatLogLine(const std::tm& time, const std::string& text) {
    return std::to_string(time.tm_year + 1900) + "-" + std::to_string(time.tm_mon + 1) + "-" +
           std::to_string(time.tm_mday) + " " + std::to_string(time.tm_hour) + ":" + std::to_string(time.tm_min) +
           ":" + std::to_string(time.tm_sec) + " " + text + "\n";
}

void AppendLogLine(const std::string& fileName, const std::string& text) {
    try {
        std::tm now {};
        if (!platform::LocalTimeNow(now)) return;
        platform::AppendToFile(GetTempFolder() + fileName, FormatLogLine(now, text));
    } catch (...) {
        // The log never stops a start.
    }
}
