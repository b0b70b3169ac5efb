// The Tools-menu operations beyond the write job and the compare.
#pragma once

#include <string>

#include "core/shared.h"

// "Flashbaustein auslesen": the board's flash into a file.
void MNU_Flash_Read_Click(Context& c);

// "EEprom auslesen", "EEprom beschreiben", "EEprom löschen".
void MNU_EEprom_Read_Click(Context& c);
void MNU_EEprom_Write_Click(Context& c);
void MNU_EEprom_Clear_Click(Context& c);
// mode is "write" or "erase".
void Write_Erase_EEprom(Context& c, const std::string& mode);

// "Flashbaustein Hersteller / Typ auslesen".
void MNU_ID_Click(Context& c);
