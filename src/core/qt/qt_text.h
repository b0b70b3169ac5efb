// The program's texts (UTF-8) to Qt's and back. File names are no texts:
// they go through QFile::encodeName and decodeName, which keep their bytes.
#pragma once

#include <QString>
#include <string>

QString To_QString(const std::string& utf8);
QString To_QString(const char* utf8);
std::string From_QString(const QString& text);
