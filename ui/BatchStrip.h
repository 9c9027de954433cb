// Dashed outlines of the start panel's drop zone.
#pragma once

#include <imgui.h>

// n + 1 dashes on the even parts of the line from a to b divided into 2n + 1
// parts (integer divisions of the truncated differences); nothing for n < 0.
void DrawDashedLine(ImDrawList* drawList, const ImVec2& a, const ImVec2& b, int n, float thickness, ImU32 colour);
// A dashed frame with cut corners in the current window's draw list.
void DrawDashedRect(const char* id, const ImVec2& topLeft, const ImVec2& bottomRight, float dash, float thickness,
                    ImU32 colour);
