// Temporary stand-ins until the book and databases land; delete this file then.
#include "book/book.h"

bool OpenBook() { return false; }
const char* BookMessage() { return "Cannot load file: 'bookbtm.zbx'\n"; }
bool BookContains(int, HashKey) { return false; }
Move ChooseBookMove() { return 0; }
void CmdBookShow() {}
void CmdDbShow(bool) {}
void CmdBookCreate() {}
void CmdDbCreate(const char*, const char*) {}
