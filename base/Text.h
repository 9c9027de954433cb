// Text conversions between the program's UTF-8 strings and wide strings.
// wchar_t is UTF-32 here; invalid UTF-8 is replaced (U+FFFD), never rejected.
#pragma once

#include <string>
#include <string_view>

// UTF-8 -> wide, up to the first NUL of the input.
std::wstring Utf8ToWide(const std::string& text);
// Wide -> UTF-8, up to the first NUL of the input.
std::string WideToUtf8(const std::wstring& text);
// File paths as the system gives them: bytes that are not UTF-8 travel
// through the wide form as U+DC80..U+DCFF (one per byte; valid UTF-8 never
// gives these) and come back as the same bytes, so any name the system
// lists can be opened again.
std::wstring PathToWide(const std::string& bytes);
std::string WideToPath(const std::wstring& path);
// A path for messages: UTF-8, with each byte that is not shown as \xNN.
std::string PathForDisplay(const std::wstring& path);
// Two upper-case hex digits per byte, high nibble first, no separators.
std::string BytesToHex(std::string_view bytes);
