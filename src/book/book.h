// Opening book and position databases.
#pragma once

#include "board/board.h"

// Opens "bookbtm" then "bookwtm"; false with the reason in BookMessage().
bool OpenBook();
const char* BookMessage();
bool BookContains(int side, HashKey key);
Move ChooseBookMove();

// Commands of the prompt; each prints its own output.
void CmdBookShow();
void CmdDbShow(bool linear);
void CmdBookCreate();
void CmdDbCreate(const char* posFile, const char* baseName);
