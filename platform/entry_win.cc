// Windows enters wmain itself: the executable is linked with -municode, so
// the runtime passes the wide command line and environment straight in.
// Nothing else is needed here.
