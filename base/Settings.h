// The settings store: text values in one settings folder per product.
// A value that is missing or unreadable is written back with its default the
// first time it is read. Failures go to the message sink, never to the caller.
#pragma once

#include <string>

using MessageSink = void (*)(std::string text);
// Writes the text and a line break to standard error.
void DefaultMessageSink(std::string text);
// Where the store reports its failures; DefaultMessageSink unless a test replaces it.
extern MessageSink messageSink;

std::string ReadRegistryString(const std::wstring& folder, const std::string& name,
                               const std::string& defaultValue, bool create);
int ReadRegistryInt(const std::wstring& folder, const std::string& name, int defaultValue, bool create);
int ReadRegistryIntClamped(const std::wstring& folder, const std::string& name, int defaultValue,
                           int minValue, int maxValue);
// As ReadRegistryInt with create, but a stored value without a number (""
// or "abc", which read as the default) is also replaced by the default, so
// the file holds the value in use.
int ReadRegistryIntRepaired(const std::wstring& folder, const std::string& name, int defaultValue);
void WriteRegistryString(const std::wstring& folder, const std::string& name, const std::string& value);

// Narrow-folder twins; their string reader takes values of at most 127 characters.
std::string ReadRegistryStringA(const std::string& folder, const std::string& name,
                                const std::string& defaultValue, bool create);
int ReadRegistryIntA(const std::string& folder, const std::string& name, int defaultValue, bool create);
void WriteRegistryStringA(const std::string& folder, const std::string& name, const std::string& value);
