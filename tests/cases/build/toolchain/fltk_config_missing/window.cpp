// A sidecar that includes FLTK headers: its flags come from fltk-config, which is not on PATH.
#include <FL/Fl.H>
extern "C" long window() { return 0; }
