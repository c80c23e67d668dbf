// The standard streams as the companion tools use them.
#pragma once

// Whether the program talks to a person: progress displays are drawn only
// for a terminal, never into a file or a pipe.
bool StandardErrorIsTerminal();
// How many characters a line of that terminal holds; 0 when it is none or
// cannot tell.
unsigned StandardErrorColumns();

// Makes standard output pass bytes unchanged (no line-end translation),
// for tools that write entry data there.
void SetStandardOutputBinary();
