// Temporary stand-ins until SAN, PGN and the converters land; delete this file then.
#include "notation/notation.h"

Move ParseSan(const char*) { return 0; }
void CmdPgn2Pos(const char*) {}
void CmdPgn2Game(const char*, const char*) {}
void CmdPgnList2Game(const char*, const char*) {}
void CmdGame2Pgn(const char*, const char*) {}
void CmdGame2Pos(const char*, const char*) {}
