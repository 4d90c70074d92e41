// JUCE includes jpeglib.h inside a namespace of its own and then uses that
// namespace's `boolean`. With MinGW, rpcndr.h has already defined a global
// `boolean`, so the real jpeglib.h defines none: re-export the global one.
#include_next <jpeglib.h>

using boolean = ::boolean;
