/*
 * Builds fonts from a list of families plus a style hint, which guides Qt's choice when the
 * desktop has none of them.
 */
#include "core/qt/fonts.h"

QFont Make_Font(const QStringList& families, double points, bool bold, QFont::StyleHint hint) {
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(hint);
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QFont Courier_Font(double points) {
  QFont f = Make_Font({"Courier New", "Liberation Mono", "Nimbus Mono PS", "DejaVu Sans Mono"},
                      points, false, QFont::TypeWriter);
  // Fixed pitch is asked for on top of the TypeWriter hint.
  f.setFixedPitch(true);
  return f;
}
