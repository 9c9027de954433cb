// The photographs of a folder in a fixed order, and the neighbours of one of
// them. Names are bare (no folder part) wide strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when text ends with suffix, letters A to Z compared without case.
bool EndsWithNoCase(std::wstring text, std::wstring suffix);

// Splits path at its last separator: a slash when path holds one, else a
// backslash; without either, at the first ":" (kept with the folder). With
// none of them, name is the whole path and folder is left as it was.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name, wchar_t& separator);

// The regular files of dir (one level; an empty dir is the current folder)
// whose names end in one of the extensions, sorted by name with the letters
// A to Z compared without case (ties in exact order). Folders are never
// listed, even when named like a photograph. Empty when dir cannot be read.
std::vector<std::wstring> ListFolder(const std::wstring& dir, const std::vector<std::wstring>& extensions);

// The listed files of folder in files; index becomes the position of name
// among them (exact match) and is left alone when name is not there.
void ListFolderImages(const std::wstring& folder, const std::wstring& name, wchar_t separator,
                      std::vector<std::wstring>& files, int64_t& index, const std::vector<std::wstring>& extensions);

// The file step places after path in its folder's listing (a path not in the
// listing counts as standing before the first file), with the folder part
// written as path writes it. Without wrap a step before the first file gives
// an empty string and one past the last gives the first file.
std::wstring GetNeighbourFile(const std::wstring& path, const std::vector<std::wstring>& extensions, int32_t step,
                              bool wrap);
