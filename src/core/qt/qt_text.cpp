/*
 * Converts between UTF-8 std::string and QString; passing the size keeps embedded zero bytes.
 */
#include "core/qt/qt_text.h"

QString To_QString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString To_QString(const char* utf8) { return QString::fromUtf8(utf8); }

std::string From_QString(const QString& text) { return text.toUtf8().toStdString(); }
