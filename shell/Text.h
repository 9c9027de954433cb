// Text conversions between the program's UTF-8 strings and wide strings.
// wchar_t is UTF-32 here; invalid UTF-8 is replaced (U+FFFD), never rejected.
#pragma once

#include <string>
#include <string_view>

// UTF-8 -> wide, up to the first NUL of the input.
std::wstring Utf8ToWide(const std::string& text);
// Wide -> UTF-8, up to the first NUL of the input.
std::string WideToUtf8(const std::wstring& text);
// Two upper-case hex digits per byte, high nibble first, no separators.
std::string BytesToHex(std::string_view bytes);
