// Places and sizes of the windows as they were laid out: in twips, 15 of
// which make one pixel at 96 dots per inch.
#pragma once

#include <QRect>

inline constexpr int Twips_Per_Pixel = 15;

// Pixels of a length in twips, to the nearest pixel (a half pixel up).
int Twips_To_Pixels(int twips);

// A place given in twips, in pixels; every field rounded on its own.
QRect Twips(int left, int top, int width, int height);
