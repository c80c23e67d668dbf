// Whether the program talks to a person: progress displays are drawn only
// for a terminal, never into a file or a pipe.
#pragma once

bool StandardErrorIsTerminal();
