/*
 * Rounds by adding half a pixel before dividing: 22 twips gives (22+7)/15 = 1.
 */
#include "core/qt/twips.h"

int Twips_To_Pixels(int twips) { return (twips + Twips_Per_Pixel / 2) / Twips_Per_Pixel; }

QRect Twips(int left, int top, int width, int height) {
  return QRect(Twips_To_Pixels(left), Twips_To_Pixels(top), Twips_To_Pixels(width),
               Twips_To_Pixels(height));
}
