// Descriptors 0, 1 and 2 are open before a program opens anything else.
// A program started with one closed ("2>&-") would otherwise get its first
// file, its lock or its display connection at that number, and its
// messages (and a library's warnings) would be written into it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens /dev/null on each of 0, 1 and 2 that is closed. Called first thing
// in main(). When /dev/null cannot be had the program ends at once with
// status 127: better no start than one that writes into its own files.
void TfKeepStandardDescriptors(void);

#ifdef __cplusplus
}
#endif
