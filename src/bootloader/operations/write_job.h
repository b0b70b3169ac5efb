#pragma once

#include "core/shared.h"

// The write job: writes the target file into the board's flash.
void BUT_Flash_Click(Context& c);
// Erases the whole flash; 1 when the board acknowledged it.
int Erase_Flash(Context& c);
// Tools menu "Flashbaustein mit Zieldatei vergleichen".
void MNU_Flash_Compare_Click(Context& c);
// Tools menu "Steuerung in Normalbetrieb setzen".
void MNU_Reset_Click(Context& c);
